#include "devices/rnhux/http_transport.h"

#include "net/soap_post.h"
#include "wire/device_results.h"

namespace kvr {
namespace {

ResultCode FromFailure(PostFailure failure) {
  switch (failure) {
  case PostFailure::None:
    return Success;
  case PostFailure::MemoryExhausted:
    return HuxOutOfMemory;
  case PostFailure::ConnectFailed:
    return HuxConnectFailed;
  case PostFailure::Timeout:
    return HuxTimeout;
  case PostFailure::AnswerTooLarge:
    return HuxBadAnswer;
  case PostFailure::Transport:
    return HuxTransportError;
  }
  return HuxTransportError;
}

} // namespace

HttpAnswer PostSoap(const Route& route, const std::string& soapAction, const std::string& body,
                    const HttpLimits& limits) {
  SoapPost post;
  post.url = route.url;
  post.caFile = route.caFile;
  post.user = route.user;
  post.password = route.password;
  post.soapAction = soapAction;
  post.connectTimeoutMs = limits.connectTimeoutMs;
  post.totalTimeoutMs = limits.totalTimeoutMs;
  post.maxAnswerBytes = limits.maxAnswerBytes;
  post.maxIdleConnections = limits.maxIdleConnections;
  post.idleConnectionMs = limits.idleConnectionMs;
  post.resendable = limits.resendable;
  // The call keeps its lane while the device answers: a device answers within a fraction of a
  // millisecond, and handing the lane over and back costs the gateway more than that wait. A
  // gateway runs more lanes than CPUs instead (docs/fleet.md).
  SoapPostReply reply = PostSoapEnvelope(post, body);
  HttpAnswer answer{FromFailure(reply.failure), reply.status, std::move(reply.body),
                    std::move(reply.errorText)};
  if (answer.result == Success && answer.status != 200) {
    answer.result = HuxHttpError;
    answer.problem = "HTTP status " + std::to_string(answer.status);
  }
  if (answer.result != Success) {
    answer.body.clear();
  }
  return answer;
}

} // namespace kvr
