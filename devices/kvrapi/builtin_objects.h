// The objects every device has besides its parameters: its identity and its live status,
// each with its directory entry and the function that gives its current value.
#pragma once

#include "wire/object_directory.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvr {

inline constexpr uint16_t IdentityIndex = 0x1000;
inline constexpr uint16_t StatusIndex = 0x1001;
// The size the directory gives the device's name (1000:01) and system (1000:03): room for any
// host name, kernel name and release, and the most a DeviceName setting may hold.
inline constexpr uint32_t LongestIdentityText = 255;

// Nothing when the system did not report the value.
using ObjectValue = std::function<std::optional<std::string>()>;

struct BuiltinObject {
  DirectoryEntry entry;
  ObjectValue value;
};

// In address order; identity.parameters reads as parameterCount.
std::vector<BuiltinObject> BuiltinObjects(uint16_t parameterCount);

} // namespace kvr
