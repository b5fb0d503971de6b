// The login decision without a host process: credentials, the password check, the throttle's
// wait for the address and the refusal log.
#include "tests/doubles/test_environment.h"
#include "tests/webhost/read_request.h"
#include "webhost/authentication.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace kvr {
namespace {

using namespace std::chrono_literals;

class Login : public testing::Test {
protected:
  Login() { PasswordFile::SetUser(passwordFile_, "alice", "correct horse"); }

  static std::optional<Authentication::Credentials> CredentialsOf(const std::string& field) {
    Request request;
    test::ReadRequest("GET / HTTP/1.1\r\nHost: x\r\n" + field + "\r\n", request);
    return Authentication::CredentialsOf(request);
  }
  std::string ErrorLogText() const {
    std::ifstream in(errorLogFile_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  doubles::TemporaryDirectory directory_;
  const std::string passwordFile_ = (directory_.Path() / "passwords").string();
  const std::string errorLogFile_ = (directory_.Path() / "error.log").string();
  ErrorLog errors_{errorLogFile_};
  RefusalLog refusals_{errors_, 60s};
  LoginThrottle throttle_{
      {.firstDelay = 100ms, .ceiling = 1000ms, .deadline = 500ms, .inFlight = 4}};
};

TEST_F(Login, CredentialsComeFromTheBasicSchemeOnly) {
  // "alice:correct horse"
  const auto credentials = CredentialsOf("Authorization: Basic YWxpY2U6Y29ycmVjdCBob3JzZQ==\r\n");
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->user, "alice");
  EXPECT_EQ(credentials->password, "correct horse");
  EXPECT_FALSE(CredentialsOf("").has_value());
  EXPECT_FALSE(CredentialsOf("Authorization: Bearer YWxpY2U6eA==\r\n").has_value());
}

TEST_F(Login, AFailureIsLoggedAndDelaysTheAddressUntilASuccess) {
  Authentication login(passwordFile_, "Devices", throttle_, refusals_);
  EXPECT_EQ(login.Challenge(), "WWW-Authenticate: Basic realm=\"Devices\", charset=\"UTF-8\"\r\n");
  const auto waitOf = [&](const char* address, const char* user) {
    return login.Admit(address, {user, "x"}).turn.Wait();
  };
  EXPECT_EQ(waitOf("192.0.2.1", "alice"), Authentication::Clock::duration::zero());
  EXPECT_FALSE(login.Decide("192.0.2.1", {"alice", "wrong"}));
  EXPECT_GT(waitOf("192.0.2.1", "bob"), Authentication::Clock::duration::zero());
  EXPECT_EQ(waitOf("192.0.2.2", "alice"), Authentication::Clock::duration::zero());
  // Client text reaches the log escaped.
  EXPECT_FALSE(login.Decide("192.0.2.2", {"bob\"\n", "correct horse"}));
  EXPECT_TRUE(login.Decide("192.0.2.1", {"alice", "correct horse"}));
  EXPECT_EQ(waitOf("192.0.2.1", "bob"), Authentication::Clock::duration::zero());
  EXPECT_FALSE(login.Decide("192.0.2.1", {"alice", std::string("correct horse\0", 14)}));

  // A check refused for its turn is logged too.
  std::vector<LoginThrottle::Turn> turns;
  for (int i = 0; i < 4; ++i) {
    turns.push_back(login.Admit("192.0.2.3", {"alice", "x"}).turn);
  }
  const auto refused = login.Admit("192.0.2.3", {"alice", "x"});
  EXPECT_FALSE(refused.turn);
  EXPECT_EQ(refused.retryAfter, std::chrono::seconds(1));

  const std::string log = ErrorLogText();
  EXPECT_NE(log.find("refused 192.0.2.1: authentication failed for user 'alice'\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused 192.0.2.2: authentication failed for user 'bob\\x22\\x0a'\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused 192.0.2.3: too many login checks at once from this address\n"),
            std::string::npos)
      << log;
}

TEST_F(Login, AMissingPasswordFileStopsTheStart) {
  EXPECT_THROW(Authentication((directory_.Path() / "none").string(), "r", throttle_, refusals_),
               std::runtime_error);
}

} // namespace
} // namespace kvr
