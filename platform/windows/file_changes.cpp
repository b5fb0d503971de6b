#include "platform/file_changes.h"

namespace kvr {

// No watch here: every file is looked at at every use.
bool WatchFileChanges(const std::string&) {
  return false;
}

uint64_t FileChangeCount() {
  return 0;
}

} // namespace kvr
