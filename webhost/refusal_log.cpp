/*
 * Keeps one table entry per address and message under the mutex, and builds and writes the line
 * only after the lock is released.
 */
#include "webhost/refusal_log.h"

namespace kvr {

namespace {

// Entries older than a period are dropped when the table grows this large.
constexpr std::size_t PruneSize = 4096;

} // namespace

void RefusalLog::Refused(const std::string& address, const std::string& message,
                         const std::string& detail) {
  const auto now = Clock::now();
  unsigned long long unlogged = 0;
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= PruneSize) {
      std::erase_if(entries_,
                    [&](const auto& entry) { return now - entry.second.logged >= period_; });
    }
    const auto [found, added] = entries_.try_emplace({address, message}, Entry{now, 0});
    Entry& entry = found->second;
    // With a period of 60 s, refusals at 0, 10 and 20 s write one line and count two; the next, at
    // 70 s, writes a line with "and 2 more" and starts a new period.
    if (!added && now - entry.logged < period_) {
      ++entry.unlogged;
      return;
    }
    unlogged = entry.unlogged;
    entry = {now, 0};
  }
  std::string line = "refused " + address + ": " + message;
  if (!detail.empty()) {
    line += " " + detail;
  }
  if (unlogged != 0) {
    line += " (and " + std::to_string(unlogged) + " more since the last report)";
  }
  log_.Write(line);
}

} // namespace kvr
