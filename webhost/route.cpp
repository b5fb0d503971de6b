/*
 * Builds complete answers in memory and picks the route that serves a request.
 */
#include "webhost/route.h"

#include "webhost/answer_head.h"

namespace kvr {

Answer MakeAnswer(unsigned status, std::string_view contentType, std::string_view body,
                  bool keepAlive, bool headOnly, std::string_view extraHeaders) {
  Answer answer;
  std::string& bytes = answer.bytes;
  bytes.reserve(128 + extraHeaders.size() + (headOnly ? 0 : body.size()));
  // The head states the full body size even when headOnly leaves the body out; the outcome then
  // counts 0 body bytes.
  AppendAnswerHead(bytes, {status, contentType, body.size(), keepAlive, extraHeaders});
  if (!headOnly) {
    bytes.append(body);
  }
  answer.outcome = {status, headOnly ? 0 : body.size(), keepAlive};
  return answer;
}

Answer PlainAnswer(unsigned status, bool keepAlive, bool headOnly, std::string_view extraHeaders) {
  return MakeAnswer(status, "text/plain", std::string(ReasonPhrase(status)) + "\n", keepAlive,
                    headOnly, extraHeaders);
}

// The router keeps ownership of the route it returns; null means that no route takes the request,
// which the caller must handle.
Route* Router::Find(const Request& request, const RequestInfo& info) const {
  for (const auto& route : routes_) {
    if (route->Takes(request, info)) {
      return route.get();
    }
  }
  return nullptr;
}

} // namespace kvr
