// The login decision: a request's HTTP Basic credentials against the password file, each check
// from an address after the wait that its failed logins have earned (login_throttle.h). A failed
// login goes to the refusal log and is answered with the challenge. The check hashes, so the
// connection runs it in a call slot.
#pragma once

#include "webhost/login_throttle.h"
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
                 RefusalLog& refusals);

  // nullopt: the request brings no Basic credentials; it is answered with the challenge.
  static std::optional<Credentials> CredentialsOf(const Request& request);
  // How long the check of a login from this address waits before it runs.
  Clock::duration Delay(const std::string& address);
  // Blocking: checks the password and notes the outcome for the address. True when the login
  // holds.
  bool Decide(const std::string& address, const Credentials& credentials);
  // The WWW-Authenticate field of the answer to a request without a valid login, with its CRLF.
  const std::string& Challenge() const { return challenge_; }

private:
  PasswordFile passwords_;
  LoginThrottle& throttle_;
  RefusalLog& refusals_;
  const std::string challenge_;
};

} // namespace kvr
