#include "devices/rnhux/route_credentials.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvr {
namespace {

namespace fs = std::filesystem;

CredentialsLookup Problem(std::string text) {
  return {std::nullopt, std::move(text)};
}

} // namespace

CredentialsLookup ReadRouteCredentials(const std::string& path, const std::string& dottedNetId) {
  std::error_code error;
  const fs::perms permissions = fs::status(path, error).permissions();
  if (error) {
    return Problem("the route credentials file " + path + " cannot be read: " + error.message());
  }
  if ((permissions & (fs::perms::others_read | fs::perms::others_write)) != fs::perms::none) {
    return Problem("the route credentials file " + path +
                   " is open to other users; make it the service's own: chmod o-rw " + path);
  }
  std::ifstream in(path);
  if (!in) {
    return Problem("the route credentials file " + path + " cannot be opened");
  }
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::istringstream fields(line);
    std::string netId;
    std::string login;
    if (!(fields >> netId) || netId.front() == '#') {
      continue;
    }
    // The password is the rest of the line, blanks included.
    std::getline(fields >> std::ws, login);
    const auto colon = login.find(':');
    if (colon == std::string::npos || colon == 0) {
      return Problem("the route credentials file " + path + " line " + std::to_string(number) +
                     ": expected NETID USER:PASSWORD");
    }
    if (netId == dottedNetId) {
      return {RouteCredentials{login.substr(0, colon), login.substr(colon + 1)}, ""};
    }
  }
  return {};
}

} // namespace kvr
