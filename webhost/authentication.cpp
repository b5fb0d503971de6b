/*
 * Decides whether a request's login holds, in steps that the caller takes in order. CredentialsOf
 * reads the header, Remembered tries the cache, and when that gives nothing Admit asks the
 * throttle for a turn before Decide checks the password. Decide reports its outcome to the
 * throttle and, on success, fills the cache that Remembered reads.
 */
#include "webhost/authentication.h"

#include "webhost/log.h"

#include <boost/beast/http/field.hpp>

namespace kvr {

Authentication::Authentication(const std::string& passwordFile, const std::string& realm,
                               LoginThrottle& throttle, RefusalLog& refusals,
                               const LoginCache::Limits& cache, HostMetrics& metrics)
    : passwords_(passwordFile), throttle_(throttle), refusals_(refusals), cache_(cache),
      metrics_(metrics),
      challenge_("WWW-Authenticate: Basic realm=\"" + realm + "\", charset=\"UTF-8\"\r\n") {}

std::optional<Authentication::Credentials> Authentication::CredentialsOf(const Request& request) {
  auto parsed = ParseBasicAuthorization(request[boost::beast::http::field::authorization]);
  if (!parsed) {
    return std::nullopt;
  }
  return Credentials{std::move(parsed->first), std::move(parsed->second)};
}

std::optional<Grant> Authentication::Remembered(const std::string& address,
                                                const Credentials& credentials) {
  if (!cache_.Enabled()) {
    return std::nullopt;
  }
  // The current version goes into the lookup, so that a grant remembered under an earlier state of
  // the password file does not count.
  auto grant = cache_.Find(credentials.user, credentials.password, passwords_.Version());
  if (!grant || !throttle_.PassRemembered(address, credentials.user)) {
    return std::nullopt;
  }
  metrics_.CountLoginRemembered();
  return grant;
}

LoginThrottle::Verdict Authentication::Admit(const std::string& address,
                                             const Credentials& credentials) {
  auto verdict = throttle_.Admit(address, credentials.user);
  if (!verdict.turn) {
    refusals_.Refused(address, verdict.reason);
  }
  return verdict;
}

std::optional<Grant> Authentication::Decide(const std::string& address,
                                            const Credentials& credentials) {
  // Verify hands out the version together with the grant. Asking for Version() afterwards could
  // name a newer file than the one checked, and the cache would keep a stale grant as current.
  auto [grant, version] = passwords_.Verify(credentials.user, credentials.password);
  metrics_.CountLoginCheck();
  if (!grant) {
    throttle_.Failed(address, credentials.user);
    refusals_.Refused(address, "authentication failed",
                      "for user '" + Printable(credentials.user) + "'");
    return std::nullopt;
  }
  throttle_.Succeeded(address, credentials.user);
  cache_.Remember(credentials.user, credentials.password, *grant, version);
  return grant;
}

} // namespace kvr
