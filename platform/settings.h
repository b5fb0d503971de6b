// The extension's one setting, read from the registry afresh for every command.
#pragma once

#include "platform/registry.h"

#include <cstdint>

namespace kvr {

inline constexpr const char16_t* HuxCommunicationEnabledName = u"HuxCommunicationEnabled";

// A missing key or value is no failure: the flag is then 0 and the code 0.
ResultCode ReadHuxCommunicationEnabled(uint8_t& enabled);

} // namespace kvr
