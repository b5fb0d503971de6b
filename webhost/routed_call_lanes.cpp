#include "webhost/routed_call_lanes.h"

#include "platform/settings.h"

namespace kvr {

std::size_t DefaultLanes(std::size_t cpus, bool routesCalls) {
  return routesCalls ? cpus * RoutingLanesPerCpu : cpus;
}

bool ExtensionRoutesCalls() {
  uint8_t enabled = 0;
  return ReadHuxCommunicationEnabled(enabled) == Success && enabled != 0;
}

} // namespace kvr
