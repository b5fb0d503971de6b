// Object 1003:01, the list of this gateway's routes. The routes and what they have done live
// in the remote-access library of the same process, which this library does not link against:
// it loads that library by name through the system services, as the extension does, asks it
// for the list in the layout of wire/route_list.h and passes the bytes on unchanged. The
// remote-access library stays resident once loaded, so loading it here finds the one instance
// that carries the process's routed calls.
#pragma once

#include <optional>
#include <string>

namespace kvr {

// An empty list when routing is off (HuxCommunicationEnabled); nothing when the remote-access
// library cannot be loaded or offers no list.
std::optional<std::string> ReadRouteList();

} // namespace kvr
