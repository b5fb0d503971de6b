// The one registry reader: DWORD and text values under a root key, through the system
// services. Every read goes to the registry afresh.
#pragma once

#include "base/result_code.h"
#include "platform/system_services.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The key of this system's settings under HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* KvrSettingsKey = u"SOFTWARE\\Trelvon\\KVR\\";
// One text value per device another device's calls are routed to: its net id and its URL.
inline constexpr std::string_view KvrRoutesKey = "SOFTWARE\\Trelvon\\KVR\\Routes";

// Registry failures fold into this code space: 0xECA70000 | (error & 0xFFFF).
constexpr ResultCode RegistryCodeBase = 0xECA70000;
constexpr ResultCode RegistryNotFound = RegistryCodeBase | ErrorFileNotFound;

// Reads up to 4 bytes of any type into destination, little-endian; destination is left as it
// was when the key cannot be opened.
ResultCode ReadRegistryDword(RegistryKey root, uint32_t extraAccess, const char16_t* keyPath,
                             const char16_t* valueName, uint32_t& destination);

struct RegistryText {
  // ErrorSuccess; ErrorFileNotFound when the key or value is missing; 13 (invalid data) when
  // the value is not text; or another system error of the registry.
  uint32_t error = 0;
  std::string text;
};

// A REG_SZ value under HKEY_LOCAL_MACHINE, converted from UTF-16 to UTF-8 without its
// terminating zero. Names are ASCII.
RegistryText ReadRegistryText(std::string_view keyPath, std::string_view valueName);

// The names of the values of a key under HKEY_LOCAL_MACHINE, in the registry's order, at most
// limit of them; none when the key is missing or cannot be read.
std::vector<std::string> ListRegistryValueNames(std::string_view keyPath, size_t limit);

} // namespace kvr
