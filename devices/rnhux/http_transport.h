// One SOAP POST over HTTP, bounded in time and in the size of the answer.
#pragma once

#include "base/result_code.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvr {

struct HttpLimits {
  uint32_t connectTimeoutMs = 2000;
  uint32_t totalTimeoutMs = 10000;
  // An answer body beyond this is no answer to our request.
  size_t maxAnswerBytes = 0;
};

struct HttpAnswer {
  // Success once a whole answer with status 200 arrived; otherwise HuxConnectFailed,
  // HuxTimeout, HuxHttpError, HuxBadAnswer, HuxTransportError or HuxOutOfMemory.
  ResultCode result = Success;
  long status = 0;
  std::string body;
};

// soapAction is the value of the SOAPAction header, quotes included.
HttpAnswer PostSoap(const std::string& url, const std::string& soapAction, const std::string& body,
                    const HttpLimits& limits);

} // namespace kvr
