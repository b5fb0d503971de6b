#include "devices/rnhux/route_credentials.h"

#include "base/utf8_path.h"
#include "devices/rnhux/private_file.h"

#include <fstream>
#include <sstream>

namespace kvr {
namespace {

CredentialsLookup Problem(std::string text) {
  return {std::nullopt, std::move(text)};
}

} // namespace

CredentialsLookup ReadRouteCredentials(const std::string& path, const std::string& dottedNetId) {
  if (const std::string problem = PrivateFileProblem(path); !problem.empty()) {
    return Problem("the route credentials file " + path + " " + problem);
  }
  std::ifstream in(Utf8Path(path));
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
