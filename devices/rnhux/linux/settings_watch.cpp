#include "devices/rnhux/settings_watch.h"

#include "platform/linux/file_watch.h"

namespace kvr {

uint64_t SettingsChangeCount() {
  return ProcessFileWatch().Generation();
}

bool WatchSettingsFile(const std::string& path) {
  return ProcessFileWatch().Watch(path);
}

} // namespace kvr
