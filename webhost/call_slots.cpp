#include "webhost/call_slots.h"

#include <thread>

namespace kvr {

namespace {

std::atomic<std::size_t> nextKept{0};
thread_local const std::size_t threadKept = nextKept.fetch_add(1, std::memory_order_relaxed);

} // namespace

CallSlots::Kept& CallSlots::OwnKept() {
  return kept_[threadKept % KeptPlaces];
}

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
  if (waitingCount_.load() != 0) {
    return false;
  }
  Kept& kept = OwnKept();
  if (kept.slot.load(std::memory_order_relaxed) && kept.slot.exchange(false)) {
    return true;
  }
  return Claim();
}

void CallSlots::Wait(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(resume));
    ++waitingCount_;
  }
  TakeBackKept();
  ServeWaiting();
}

void CallSlots::TakeBackKept() {
  for (auto& kept : kept_) {
    if (kept.slot.load(std::memory_order_relaxed) && kept.slot.exchange(false)) {
      --held_;
    }
  }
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
  Kept& kept = OwnKept();
  // Kept only in an empty place: threads share the places, and a slot put where one is kept
  // already would be lost. Then looked at again: a call that queued meanwhile either sees the
  // kept slot and takes it back, or is seen here, and the slot goes back as usual.
  if (waitingCount_.load() == 0 && !kept.slot.load(std::memory_order_relaxed) &&
      !kept.slot.exchange(true)) {
    if (waitingCount_.load() == 0 || !kept.slot.exchange(false)) {
      return;
    }
  }
  Release();
}

void CallSlots::Release() {
  --held_;
  if (waitingCount_.load() != 0) {
    ServeWaiting();
  }
}

bool CallSlots::Drain(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    TakeBackKept();
    if (held_.load() == 0 && waitingCount_.load() == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace kvr
