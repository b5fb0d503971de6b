// The record of every answer a connection sends: its line in the access log, and its status
// and latency in the metrics.
#pragma once

#include "webhost/log.h"
#include "webhost/metrics.h"
#include "webhost/request.h"
#include "webhost/route.h"

#include <chrono>
#include <string>
#include <string_view>

namespace kvr {

class AnswerRecord {
public:
  AnswerRecord(AccessLog& log, HostMetrics& metrics) : log_(log), metrics_(metrics) {}

  // The request line is kept for the log from the head on; while the log is off, nothing is.
  void HeadRead(const Request& request);
  // Records the answer and forgets the request. One whose head was never read shows as "-".
  void Answered(std::string_view address, std::string_view user, const ResponseOutcome& outcome,
                std::chrono::nanoseconds latency);

private:
  AccessLog& log_;
  HostMetrics& metrics_;
  std::string requestLine_;
};

} // namespace kvr
