// The registry tells of its changes only to a thread that waits on each key; the settings are
// read at every call instead.
#include "devices/rnhux/settings_watch.h"

namespace kvr {

uint64_t SettingsChangeCount() {
  return 0;
}

bool WatchSettingsFile(const std::string&) {
  return false;
}

} // namespace kvr
