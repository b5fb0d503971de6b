// Refusals (caps, deadlines, failed logins) go to the error log once per client address and
// reason in a period, with a count of those left out, so a flood cannot flood the log.
#pragma once

#include "webhost/log.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kvr {

class RefusalLog {
public:
  using Clock = std::chrono::steady_clock;

  RefusalLog(ErrorLog& log, std::chrono::milliseconds period) : log_(log), period_(period) {}

  // message names the refusal; it is written as "refused ADDRESS: MESSAGE DETAIL". Only
  // address and message decide what counts as the same refusal.
  void Refused(const std::string& address, const std::string& message,
               const std::string& detail = {});

private:
  struct Entry {
    Clock::time_point logged;
    unsigned long long unlogged = 0;
  };

  ErrorLog& log_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

} // namespace kvr
