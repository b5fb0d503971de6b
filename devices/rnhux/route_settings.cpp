#include "devices/rnhux/route_settings.h"

#include "platform/registry.h"
#include "soap/read_write_call.h"

#include <algorithm>

namespace kvr {
namespace {

constexpr std::string_view RoutesKey = "SOFTWARE\\Trelvon\\KVR\\Routes";

uint32_t ReadTimeout(const char16_t* valueName, uint32_t defaultMs) {
  uint32_t value = 0;
  // A missing or unreadable value leaves 0, which means the default.
  static_cast<void>(ReadRegistryDword(HkeyLocalMachine, 0, KvrSettingsKey, valueName, value));
  return value == 0 ? defaultMs : std::min(value, MaxTimeoutMs);
}

} // namespace

std::optional<std::string> FindRoute(const std::array<uint8_t, 6>& netId) {
  RegistryText route = ReadRegistryText(RoutesKey, DottedNetId(netId));
  if (route.error != ErrorSuccess || route.text.empty()) {
    return std::nullopt;
  }
  return route.text;
}

HttpLimits ReadHttpLimits() {
  HttpLimits limits;
  limits.connectTimeoutMs = ReadTimeout(u"HuxConnectTimeoutMs", DefaultConnectTimeoutMs);
  limits.totalTimeoutMs = ReadTimeout(u"HuxTimeoutMs", DefaultTotalTimeoutMs);
  return limits;
}

} // namespace kvr
