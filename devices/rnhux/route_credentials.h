// The user and password a route logs in with, from the route credentials file that the
// registry value "HuxCredentialsFile" names: one line per device, "NETID USER:PASSWORD",
// '#' starting a comment. The passwords stay out of the registry file, in a file that only
// the service may read; one that other users can read is refused.
#pragma once

#include <optional>
#include <string>

namespace kvr {

struct RouteCredentials {
  std::string user;
  std::string password;
};

struct CredentialsLookup {
  // Nothing when the file names no such device.
  std::optional<RouteCredentials> credentials;
  // Why the file cannot be used; empty when it can.
  std::string problem;
};

CredentialsLookup ReadRouteCredentials(const std::string& path, const std::string& dottedNetId);

} // namespace kvr
