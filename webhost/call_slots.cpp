#include "webhost/call_slots.h"

#include <thread>

namespace kvr {

bool CallSlots::Claim() {
  std::size_t held = held_.load();
  while (held < slots_) {
    if (held_.compare_exchange_weak(held, held + 1)) {
      return true;
    }
  }
  return false;
}

bool CallSlots::TryEnter() {
  return waitingCount_.load() == 0 && Claim();
}

void CallSlots::Wait(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(resume));
    ++waitingCount_;
  }
  ServeWaiting();
}

// A slot given back after a waiter queued is seen here: either the waiter's own attempt finds
// it free, or the Leave that freed it sees the waiter and comes here.
void CallSlots::ServeWaiting() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty() || !Claim()) {
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
      --waitingCount_;
    }
    next();
  }
}

void CallSlots::Leave() {
  --held_;
  if (waitingCount_.load() != 0) {
    ServeWaiting();
  }
}

bool CallSlots::Drain(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (held_.load() != 0 || waitingCount_.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace kvr
