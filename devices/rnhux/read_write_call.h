// The ReadWrite SOAP call that carries one request to another device's web service, and the
// reading of its answer. Pure functions over texts.
#pragma once

#include "extension/result_code.h"
#include "soap/read_write_request.h"

#include <string>
#include <string_view>

namespace kvr {

// The namespace of the ReadWrite operation, as the extension answers it.
inline constexpr std::string_view ServiceUrn = "urn:orilux.com:service:halvorn:1";

// The envelope the peer's request reader understands.
std::string BuildReadWriteCall(const ReadWriteRequest& request);

struct ReadWriteAnswer {
  // Success, HuxPeerFault or HuxBadAnswer.
  ResultCode result = Success;
  // The decoded ppRdData bytes.
  ByteString readData;
};

ReadWriteAnswer ParseReadWriteAnswer(std::string_view body);

} // namespace kvr
