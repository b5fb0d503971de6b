// The request for an extension's WSDL, and the address it names: the URL by which the client
// reached the extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// A GET whose query is "wsdl" in any case.
bool AsksForServiceDescription(std::string_view method, std::string_view query);

// scheme://Host/path; none when Host is not a host name, an IPv4 address or a bracketed IPv6
// address, with an optional port, so that a forged header cannot bend the address.
std::optional<std::string> ServiceAddress(bool secure, std::string_view host,
                                          std::string_view path);

// The Host that a request without one (HTTP/1.0) would have sent: the address and port on
// which the host took the connection, the port left out where it is the scheme's own.
std::string ListeningHost(bool secure, std::string_view address, unsigned short port);

} // namespace kvr
