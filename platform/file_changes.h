// Changes to files as the operating system reports them, for code beside the per-OS folders: a
// count that moves whenever a watched file may have changed since it was taken. A change complete
// before the count is asked for has moved it by the time it is answered.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

// Watches the file at an absolute path. False when the system cannot (see FileWatch::Watch):
// such a file must be looked at at every use.
bool WatchFileChanges(const std::string& path);
uint64_t FileChangeCount();

} // namespace kvr
