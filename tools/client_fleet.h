// The routes of a gateway (object 1003:01) and reads of every routed device at once.
#pragma once

#include "tools/client_session.h"
#include "wire/route_list.h"

#include <functional>
#include <optional>
#include <ostream>

namespace kvr {

// The route list of the device settings address; nothing, after telling err, otherwise.
std::optional<RouteList> ReadRouteListOf(const ClientCall& call, const ClientSettings& settings,
                                         std::ostream& err, ClientExit& exit);

// kvr-client routes: one line per route, or a JSON array.
ClientExit PrintRoutes(const ClientCommand& command, const ClientCall& call, std::ostream& out,
                       std::ostream& err);

// kvr-client --all-routes read: the command's reads on every device the gateway routes to, all
// at once, one line (or JSON object) per device as each answers, failing devices with what
// went wrong. callFor gives the call of one device's settings.
using CallForSettings = std::function<ClientCall(const ClientSettings&)>;
ClientExit ReadAllRoutes(const ClientCommand& command, const CallForSettings& callFor,
                         std::ostream& out, std::ostream& err);

} // namespace kvr
