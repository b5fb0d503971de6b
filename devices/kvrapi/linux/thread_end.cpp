#include "devices/kvrapi/thread_end.h"

namespace kvr {
namespace {

struct PendingRelease {
  void* object = nullptr;
  void (*release)(void*) = nullptr;

  PendingRelease() = default;
  PendingRelease(const PendingRelease&) = delete;
  PendingRelease& operator=(const PendingRelease&) = delete;
  ~PendingRelease() {
    if (object != nullptr) {
      release(object);
    }
  }
};

} // namespace

bool ReleaseAtThreadEnd(void* object, void (*release)(void*)) {
  thread_local PendingRelease pending;
  if (pending.object != nullptr) {
    return false;
  }
  pending.object = object;
  pending.release = release;
  return true;
}

} // namespace kvr
