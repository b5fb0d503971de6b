// Small text helpers between Beast's string views and the standard ones, and addresses as
// the logs and server variables show them.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>

#include <string>
#include <string_view>

namespace kvr {

inline std::string_view View(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                               boost::beast::string_view(b.data(), b.size()));
}

// An IPv4 client on a dual-stack socket is shown as its IPv4 address.
inline std::string AddressText(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return address.to_v6().to_v4().to_string();
  }
  return address.to_string();
}

} // namespace kvr
