#include "webhost/admission.h"

#include "webhost/text.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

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

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Host is uri-host [":" port]: a name, an IPv4 address or a bracketed IPv6 one; empty is allowed.
bool IsHostValue(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
  });
}

// The transfer codings of a request, from every Transfer-Encoding field in turn: only a body
// that ends in chunked has a length the host can find, and chunked is the only coding it
// undoes. As RFC 9112 6.1 and 6.3 ask; a coding the host does not know gets 501, as nginx does.
std::optional<Refusal> CodingRefusal(const std::vector<std::string_view>& codings) {
  if (codings.empty() || !EqualsNoCase(codings.back(), "chunked")) {
    return Refusal{400, "Transfer-Encoding does not end in chunked"};
  }
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (EqualsNoCase(codings[i], "chunked")) {
      return Refusal{400, "chunked more than once in Transfer-Encoding"};
    }
  }
  if (codings.size() > 1) {
    return Refusal{501, "a transfer coding other than chunked"};
  }
  return std::nullopt;
}

// Splits a list field's value into its elements, without the blanks around them; empty
// elements are left out, as RFC 9110 5.6.1 asks.
void AppendElements(std::string_view value, std::vector<std::string_view>& elements) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) {
      element.remove_prefix(1);
    }
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) {
      element.remove_suffix(1);
    }
    if (!element.empty()) {
      elements.push_back(element);
    }
  }
}

// Whether the head says plainly where its body ends and who it is for. A Transfer-Encoding
// that a proxy in front may read otherwise than the host, a length beside it, or a second Host
// or Authorization could let one request hide another, or be read as two.
std::optional<Refusal> FramingRefusal(const Request& request) {
  unsigned hosts = 0;
  unsigned authorizations = 0;
  bool length = false;
  bool coded = false;
  std::vector<std::string_view> codings;
  for (std::size_t i = 0; i < request.FieldCount(); ++i) {
    const auto field = request.FieldAt(i);
    switch (field.id) {
    case http::field::host:
      ++hosts;
      if (!IsHostValue(field.value)) {
        return Refusal{400, "a Host that is no host name or address"};
      }
      break;
    case http::field::authorization:
      ++authorizations;
      break;
    case http::field::content_length:
      length = true;
      break;
    case http::field::transfer_encoding:
      coded = true;
      AppendElements(field.value, codings);
      break;
    default:
      break;
    }
  }
  if (hosts > 1) {
    return Refusal{400, "more than one Host"};
  }
  if (authorizations > 1) {
    return Refusal{400, "more than one Authorization"};
  }
  if (!coded) {
    return std::nullopt;
  }
  if (length) {
    return Refusal{400, "both Transfer-Encoding and Content-Length"};
  }
  // A 1.0 message cannot carry a coding: one that does has passed a hop that ignored it.
  if (request.Version() < 11) {
    return Refusal{400, "Transfer-Encoding in an HTTP/1.0 request"};
  }
  const bool tokens = std::all_of(codings.begin(), codings.end(), [](std::string_view coding) {
    return std::all_of(coding.begin(), coding.end(), IsTokenChar);
  });
  if (!tokens) {
    return Refusal{400, "Transfer-Encoding does not end in chunked"};
  }
  return CodingRefusal(codings);
}

// Whether the body comes in a coding (gzip, deflate, ...): the host hands the extension the body
// as it came, and decodes none, so the extension would take compressed bytes for its text.
// "identity" is no coding.
bool HasContentCoding(const Request& request) {
  std::vector<std::string_view> codings;
  for (std::size_t i = 0; i < request.FieldCount(); ++i) {
    const Request::Field field = request.FieldAt(i);
    if (field.id == http::field::content_encoding) {
      AppendElements(field.value, codings);
    }
  }
  return std::any_of(codings.begin(), codings.end(),
                     [](std::string_view coding) { return !EqualsNoCase(coding, "identity"); });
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
  if (auto refusal = FramingRefusal(request)) {
    refusal->reason = "request framing: " + refusal->reason;
    return *std::move(refusal);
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
