#include "webhost/access_list.h"

#include <algorithm>
#include <stdexcept>

namespace kvr {

namespace {

std::array<unsigned char, 16> MappedBytes(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

} // namespace

CidrRule ParseCidr(const std::string& text) {
  const auto slash = text.find('/');
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(text.substr(0, slash), ec);
  if (ec) {
    throw std::invalid_argument("not an IP address: " + text);
  }
  const unsigned width = address.is_v4() ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(digits) > width) {
      throw std::invalid_argument("bad prefix length in " + text);
    }
    prefix = static_cast<unsigned>(std::stoul(digits));
  }
  CidrRule rule;
  rule.network = MappedBytes(address);
  rule.prefixLength = prefix + (128 - width);
  return rule;
}

bool CidrMatches(const CidrRule& rule, const boost::asio::ip::address& address) {
  // An IPv4 peer on a dual-stack socket arrives IPv4-mapped and so compares the same.
  const auto bytes = MappedBytes(address);
  unsigned bits = rule.prefixLength;
  for (std::size_t i = 0; i < bytes.size() && bits > 0; ++i) {
    const unsigned take = std::min(bits, 8U);
    const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
    if ((bytes[i] & mask) != (rule.network[i] & mask)) {
      return false;
    }
    bits -= take;
  }
  return true;
}

bool AccessList::Permits(const boost::asio::ip::address& address) const {
  const auto matches = [&address](const CidrRule& rule) { return CidrMatches(rule, address); };
  if (std::any_of(deny_.begin(), deny_.end(), matches)) {
    return false;
  }
  return allow_.empty() || std::any_of(allow_.begin(), allow_.end(), matches);
}

} // namespace kvr
