// The extension's one setting, read from the registry afresh for every command.
#pragma once

#include "extension/result_code.h"
#include "platform/system_services.h"

#include <cstdint>

namespace kvr {

// Registry failures fold into this code space: 0xECA70000 | (error & 0xFFFF).
constexpr ResultCode RegistryCodeBase = 0xECA70000;
constexpr ResultCode RegistryNotFound = RegistryCodeBase | ErrorFileNotFound;

inline constexpr const char16_t* KvrSettingsKey = u"SOFTWARE\\Trelvon\\KVR\\";
inline constexpr const char16_t* HuxCommunicationEnabledName = u"HuxCommunicationEnabled";

// Reads up to 4 bytes of any type into destination, little-endian; destination is left as it
// was when the key cannot be opened.
ResultCode ReadRegistryDword(RegistryKey root, uint32_t extraAccess, const char16_t* keyPath,
                             const char16_t* valueName, uint32_t& destination);

// A missing key or value is no failure: the flag is then 0 and the code 0.
ResultCode ReadHuxCommunicationEnabled(uint8_t& enabled);

} // namespace kvr
