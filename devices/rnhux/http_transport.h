// One SOAP POST over HTTP, bounded in time and in the size of the answer.
#pragma once

#include "base/result_code.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvr {

// Where a device's web service is and how to reach it.
struct Route {
  std::string url;
  // Verified against the system's CA store unless a file is given.
  std::optional<std::string> caFile;
  // Basic authentication when a user is given.
  std::optional<std::string> user;
  std::string password;
};

struct HttpLimits {
  uint32_t connectTimeoutMs = 2000;
  uint32_t totalTimeoutMs = 10000;
  // An answer body beyond this is no answer to our request.
  size_t maxAnswerBytes = 0;
  // Idle connections kept open to one route, and how long each is kept without use.
  size_t maxIdleConnections = 0;
  uint32_t idleConnectionMs = 0;
  // A read may go out twice on a kept connection that died under it; a write only when none
  // of it went out.
  bool resendable = false;
};

struct HttpAnswer {
  // Success once a whole answer with status 200 arrived; otherwise HuxConnectFailed,
  // HuxTimeout, HuxHttpError, HuxBadAnswer, HuxTransportError or HuxOutOfMemory.
  ResultCode result = Success;
  long status = 0;
  std::string body;
  // What went wrong, for a person to read.
  std::string problem;
  // TCP connections the call opened: 0 when it went out on a kept one.
  long newConnections = 0;
};

// soapAction is the value of the SOAPAction header, quotes included.
HttpAnswer PostSoap(const Route& route, const std::string& soapAction, const std::string& body,
                    const HttpLimits& limits);

} // namespace kvr
