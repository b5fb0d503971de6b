// The login decision: a request's HTTP Basic credentials against the password file, each check
// from an address in its turn, after the wait that the address's failed logins have earned, or
// refused at once when that turn is too far off or too many checks are under way there
// (login_throttle.h). A failed login goes to the refusal log and is answered with the challenge.
// The check hashes, so the connection runs it in a call slot. A login that a check let in lately
// is remembered (login_cache.h) and passes again without a hash and without waiting for a
// turn, unless its address waits for failed logins.
#pragma once

#include "webhost/login_cache.h"
#include "webhost/login_throttle.h"
#include "webhost/metrics.h"
#include "webhost/password_file.h"
#include "webhost/refusal_log.h"
#include "webhost/request.h"

#include <optional>
#include <string>

namespace kvr {

class Authentication {
public:
  using Clock = LoginThrottle::Clock;

  struct Credentials {
    std::string user;
    std::string password;
  };

  // Throws std::runtime_error when the password file cannot be read.
  Authentication(const std::string& passwordFile, const std::string& realm, LoginThrottle& throttle,
                 RefusalLog& refusals, const LoginCache::Limits& cache, HostMetrics& metrics);

  // nullopt: the request brings no Basic credentials; it is answered with the challenge.
  static std::optional<Credentials> CredentialsOf(const Request& request);
  // Not blocking: the grant of a remembered login that needs no check from this address.
  // nullopt: the login is checked (Admit, then Decide).
  std::optional<Grant> Remembered(const std::string& address, const Credentials& credentials);
  // The turn of a login's check, which the check holds until it has run; refused (logged), the
  // seconds for the answer's Retry-After.
  LoginThrottle::Verdict Admit(const std::string& address, const Credentials& credentials);
  // How long a check may wait, for its turn and for a call slot, before it is answered 503.
  Clock::duration Deadline() const { return throttle_.Deadline(); }
  // Blocking: checks the password and notes the outcome for the address and user. The user's
  // grant when the login holds.
  std::optional<Grant> Decide(const std::string& address, const Credentials& credentials);
  // The WWW-Authenticate field of the answer to a request without a valid login, with its CRLF.
  const std::string& Challenge() const { return challenge_; }

private:
  PasswordFile passwords_;
  LoginThrottle& throttle_;
  RefusalLog& refusals_;
  LoginCache cache_;
  HostMetrics& metrics_;
  const std::string challenge_;
};

} // namespace kvr
