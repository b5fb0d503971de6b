#include "webhost/routed_call_lanes.h"

#include "platform/file_location.h"
#include "platform/registry.h"
#include "platform/registry_check.h"
#include "platform/settings.h"

#include <fstream>
#include <iterator>
#include <string>

namespace kvr {

std::size_t DefaultLanes(std::size_t cpus, bool routesCalls) {
  return routesCalls ? cpus * RoutingLanesPerCpu : cpus;
}

// Read from the file here rather than through the system services: their reader would have the
// host watch the file and the directories above it for good, and never drain the watch's
// queues, only to read one value once.
bool ExtensionRoutesCalls() {
  const std::string_view fileName = RegistryFileName();
  if (fileName.empty()) {
    return false;
  }
  std::ifstream in{std::string(fileName), std::ios::binary};
  if (!in) {
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string_view routes = KvrRoutesKey;
  return FindRegistryDword(text, KvrSettingsKey, HuxCommunicationEnabledName).value_or(0) != 0 &&
         RegistryKeyHasValues(text, std::u16string(routes.begin(), routes.end()));
}

} // namespace kvr
