// The IP access-control list: CIDR allow and deny rules. A deny rule wins; when there are
// allow rules, an address must match one of them.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <string>
#include <vector>

namespace kvr {

struct CidrRule {
  std::array<unsigned char, 16> network{}; // IPv4 stored as IPv4-mapped IPv6
  unsigned prefixLength = 0;               // over the 128-bit form
};

// Throws std::invalid_argument for text that is not ADDRESS or ADDRESS/PREFIX.
CidrRule ParseCidr(const std::string& text);
bool CidrMatches(const CidrRule& rule, const boost::asio::ip::address& address);

class AccessList {
public:
  void Allow(const std::string& cidr) { allow_.push_back(ParseCidr(cidr)); }
  void Deny(const std::string& cidr) { deny_.push_back(ParseCidr(cidr)); }
  bool Permits(const boost::asio::ip::address& address) const;

private:
  std::vector<CidrRule> allow_;
  std::vector<CidrRule> deny_;
};

} // namespace kvr
