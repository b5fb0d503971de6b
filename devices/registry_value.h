// The device libraries' settings, read from the registry under HKEY_LOCAL_MACHINE through the
// system services. Every read goes to the registry afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

struct RegistryText {
  // ErrorSuccess; ErrorFileNotFound when the key or value is missing; 13 (invalid data) when
  // the value is not text; or another system error of the registry.
  uint32_t error = 0;
  std::string text;
};

// A REG_SZ value, converted from UTF-16 to UTF-8 without its terminating zero. Names are ASCII.
RegistryText ReadRegistryText(std::string_view keyPath, std::string_view valueName);

} // namespace kvr
