// The slots for blocking calls (extension calls, password hashes): --threads of them. A call
// that finds a slot free starts at once, on the thread that asks; the others wait their turn,
// first come first served, so that a busy connection cannot starve another. Taking and giving
// back a free slot touches only atomics: every lane does it for every call. A thread that gives
// a slot back keeps it for its next call while no call waits, in one of a few places that
// threads share, one slot to a place, so that the lanes do not pass one shared counter to and
// fro; a call that has to wait takes the kept slots back first.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kvr {

class CallSlots {
public:
  explicit CallSlots(std::size_t slots) : slots_(slots) {}

  // Takes a free slot; false when none is free or calls are waiting for one.
  bool TryEnter();
  // Runs resume with a slot held: now, when one is free, or later, on the thread that frees one.
  void Wait(std::function<void()> resume);
  // Gives a slot back, or passes it to the call that waited longest.
  void Leave();
  // Waits until no slot is held and no call waits, at most the grace time.
  bool Drain(std::chrono::milliseconds grace);

private:
  struct alignas(64) Kept {
    std::atomic<bool> slot{false};
  };
  static constexpr std::size_t KeptPlaces = 16;

  Kept& OwnKept();
  bool Claim();
  void Release();
  void TakeBackKept();
  void ServeWaiting();

  const std::size_t slots_;
  std::atomic<std::size_t> held_{0}; // in calls, or kept
  alignas(64) std::atomic<std::size_t> waitingCount_{0};
  std::array<Kept, KeptPlaces> kept_{};
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
};

} // namespace kvr
