// A routed call (the extension's call to another device) keeps its lane while that device
// answers: the lane is blocked, off any CPU, for the whole round trip, and handing it to a
// standby costs more than the wait (docs/fleet.md). A gateway, whose extension routes calls
// (HuxCommunicationEnabled) to the devices its registry lists under Routes, therefore runs more
// lanes than CPUs by default, so that the calls of its connections overlap. Any other host keeps
// one lane per CPU: more lanes than CPUs make its local answers wait behind each other (at 64
// connections the slowest came 30 times later).
#pragma once

#include <cstddef>

namespace kvr {

inline constexpr std::size_t RoutingLanesPerCpu = 4;

// The lanes a host runs by default on so many CPUs.
std::size_t DefaultLanes(std::size_t cpus, bool routesCalls);

// Whether the extension's registry turns routing on and lists a route; read once, at start.
bool ExtensionRoutesCalls();

} // namespace kvr
