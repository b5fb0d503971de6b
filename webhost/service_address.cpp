/*
 * Recognises a request for the service description and builds the URL that the description will
 * carry. A host text taken from a request goes through IsHostHeader, and only then is it joined
 * with scheme and path. ListeningHost forms a host text from an address and port instead, in the
 * same shape.
 */
#include "webhost/service_address.h"

#include "webhost/text.h"

#include <algorithm>

namespace kvr {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool IsIpv6Character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// Names are at most 253 characters long.
constexpr size_t MaxHostNameLength = 253;

bool IsPort(std::string_view text) {
  // The limit of five digits keeps std::stoul within range, so it cannot throw; "99999" gets this
  // far and fails the comparison below.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoul(std::string(text)) <= 65535;
}

bool IsOptionalPort(std::string_view rest) {
  // The text starts at the colon: empty means no port, while a lone ":" is refused because IsPort
  // takes no empty text.
  return rest.empty() || (rest.starts_with(':') && IsPort(rest.substr(1)));
}

bool IsHostHeader(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) {
      return false;
    }
    // For "[::1]:8080" the bracket closes at 4, so the address is "::1" and ":8080" is left for
    // the port check.
    const std::string_view address = host.substr(1, close - 1);
    return std::all_of(address.begin(), address.end(), IsIpv6Character) &&
           IsOptionalPort(host.substr(close + 1));
  }
  const size_t colon = host.find(':');
  // Without a colon, npos makes this the whole host. A bare "::1" gives an empty name and is
  // refused.
  const std::string_view name = host.substr(0, colon);
  return !name.empty() && name.size() <= MaxHostNameLength &&
         std::all_of(name.begin(), name.end(), IsNameCharacter) &&
         IsOptionalPort(colon == std::string_view::npos ? std::string_view{} : host.substr(colon));
}

} // namespace

bool AsksForServiceDescription(std::string_view method, std::string_view query) {
  return method == "GET" && EqualsNoCase(query, "wsdl");
}

std::optional<std::string> ServiceAddress(bool secure, std::string_view host,
                                          std::string_view path) {
  if (!IsHostHeader(host)) {
    return std::nullopt;
  }
  return std::string(secure ? "https://" : "http://").append(host).append(path);
}

std::string ListeningHost(bool secure, std::string_view address, unsigned short port) {
  // Only an IPv6 address contains a colon, and its brackets keep those colons apart from the
  // port's: "::1" with 8443 becomes "[::1]:8443".
  std::string host = address.find(':') == std::string_view::npos
                         ? std::string(address)
                         : std::string("[").append(address).append("]");
  if (port != (secure ? 443 : 80)) {
    host.append(":").append(std::to_string(port));
  }
  return host;
}

} // namespace kvr
