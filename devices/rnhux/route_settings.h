// Where other devices are and how long to wait for them, from the registry: under
// SOFTWARE\Trelvon\KVR\Routes one text value per device, named by its network identifier in
// dotted form ("5.1.2.3.1.1") and holding the URL of its web service; under SOFTWARE\Trelvon\KVR
// the 4-byte values "HuxConnectTimeoutMs" and "HuxTimeoutMs". Read afresh for every request.
#pragma once

#include "devices/rnhux/http_transport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kvr {

constexpr uint32_t DefaultConnectTimeoutMs = 2000;
constexpr uint32_t DefaultTotalTimeoutMs = 10000;
// A longer wait would hold the caller's request thread for no useful purpose.
constexpr uint32_t MaxTimeoutMs = 300000;

// The URL of the device's web service; nothing when no route names it.
std::optional<std::string> FindRoute(const std::array<uint8_t, 6>& netId);

// 0 or a missing value gives the default; larger values are cut to MaxTimeoutMs.
HttpLimits ReadHttpLimits();

} // namespace kvr
