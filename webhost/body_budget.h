// The memory that request bodies may hold across the process (--body-memory). A body larger
// than what a connection's buffers hold anyway takes its room from the budget before it is
// read: its whole length when it says it, a chunked one step by step as it grows. A body that
// finds no room waits its turn, first come first served, while the client's bytes stay in the
// socket; the connection bounds the wait and answers 503 past it. The room goes back once the
// request's answer is on its way.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace kvr {

// Bodies up to this size take no room: a connection's read buffers hold as much.
inline constexpr std::size_t SmallBody = 64 * 1024;

class BodyBudget {
public:
  explicit BodyBudget(std::size_t bytes) : total_(bytes), free_(bytes) {}

  // Takes the bytes at once when they are free and no body waits before them.
  bool TryTake(std::size_t bytes);
  // Runs granted once the bytes are taken for it, in turn, on the thread that frees them.
  void Wait(std::size_t bytes, std::function<void()> granted);
  void Give(std::size_t bytes);

  std::size_t Total() const { return total_; }
  std::size_t Held() const;

private:
  struct Waiter {
    std::size_t bytes;
    std::function<void()> granted;
  };

  const std::size_t total_;
  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<Waiter> waiting_;
};

// The room one request holds, given back when it ends.
class BodyShare {
public:
  explicit BodyShare(BodyBudget& budget) : budget_(budget) {}
  ~BodyShare() { Release(); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;

  std::size_t Bytes() const { return bytes_; }
  // Bytes taken from the budget for this request.
  void Add(std::size_t bytes) { bytes_ += bytes; }
  void Release() {
    if (bytes_ != 0) {
      budget_.Give(std::exchange(bytes_, 0));
    }
  }

private:
  BodyBudget& budget_;
  std::size_t bytes_ = 0;
};

} // namespace kvr
