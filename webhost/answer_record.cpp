/*
 * Holds a request line from the reading of its head until its answer is logged and counted, then
 * clears it, so that a later answer without a head does not inherit it.
 */
#include "webhost/answer_record.h"

namespace kvr {

void AnswerRecord::HeadRead(const Request& request) {
  if (log_.Enabled()) {
    requestLine_.assign(request.MethodText())
        .append(" ")
        .append(request.Target())
        .append(request.Version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
  }
}

void AnswerRecord::Answered(std::string_view address, std::string_view user,
                            const ResponseOutcome& outcome, std::chrono::nanoseconds latency) {
  log_.Write({address, user, requestLine_.empty() ? std::string_view("-") : requestLine_,
              outcome.status, outcome.bodyBytes});
  metrics_.CountRequest(outcome.status, latency);
  requestLine_.clear();
}

} // namespace kvr
