/*
 * Shares a fixed number of bytes among request bodies and queues those that find no room until
 * Give frees enough.
 */
#include "webhost/body_budget.h"

#include <vector>

namespace kvr {

bool BodyBudget::TryTake(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // A waiting body blocks even one that would fit, so small bodies cannot overtake a large one.
  if (!waiting_.empty() || bytes > free_) {
    return false;
  }
  free_ -= bytes;
  return true;
}

void BodyBudget::Wait(std::size_t bytes, std::function<void()> granted) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || bytes > free_) {
      waiting_.push_back({bytes, std::move(granted)});
      return;
    }
    free_ -= bytes;
  }
  granted();
}

void BodyBudget::Give(std::size_t bytes) {
  std::vector<std::function<void()>> granted;
  {
    std::lock_guard lock(mutex_);
    free_ += bytes;
    while (!waiting_.empty() && waiting_.front().bytes <= free_) {
      free_ -= waiting_.front().bytes;
      granted.push_back(std::move(waiting_.front().granted));
      waiting_.pop_front();
    }
  }
  // Run without the lock, since a callback may call the budget again.
  for (auto& resume : granted) {
    resume();
  }
}

std::size_t BodyBudget::Held() const {
  std::lock_guard lock(mutex_);
  return total_ - free_;
}

} // namespace kvr
