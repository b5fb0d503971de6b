#include "webhost/call_slots.h"

namespace kvr {

bool CallSlots::TryEnter() {
  std::lock_guard lock(mutex_);
  if (held_ >= slots_ || !waiting_.empty()) {
    return false;
  }
  ++held_;
  return true;
}

void CallSlots::Wait(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    if (held_ >= slots_ || !waiting_.empty()) {
      waiting_.push_back(std::move(resume));
      return;
    }
    ++held_;
  }
  resume();
}

void CallSlots::Leave() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      if (--held_ == 0) {
        idle_.notify_all();
      }
      return;
    }
    // The slot passes straight to the call that waited longest.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();
}

bool CallSlots::Drain(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, grace, [this] { return held_ == 0 && waiting_.empty(); });
}

} // namespace kvr
