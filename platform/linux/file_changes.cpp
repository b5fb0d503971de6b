#include "platform/file_changes.h"

#include "platform/linux/file_watch.h"

namespace kvr {

bool WatchFileChanges(const std::string& path) {
  return ProcessFileWatch().Watch(path);
}

uint64_t FileChangeCount() {
  return ProcessFileWatch().Generation();
}

} // namespace kvr
