// A sum command posted to a device's web host as a client posts it.
#pragma once

#include "soap/read_write_call.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/wire_bytes.h"

#include <array>
#include <cstdint>
#include <string>

namespace kvr {

// One record addressing object index:subIndex.
inline std::string Record(uint32_t indexGroup, uint16_t index, uint8_t subIndex, uint32_t length) {
  return wire_bytes::Record(indexGroup, uint32_t{index} << 16 | subIndex, length);
}

// user is "name:password", or empty for no login.
inline test::HttpResponse PostCommand(const test::HostProcess& host,
                                      const std::array<uint8_t, 6>& netId, uint32_t indexGroup,
                                      int32_t count, int32_t readLength, const std::string& data,
                                      const std::string& user = {}) {
  ReadWriteRequest request;
  request.netId = netId;
  request.nPort = 851;
  request.indexGroup = indexGroup;
  request.indexOffset = count;
  request.cbRdLen = readLength;
  request.pwrData = data;
  test::HttpRequest http{.method = "POST",
                         .url = host.Url("/KVRWebService.dll"),
                         .body = BuildReadWriteCall(request),
                         .headers = {"Content-Type: text/xml"},
                         .user = user,
                         .timeoutSeconds = 60};
  test::HttpClient client;
  return client.Send(http);
}

} // namespace kvr
