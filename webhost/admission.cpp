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

// Whether the body comes in a coding (gzip, deflate, ...): the host hands the extension the body
// as it came, and decodes none, so the extension would take compressed bytes for its text.
// "identity" is no coding.
bool HasContentCoding(const Request& request) {
  for (std::size_t i = 0; i < request.FieldCount(); ++i) {
    const Request::Field field = request.FieldAt(i);
    if (field.id != http::field::content_encoding) {
      continue;
    }
    for (std::string_view rest = field.value; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      const std::size_t start = coding.find_first_not_of(" \t");
      coding = start == std::string_view::npos
                   ? std::string_view{}
                   : coding.substr(start, coding.find_last_not_of(" \t") - start + 1);
      if (!coding.empty() && !EqualsNoCase(coding, "identity")) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

std::string_view RefusalFields(const Refusal& refusal) {
  return refusal.status == 415 ? "Accept-Encoding: identity\r\n" : "";
}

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
  if (HasContentCoding(request)) {
    return Refusal{415, {}};
  }
  const auto question = target->find('?');
  return RequestTarget{
      std::string(target->substr(0, question)),
      question == std::string_view::npos ? "" : std::string(target->substr(question + 1))};
}

} // namespace kvr
