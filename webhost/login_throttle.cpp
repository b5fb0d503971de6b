#include "webhost/login_throttle.h"

#include <algorithm>

namespace kvr {

namespace {

// Entries whose wait has long passed are dropped when the table grows this large.
constexpr std::size_t PruneSize = 4096;

} // namespace

std::chrono::milliseconds LoginThrottle::Delay(unsigned failures) const {
  auto delay = first_;
  for (unsigned i = 1; i < failures && delay < ceiling_; ++i) {
    delay *= 2;
  }
  return std::min(delay, ceiling_);
}

// Checks from a throttled address take turns, so parallel guesses wait one after another.
LoginThrottle::Clock::duration LoginThrottle::Wait(const std::string& address,
                                                   Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(address);
  if (found == entries_.end()) {
    return Clock::duration::zero();
  }
  Entry& entry = found->second;
  const auto slot = std::max(entry.next, now);
  entry.next = slot + Delay(entry.failures);
  return slot - now;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= PruneSize) {
    std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.next > ceiling_; });
  }
  Entry& entry = entries_[address];
  entry.failures = std::min(entry.failures + 1, 30u);
  entry.next = std::max(entry.next, now + Delay(entry.failures));
}

void LoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  entries_.erase(address);
}

} // namespace kvr
