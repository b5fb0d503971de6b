/*
 * Runs submitted calls in order on a fixed set of threads. Submit queues a call and wakes a
 * worker; Work runs it outside the lock and signals idle_ once nothing is queued or running. Drain
 * waits for that signal, then stops the workers.
 */
#include "webhost/call_pool.h"

namespace kvr {

CallPool::CallPool(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { Work(); });
  }
}

CallPool::~CallPool() {
  // After an explicit Drain the list is empty and nothing is left to stop.
  if (!workers_.empty()) {
    Drain(std::chrono::milliseconds(0));
  }
}

void CallPool::Submit(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  queued_.notify_one();
}

std::size_t CallPool::Running() const {
  std::lock_guard lock(mutex_);
  return running_ + calls_.size();
}

bool CallPool::Drain(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  const bool done = idle_.wait_for(lock, grace, [this] { return calls_.empty() && running_ == 0; });
  stopping_ = true;
  lock.unlock();
  queued_.notify_all();
  for (auto& worker : workers_) {
    if (done) {
      worker.join();
    } else {
      worker.detach();
    }
  }
  workers_.clear();
  return done;
}

void CallPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
    // An empty queue here means stopping_ is set; calls still queued at a stop are run first.
    if (calls_.empty()) {
      return;
    }
    auto call = std::move(calls_.front());
    calls_.pop_front();
    ++running_;
    lock.unlock();
    call();
    call = nullptr; // what the call holds goes before the pool counts it done
    lock.lock();
    --running_;
    if (running_ == 0 && calls_.empty()) {
      idle_.notify_all();
    }
  }
}

} // namespace kvr
