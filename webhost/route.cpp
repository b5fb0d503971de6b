#include "webhost/route.h"

namespace kvr {

Answer MakeAnswer(unsigned status, std::string_view reason, std::string_view contentType,
                  std::string_view body, bool keepAlive, bool headOnly,
                  std::string_view extraHeaders) {
  Answer answer;
  std::string& bytes = answer.bytes;
  bytes.reserve(128 + extraHeaders.size() + (headOnly ? 0 : body.size()));
  bytes.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
  bytes.append("\r\nContent-Type: ").append(contentType);
  bytes.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n");
  bytes.append(extraHeaders);
  if (!keepAlive) {
    bytes.append("Connection: close\r\n");
  }
  bytes.append("\r\n");
  if (!headOnly) {
    bytes.append(body);
  }
  answer.outcome = {status, headOnly ? 0 : body.size(), keepAlive};
  return answer;
}

Answer PlainAnswer(unsigned status, std::string_view reason, bool keepAlive, bool headOnly,
                   std::string_view extraHeaders) {
  return MakeAnswer(status, reason, "text/plain", std::string(reason) + "\n", keepAlive, headOnly,
                    extraHeaders);
}

Route* Router::Find(const Request& request, const RequestInfo& info) const {
  for (const auto& route : routes_) {
    if (route->Takes(request, info)) {
      return route.get();
    }
  }
  return nullptr;
}

} // namespace kvr
