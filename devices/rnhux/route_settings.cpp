#include "devices/rnhux/route_settings.h"

#include "devices/registry_value.h"
#include "platform/settings.h"
#include "platform/system_services.h"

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

std::string DottedNetId(const std::array<uint8_t, 6>& netId) {
  std::string text;
  for (size_t i = 0; i < netId.size(); ++i) {
    text.append(i == 0 ? "" : ".").append(std::to_string(netId[i]));
  }
  return text;
}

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
