// Whether the registry and the files it names may have changed since they were read: one
// implementation per system, since each tells of changes to its files its own way.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

// Moves whenever a watched file may have changed; a change complete before the call has moved
// it by the time the call returns.
uint64_t SettingsChangeCount();

// Watches the file for every change that could give it other contents. False when it cannot:
// what was read from it must then be read again at every use.
bool WatchSettingsFile(const std::string& path);

} // namespace kvr
