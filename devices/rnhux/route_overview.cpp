#include "devices/rnhux/route_overview.h"

#include "devices/rnhux/route_guard.h"
#include "devices/rnhux/route_settings.h"
#include "soap/read_write_call.h"

namespace kvr {

RouteList OverviewOfRoutes() {
  RouteList list;
  list.flags = RouteListRoutingOn;
  for (const ConfiguredRoute& route : ListRoutes()) {
    std::optional<std::array<uint8_t, 6>> netId = ParseDottedNetId(route.dottedNetId);
    if (!netId) {
      continue;
    }
    const RouteStatus status = ProcessRouteGuard().Status(
        RouteGuardKey(route.dottedNetId, route.url), ReadIsolationLimits(route.dottedNetId));
    ListedRoute listed;
    listed.netId = *netId;
    listed.state = static_cast<ListedRouteState>(status.state);
    listed.calls = status.calls;
    listed.meanLatencyUs = status.meanLatencyUs;
    listed.lastError = status.lastError;
    listed.host = TargetHost(route.url);
    listed.lastProblem = status.lastProblem;
    list.routes.push_back(std::move(listed));
  }
  list.configured = static_cast<uint32_t>(list.routes.size());
  return list;
}

} // namespace kvr
