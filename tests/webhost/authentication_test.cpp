// The login decision without a host process: credentials, the password check, the throttle's
// wait for the address and the refusal log.
#include "tests/doubles/test_environment.h"
#include "tests/webhost/read_request.h"
#include "webhost/authentication.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
  LoginThrottle throttle_{100ms, 1000ms};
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
  EXPECT_EQ(login.Delay("192.0.2.1"), Authentication::Clock::duration::zero());
  EXPECT_FALSE(login.Decide("192.0.2.1", {"alice", "wrong"}));
  EXPECT_GT(login.Delay("192.0.2.1"), Authentication::Clock::duration::zero());
  EXPECT_EQ(login.Delay("192.0.2.2"), Authentication::Clock::duration::zero());
  // Client text reaches the log escaped.
  EXPECT_FALSE(login.Decide("192.0.2.2", {"bob\"\n", "correct horse"}));
  const std::string log = ErrorLogText();
  EXPECT_NE(log.find("refused 192.0.2.1: authentication failed for user 'alice'\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused 192.0.2.2: authentication failed for user 'bob\\x22\\x0a'\n"),
            std::string::npos)
      << log;

  EXPECT_TRUE(login.Decide("192.0.2.1", {"alice", "correct horse"}));
  EXPECT_EQ(login.Delay("192.0.2.1"), Authentication::Clock::duration::zero());
  EXPECT_FALSE(login.Decide("192.0.2.1", {"alice", std::string("correct horse\0", 14)}));
}

TEST_F(Login, AMissingPasswordFileStopsTheStart) {
  EXPECT_THROW(Authentication((directory_.Path() / "none").string(), "r", throttle_, refusals_),
               std::runtime_error);
}

} // namespace
} // namespace kvr
