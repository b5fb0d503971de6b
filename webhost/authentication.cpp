#include "webhost/authentication.h"

#include "webhost/log.h"

#include <boost/beast/http/field.hpp>

namespace kvr {

Authentication::Authentication(const std::string& passwordFile, const std::string& realm,
                               LoginThrottle& throttle, RefusalLog& refusals)
    : passwords_(passwordFile), throttle_(throttle), refusals_(refusals),
      challenge_("WWW-Authenticate: Basic realm=\"" + realm + "\", charset=\"UTF-8\"\r\n") {}

std::optional<Authentication::Credentials> Authentication::CredentialsOf(const Request& request) {
  auto parsed = ParseBasicAuthorization(request[boost::beast::http::field::authorization]);
  if (!parsed) {
    return std::nullopt;
  }
  return Credentials{std::move(parsed->first), std::move(parsed->second)};
}

Authentication::Clock::duration Authentication::Delay(const std::string& address) {
  return throttle_.Wait(address);
}

bool Authentication::Decide(const std::string& address, const Credentials& credentials) {
  if (!passwords_.Check(credentials.user, credentials.password)) {
    throttle_.Failed(address);
    refusals_.Refused(address, "authentication failed",
                      "for user '" + Printable(credentials.user) + "'");
    return false;
  }
  throttle_.Succeeded(address);
  return true;
}

} // namespace kvr
