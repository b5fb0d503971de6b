// The login decision without a host process: credentials, the password check, the throttle's
// wait for the address, the refusal log and the logins remembered after a check.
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
  // A counter of GET /metrics.
  std::string Counted(const std::string& name) const {
    const std::string text = metrics_.Render();
    const auto at = text.find("\n" + name + " ");
    return at == std::string::npos
               ? "<missing>"
               : text.substr(at + name.size() + 2, text.find('\n', at + 1) - at - name.size() - 2);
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
  HostMetrics metrics_;
  const LoginCache::Limits cache_{.entries = 16, .lifetime = 300s};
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
  Authentication login(passwordFile_, "Devices", throttle_, refusals_, cache_, metrics_);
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
  EXPECT_THROW(Authentication((directory_.Path() / "none").string(), "r", throttle_, refusals_,
                              cache_, metrics_),
               std::runtime_error);
}

TEST_F(Login, ALoginIsRememberedAfterItsCheckUntilThePasswordFileChanges) {
  Authentication login(passwordFile_, "Devices", throttle_, refusals_, cache_, metrics_);
  const Authentication::Credentials alice{"alice", "correct horse"};
  const Grant reads{Role::Read, {}};
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), std::nullopt);
  EXPECT_EQ(login.Decide("192.0.2.1", alice), reads);
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), reads);
  EXPECT_EQ(login.Remembered("192.0.2.2", alice), reads);
  EXPECT_EQ(Counted("kvr_login_checks_total"), "1");
  EXPECT_EQ(Counted("kvr_login_cache_hits_total"), "2");

  // A wrong password is checked every time and never remembered.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(login.Remembered("192.0.2.3", {"alice", "wrong"}), std::nullopt);
    EXPECT_EQ(login.Decide("192.0.2.3", {"alice", "wrong"}), std::nullopt);
  }
  EXPECT_EQ(login.Remembered("192.0.2.4", {"alice", "wrong"}), std::nullopt);
  EXPECT_EQ(Counted("kvr_login_checks_total"), "3");

  // The file changes: a new role holds at once, an old password no longer.
  PasswordFile::SetUser(passwordFile_, "alice", "correct horse", Role::Write);
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), std::nullopt);
  EXPECT_EQ(login.Decide("192.0.2.1", alice), (Grant{Role::Write, {}}));
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), (Grant{Role::Write, {}}));
  PasswordFile::SetUser(passwordFile_, "alice", "new horse");
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), std::nullopt);
  EXPECT_EQ(login.Decide("192.0.2.1", alice), std::nullopt);
}

// A guesser's address gets no answer sooner for a right password than for a wrong one: there a
// remembered login takes its turn and is checked, unless its user was let through there.
TEST_F(Login, ARememberedLoginTakesItsTurnWhereTheAddressWaits) {
  Authentication login(passwordFile_, "Devices", throttle_, refusals_, cache_, metrics_);
  const Authentication::Credentials alice{"alice", "correct horse"};
  ASSERT_TRUE(login.Decide("192.0.2.1", alice));
  for (const char* guesser : {"192.0.2.1", "192.0.2.2"}) {
    EXPECT_FALSE(login.Decide(guesser, {"mallory", "guess"}));
  }
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), (Grant{Role::Read, {}}));
  EXPECT_EQ(login.Remembered("192.0.2.2", alice), std::nullopt);
  EXPECT_GT(login.Admit("192.0.2.2", alice).turn.Wait(), Authentication::Clock::duration::zero());
  // A wrong password of alice's from where she was let through ends that.
  EXPECT_FALSE(login.Decide("192.0.2.1", {"alice", "guess"}));
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), std::nullopt);
}

TEST_F(Login, ALifetimeOfZeroChecksEveryLogin) {
  Authentication login(passwordFile_, "Devices", throttle_, refusals_,
                       {.entries = 16, .lifetime = 0s}, metrics_);
  const Authentication::Credentials alice{"alice", "correct horse"};
  ASSERT_TRUE(login.Decide("192.0.2.1", alice));
  EXPECT_EQ(login.Remembered("192.0.2.1", alice), std::nullopt);
  EXPECT_EQ(Counted("kvr_login_cache_hits_total"), "0");
}

} // namespace
} // namespace kvr
