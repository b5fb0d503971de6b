#include "platform/request_scope.h"

namespace kvr {
namespace {

// Trivially destructible: mingw's emulated thread-local storage runs no destructors reliably.
struct ThreadRequest {
  unsigned depth = 0;
  const void* owner = nullptr;
  uint64_t value = 0;
};

ThreadRequest& Current() {
  thread_local ThreadRequest current;
  return current;
}

} // namespace

RequestScope::RequestScope() {
  ThreadRequest& current = Current();
  if (current.depth++ == 0) {
    current.owner = nullptr;
  }
}

RequestScope::~RequestScope() {
  ThreadRequest& current = Current();
  if (--current.depth == 0) {
    current.owner = nullptr;
  }
}

bool RequestScope::Recall(const void* owner, uint64_t& value) {
  const ThreadRequest& current = Current();
  if (current.depth == 0 || current.owner != owner) {
    return false;
  }
  value = current.value;
  return true;
}

void RequestScope::Keep(const void* owner, uint64_t value) {
  ThreadRequest& current = Current();
  if (current.depth > 0 && current.owner == nullptr) {
    current.owner = owner;
    current.value = value;
  }
}

} // namespace kvr
