#include "devices/rnhux/port_table.h"

#include <limits>

namespace kvr {

int32_t PortTable::Open() {
  std::lock_guard lock(mutex_);
  if (ports_.size() >= MaxOpenPorts) {
    return 0;
  }
  // Numbers are positive and not reused until they wrap around, so a stale number held by
  // a careless caller rarely names someone else's port.
  while (ports_.contains(next_)) {
    next_ = next_ == std::numeric_limits<int32_t>::max() ? 1 : next_ + 1;
  }
  int32_t port = next_;
  ports_.emplace(port, std::make_shared<std::mutex>());
  next_ = next_ == std::numeric_limits<int32_t>::max() ? 1 : next_ + 1;
  return port;
}

bool PortTable::Close(int32_t port) {
  std::lock_guard lock(mutex_);
  return ports_.erase(port) == 1;
}

std::shared_ptr<std::mutex> PortTable::Find(int32_t port) {
  std::lock_guard lock(mutex_);
  auto found = ports_.find(port);
  return found == ports_.end() ? nullptr : found->second;
}

PortTable& ProcessPorts() {
  static PortTable ports;
  return ports;
}

} // namespace kvr
