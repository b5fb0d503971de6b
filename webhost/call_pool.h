// The workers that run blocking calls (extension calls, password hashes), first come first
// served, so that a busy connection cannot starve another and no connection holds a worker
// while it waits for its client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvr {

class CallPool {
public:
  explicit CallPool(std::size_t workers);
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Submit(std::function<void()> call);
  // Waits until every submitted call has run, at most the grace time. False when calls were
  // still running then; their threads are left behind, since a call cannot be interrupted.
  bool Drain(std::chrono::milliseconds grace);
  std::size_t Running() const;

private:
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> calls_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

} // namespace kvr
