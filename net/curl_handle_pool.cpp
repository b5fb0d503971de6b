#include "net/curl_handle_pool.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using Clock = std::chrono::steady_clock;

struct IdleHandle {
  CURL* handle;
  Clock::time_point closeAt;
};

void CloseAll(const std::vector<CURL*>& handles) {
  for (CURL* handle : handles) {
    curl_easy_cleanup(handle);
  }
}

} // namespace

struct CurlHandlePool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  // Per origin, the most recently given back last: it is the one whose connection is warmest.
  std::map<std::string, std::deque<IdleHandle>> idle;
  size_t idleCount = 0;
  bool reaping = false;
  // Until when the reaper sleeps; the earliest time point while it is awake, since it looks at
  // every handle before it sleeps again.
  Clock::time_point reaperSleepsUntil = Clock::time_point::min();
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<Impl*>(context)->shareLocks.at(data).lock();
  }
  static void UnlockShare(CURL*, curl_lock_data data, void* context) {
    static_cast<Impl*>(context)->shareLocks.at(data).unlock();
  }

  // With the lock held: takes the handle idle longest out of the pool.
  CURL* TakeLongestIdle() {
    auto oldest = idle.end();
    for (auto at = idle.begin(); at != idle.end(); ++at) {
      if (oldest == idle.end() || at->second.front().closeAt < oldest->second.front().closeAt) {
        oldest = at;
      }
    }
    CURL* handle = oldest->second.front().handle;
    oldest->second.pop_front();
    if (oldest->second.empty()) {
      idle.erase(oldest);
    }
    --idleCount;
    return handle;
  }

  // With the lock held: takes the handles whose time is up.
  std::vector<CURL*> TakeExpired(Clock::time_point now, Clock::time_point& next) {
    std::vector<CURL*> expired;
    next = Clock::time_point::max();
    for (auto at = idle.begin(); at != idle.end();) {
      std::deque<IdleHandle>& handles = at->second;
      // Kept times differ by origin but rarely within one, so the front is almost always first.
      for (auto handle = handles.begin(); handle != handles.end();) {
        if (handle->closeAt <= now) {
          expired.push_back(handle->handle);
          handle = handles.erase(handle);
          --idleCount;
        } else {
          next = std::min(next, handle->closeAt);
          ++handle;
        }
      }
      at = handles.empty() ? idle.erase(at) : std::next(at);
    }
    return expired;
  }

  // Closes idle handles when their time is up; ends when none is left.
  void Reap() {
    std::unique_lock lock(mutex);
    while (idleCount != 0) {
      Clock::time_point next;
      std::vector<CURL*> expired = TakeExpired(Clock::now(), next);
      if (!expired.empty()) {
        lock.unlock();
        CloseAll(expired);
        lock.lock();
        continue;
      }
      reaperSleepsUntil = next;
      wake.wait_until(lock, next);
      reaperSleepsUntil = Clock::time_point::min();
    }
    reaping = false;
  }
};

CurlHandlePool::CurlHandlePool() : impl_(new Impl) {
  impl_->share = curl_share_init();
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::LockShare);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::UnlockShare);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

CurlHandlePool::Taken CurlHandlePool::Take(const std::string& origin) {
  {
    std::lock_guard lock(impl_->mutex);
    if (auto found = impl_->idle.find(origin); found != impl_->idle.end()) {
      CURL* handle = found->second.back().handle;
      found->second.pop_back();
      if (found->second.empty()) {
        impl_->idle.erase(found);
      }
      --impl_->idleCount;
      return {handle, true};
    }
  }
  CURL* handle = curl_easy_init();
  if (handle != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SHARE, impl_->share);
    // One connection per handle: a handle serves one post at a time.
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
  }
  return {handle, false};
}

void CurlHandlePool::Give(const std::string& origin, CURL* handle, const KeptConnections& kept) {
  if (kept.maxIdle == 0 || kept.idleFor.count() <= 0) {
    curl_easy_cleanup(handle);
    return;
  }
  std::vector<CURL*> surplus;
  bool startReaper = false;
  bool wakeReaper = false;
  {
    std::lock_guard lock(impl_->mutex);
    std::deque<IdleHandle>& handles = impl_->idle[origin];
    const Clock::time_point closeAt = Clock::now() + kept.idleFor;
    handles.push_back({handle, closeAt});
    // Woken for every handle given back, the reaper would take a CPU from the posts twice a
    // post; it need only wake earlier than it meant to.
    wakeReaper = closeAt < impl_->reaperSleepsUntil;
    ++impl_->idleCount;
    while (handles.size() > kept.maxIdle) {
      surplus.push_back(handles.front().handle);
      handles.pop_front();
      --impl_->idleCount;
    }
    while (impl_->idleCount > MaxIdleInAll) {
      surplus.push_back(impl_->TakeLongestIdle());
    }
    startReaper = !impl_->reaping;
    impl_->reaping = true;
  }
  CloseAll(surplus);
  if (!startReaper) {
    if (wakeReaper) {
      impl_->wake.notify_one();
    }
    return;
  }
  try {
    std::thread([impl = impl_] { impl->Reap(); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the handles are closed when the next one is given back.
    std::lock_guard lock(impl_->mutex);
    impl_->reaping = false;
  }
}

size_t CurlHandlePool::IdleCount() {
  std::lock_guard lock(impl_->mutex);
  return impl_->idleCount;
}

CurlHandlePool& CurlHandlePool::Process() {
  // Never destroyed: handles may be given back by threads that outlive static destruction.
  static CurlHandlePool* const pool = new CurlHandlePool;
  return *pool;
}

} // namespace kvr
