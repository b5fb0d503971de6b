#include "webhost/admission.h"

#include "webhost/text.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>

namespace kvr {

namespace {

namespace http = boost::beast::http;

// Origin form ("/path?query") or absolute form ("http://host/path?query"); the authority of
// the absolute form is not checked against Host, as a server that is no proxy may.
std::optional<std::string_view> PathAndQuery(std::string_view target) {
  if (!target.empty() && target.front() == '/') {
    return target;
  }
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && EqualsNoCase(target.substr(0, scheme.size()), scheme)) {
      const auto slash = target.find_first_of("/?", scheme.size());
      if (slash == std::string_view::npos) {
        return std::string_view("/");
      }
      return target[slash] == '/' ? target.substr(slash) : std::string_view();
    }
  }
  return std::nullopt;
}

} // namespace

Admission::Admission(const Config& config, ConnectionTable& table)
    : config_(config), table_(table) {
  for (const auto& cidr : config.allow) {
    accessList_.Allow(cidr);
  }
  for (const auto& cidr : config.deny) {
    accessList_.Deny(cidr);
  }
}

std::optional<Refusal> Admission::AdmitConnection(const boost::asio::ip::address& address,
                                                  const std::string& addressText) {
  if (!accessList_.Permits(address)) {
    return Refusal{403, "by the access list"};
  }
  switch (table_.Admit(addressText)) {
  case TableAdmission::Admitted:
    return std::nullopt;
  case TableAdmission::TooMany:
    return Refusal{503, "too many connections (--max-connections " +
                            std::to_string(config_.maxConnections) + ")"};
  case TableAdmission::TooManyFromAddress:
    break;
  }
  return Refusal{503, "too many connections from this address (--max-connections-per-address " +
                          std::to_string(config_.maxConnectionsPerAddress) + ")"};
}

void Admission::Limit(RequestReader& reader) const {
  reader.header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(config_.maxHeaderBytes, UINT32_MAX)));
  reader.body_limit(config_.maxBodyBytes);
}

bool Admission::HeadOverflows(std::size_t bufferedBytes) const {
  return bufferedBytes >= config_.maxHeaderBytes;
}

Refusal Admission::RefusalOfUnreadable(const boost::beast::error_code& error) {
  if (error == http::error::header_limit) {
    return {431, {}};
  }
  if (error == http::error::body_limit) {
    return {413, {}};
  }
  return {400, {}};
}

std::variant<RequestTarget, Refusal> Admission::AdmitHead(const Request& request,
                                                          std::size_t headBytes) const {
  if (headBytes > config_.maxHeaderBytes) {
    return Refusal{431, {}};
  }
  const auto target = PathAndQuery(request.Target());
  if (!target || target->empty() || (request.Version() >= 11 && !request.Has(http::field::host))) {
    return Refusal{400, {}};
  }
  const auto question = target->find('?');
  return RequestTarget{
      std::string(target->substr(0, question)),
      question == std::string_view::npos ? "" : std::string(target->substr(question + 1))};
}

} // namespace kvr
