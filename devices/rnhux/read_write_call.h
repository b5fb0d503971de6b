// The ReadWrite SOAP call that carries one request to another device's web service, and the
// reading of its answer. Pure functions over texts.
#pragma once

#include "extension/result_code.h"
#include "soap/envelope_head.h"
#include "soap/read_write_request.h"

#include <string>
#include <string_view>

namespace kvr {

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
