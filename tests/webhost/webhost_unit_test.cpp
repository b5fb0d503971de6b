// The host's pieces that need no network: access list, static path resolution, password
// file, settings and the access log line.
#include "base/base64.h"
#include "interfaces/kvr_host.h"
#include "tests/doubles/test_environment.h"
#include "webhost/access_list.h"
#include "webhost/body_budget.h"
#include "webhost/config.h"
#include "webhost/library_hooks.h"
#include "webhost/log.h"
#include "webhost/login_throttle.h"
#include "webhost/password_file.h"
#include "webhost/static_files.h"
#include "webhost/text.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

// The host's log hook, as the device libraries find it in the process.
extern "C" void KvrHostLog(int32_t level, const char* source, const char* message);

namespace kvr {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::make_address;

using doubles::TemporaryDirectory;

TEST(Cidr, MatchesByPrefix) {
  struct Case {
    const char* rule;
    const char* address;
    bool matches;
  };
  const Case cases[] = {
      {"127.0.0.1/32", "127.0.0.1", true},
      {"127.0.0.1/32", "127.0.0.2", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/23", "192.168.0.9", true},
      {"192.168.1.0/23", "192.168.2.1", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"127.0.0.0/8", "::ffff:127.0.0.1", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "fec0::1", false},
      {"10.0.0.0/8", "::a00:1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CidrMatches(ParseCidr(c.rule), make_address(c.address)), c.matches)
        << c.rule << " " << c.address;
  }
}

// The length must be present, be digits to the end and fit the family: at most 32 for IPv4 and 128
// for IPv6. Host names and shortened addresses such as 10.0.0 throw as well, so a mistyped rule
// cannot turn into a wider or narrower one.
TEST(Cidr, RejectsMalformedRules) {
  for (const char* text : {"", "10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0/8", "host/8",
                           "10.0.0.0/8x", "10.0.0.0/-1"}) {
    EXPECT_THROW(ParseCidr(text), std::invalid_argument) << text;
  }
}

TEST(AccessListRules, DenyWinsAndAllowRulesRestrict) {
  AccessList open;
  EXPECT_TRUE(open.Permits(make_address("198.51.100.7")));

  AccessList list;
  list.Allow("127.0.0.0/8");
  list.Deny("127.0.0.2");
  EXPECT_TRUE(list.Permits(make_address("127.0.0.1")));
  EXPECT_FALSE(list.Permits(make_address("127.0.0.2")));
  EXPECT_FALSE(list.Permits(make_address("10.1.1.1")));
}

// Builds a fresh tree for each test. secret.txt lies beside the root, not in it, so a path that
// escapes reaches a file that exists; a refusal then comes from the containment rule and not from
// a missing file.
class StaticRoot : public ::testing::Test {
protected:
  void SetUp() override {
    dir_.Write("root/style.css", "css");
    dir_.Write("root/sub/index.html", "index");
    // The .keep file only makes the directory exist; with no index.html in it, a request for the
    // directory has nothing to serve.
    dir_.Write("root/emptydir/.keep", "");
    dir_.Write("secret.txt", "secret");
    // Two links lead out of the root, one to a file and one to the parent directory, and the third
    // stays inside. Containment therefore has to be judged on the link's target, not on the
    // spelling of the URL.
    fs::create_symlink(dir_.Path() / "secret.txt", dir_.Path() / "root" / "leak");
    fs::create_symlink(dir_.Path(), dir_.Path() / "root" / "up");
    fs::create_symlink(dir_.Path() / "root" / "style.css", dir_.Path() / "root" / "alias.css");
  }
  std::optional<fs::path> Resolve(const char* url) const {
    return ResolveStaticPath(dir_.Path() / "root", url);
  }
  // Resolved paths are compared in canonical form, so the expected root must be canonical too;
  // otherwise a temporary directory reached through a link would make equal files look different.
  fs::path Root() const { return fs::canonical(dir_.Path() / "root"); }

  TemporaryDirectory dir_;
};

// Escapes are decoded first (%73 is "s"), repeated slashes and "." vanish, and a trailing slash
// selects index.html. The alias comes back as style.css, the link's target, not as the name that
// was asked for.
TEST_F(StaticRoot, ResolvesFilesInsideTheRoot) {
  EXPECT_EQ(Resolve("/style.css"), Root() / "style.css");
  EXPECT_EQ(Resolve("/%73tyle.css"), Root() / "style.css");
  EXPECT_EQ(Resolve("//sub/./index.html"), Root() / "sub" / "index.html");
  EXPECT_EQ(Resolve("/sub/"), Root() / "sub" / "index.html");
  EXPECT_EQ(Resolve("/alias.css"), Root() / "style.css");
}

// Besides plain "..", the list hides the climb behind %2e, an encoded slash and backslashes, and
// goes through both outward links. It also holds an encoded zero byte, a cut-off and a non-hex
// escape, and paths that do not begin with a slash.
TEST_F(StaticRoot, RefusesEverythingElse) {
  for (const char* url :
       {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt", "/..%2Fsecret.txt",
        "/leak", "/up/secret.txt", "/missing", "/emptydir/", "/style.css%00", "/style.css%",
        "/style.css%zz", "style.css", "/sub\\..\\..\\secret.txt", ""}) {
    EXPECT_FALSE(Resolve(url).has_value()) << url;
  }
}

// The extension is compared without regard to case, and an unknown or absent one falls back to
// application/octet-stream.
TEST(MediaTypes, FollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.css", "text/css"},
      {"a.HTML", "text/html"},
      {"a.js", "text/javascript"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.xml", "text/xml"},
      {"noextension", "application/octet-stream"},
      {"a.exe", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) {
    EXPECT_EQ(MediaTypeFor(file), type) << file;
  }
}

TEST(Passwords, SaltedHashesCheckAndChange) {
  TemporaryDirectory dir;
  const std::string path = (dir.Path() / "users").string();
  // Both users get the same password on purpose: only a salt of their own can make the two stored
  // hashes differ.
  PasswordFile::SetUser(path, "alice", "same");
  PasswordFile::SetUser(path, "bob", "same");
  std::ifstream in(path);
  std::string aliceLine;
  std::string bobLine;
  std::getline(in, aliceLine);
  std::getline(in, bobLine);
  EXPECT_EQ(aliceLine.find("same"), std::string::npos);
  // Cuts off "alice:" (6 characters) and "bob:" (4), so that the rest of each line is compared
  // without the name, which would differ anyway.
  EXPECT_NE(aliceLine.substr(6), bobLine.substr(4)) << "the salt must differ";
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  PasswordFile file(path);
  EXPECT_TRUE(file.Check("alice", "same"));
  EXPECT_FALSE(file.Check("alice", "Same"));
  EXPECT_FALSE(file.Check("alice", ""));
  // crypt takes a C string and stops at the zero byte, so it would see just "same", the right
  // password. The check has to refuse such a password itself. The length 9 keeps the zero and the
  // four characters after it in the string.
  EXPECT_FALSE(file.Check("alice", std::string("same\0junk", 9)));
  // An unknown user is hashed against a stored hash's settings, and still refused.
  EXPECT_FALSE(file.Check("carol", "same"));

  PasswordFile::SetUser(path, "alice", "changed");
  // The file is read again when it changes; make sure the time stamp moves.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  // This is the same PasswordFile object as before the change, so a running host picks up new
  // passwords without being restarted. Bob's entry must survive the rewriting of Alice's.
  EXPECT_TRUE(file.Check("alice", "changed"));
  EXPECT_FALSE(file.Check("alice", "same"));
  EXPECT_TRUE(file.Check("bob", "same"));
}

// The grant of a writer. An empty object list means no restriction, not "no objects".
Grant Writes(std::string objects = {}) {
  return {Role::Write, std::move(objects)};
}

TEST(Passwords, EachUserHasARoleAndEarlierEntriesWrite) {
  TemporaryDirectory dir;
  const std::string path = (dir.Path() / "users").string();
  // A line of an earlier build: "user:hash" (the hash of "old" with its salt).
  dir.Write("users", "legacy:" + std::string(crypt("old", "$5$saltsalt$")) + "\n");
  // Without a role argument a new user gets the least right, reading; an existing one keeps what
  // it has.
  EXPECT_EQ(PasswordFile::SetUser(path, "viewer", "v").grant.role, Role::Read);
  EXPECT_EQ(PasswordFile::SetUser(path, "officer", "o", Role::Audit).grant.role, Role::Audit);
  EXPECT_EQ(PasswordFile::SetUser(path, "operator", "p", Role::Write).grant, Writes());
  // A new password keeps the role unless another is given.
  EXPECT_EQ(PasswordFile::SetUser(path, "operator", "q").grant, Writes());
  // The user already exists, so nothing is added, but the role given here raises it from Read to
  // Write, as the check below confirms.
  EXPECT_FALSE(PasswordFile::SetUser(path, "viewer", "w", Role::Write).added);

  PasswordFile file(path);
  EXPECT_EQ(file.Check("legacy", "old"), Writes());
  EXPECT_EQ(file.Check("viewer", "w"), Writes());
  EXPECT_EQ(file.Check("officer", "o"), (Grant{Role::Audit, {}}));
  EXPECT_EQ(file.Check("operator", "q"), Writes());
  EXPECT_EQ(file.Check("operator", "p"), std::nullopt);
  // The list comes back ordered by name: viewer was entered before officer and operator and yet
  // stands last.
  EXPECT_EQ(PasswordFile::ListUsers(path),
            (std::vector<PasswordUser>{{"legacy", Writes()},
                                       {"officer", {Role::Audit, {}}},
                                       {"operator", Writes()},
                                       {"viewer", Writes()}}));

  // Rewritten by this build, every line names its role.
  std::ifstream in(path);
  // The legacy line is covered too. It had no role when the test wrote it, and gains ":write" when
  // the file is rewritten for the other users.
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(line.ends_with(":read") || line.ends_with(":audit") || line.ends_with(":write"))
        << line;
  }
}

TEST(Passwords, AWriterMayBeHeldToSomeObjects) {
  TemporaryDirectory dir;
  const std::string path = (dir.Path() / "users").string();
  // Object lists are stored in one normal form: the second number is padded to two digits, so
  // "2002:1" becomes "2002:01". Compare grants with the normal form, not with the text that was
  // typed.
  EXPECT_EQ(PasswordFile::SetUser(path, "tuner", "t", Role::Write, "2001:*,2002:1").grant,
            Writes("2001:*,2002:01"));
  // A new password keeps them; "all" lifts them; another role drops them.
  EXPECT_EQ(PasswordFile::SetUser(path, "tuner", "u").grant, Writes("2001:*,2002:01"));
  PasswordFile file(path);
  EXPECT_EQ(file.Check("tuner", "u"), Writes("2001:*,2002:01"));
  // std::nullopt leaves the role as it is, so only the object list changes here: "all" empties it,
  // which is the unrestricted grant.
  EXPECT_EQ(PasswordFile::SetUser(path, "tuner", "u", std::nullopt, "all").grant, Writes());
  PasswordFile::SetUser(path, "tuner", "u", std::nullopt, "2003:*");
  // The list set one line earlier must be gone: only writers carry one. Asking for both a reading
  // role and a list is an error, not a silent drop, as the next check shows.
  EXPECT_EQ(PasswordFile::SetUser(path, "tuner", "u", Role::Read).grant, (Grant{Role::Read, {}}));
  EXPECT_THROW(PasswordFile::SetUser(path, "tuner", "u", Role::Read, "2001:*"), std::runtime_error);
  EXPECT_THROW(PasswordFile::SetUser(path, "tuner", "u", Role::Write, "2001"), std::runtime_error);
  // The loader holds files to the same rules as SetUser: no list after a reading role, no entry
  // without its second part, and no empty list after the colon. One bad line makes the constructor
  // throw.
  for (const char* broken :
       {"t:$5$x$y:read:2001:*\n", "t:$5$x$y:write:2001\n", "t:$5$x$y:write:\n"}) {
    dir.Write("broken", broken);
    EXPECT_THROW(PasswordFile((dir.Path() / "broken").string()), std::runtime_error) << broken;
  }
}

TEST(Passwords, RefusesBadNamesAndBrokenFiles) {
  TemporaryDirectory dir;
  const std::string path = (dir.Path() / "users").string();
  // A colon separates the fields of a line, so a name that holds one could not be read back as the
  // same user. Empty names and names with blanks or tabs are refused too.
  for (const char* name : {"", "a:b", "with space", "tab\there"}) {
    EXPECT_THROW(PasswordFile::SetUser(path, name, "pw"), std::runtime_error) << name;
  }
  EXPECT_THROW(PasswordFile((dir.Path() / "missing").string()), std::runtime_error);
  // In turn: no hash, an unknown role, an empty role and an empty hash. An empty role after the
  // second colon is an error, while a line without that colon is the earlier form and still loads.
  for (const char* broken :
       {"alice\n", "alice:$5$x$y:admin\n", "alice:$5$x$y:\n", "alice::write\n"}) {
    dir.Write("broken", broken);
    EXPECT_THROW(PasswordFile((dir.Path() / "broken").string()), std::runtime_error) << broken;
  }
}

TEST(Passwords, ParsesBasicAuthorization) {
  // The text is split at its first colon, so a password may hold colons while a user name cannot.
  const auto parsed = ParseBasicAuthorization("Basic YWxpY2U6b3Blbjpz"); // alice:open:s
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->first, "alice");
  EXPECT_EQ(parsed->second, "open:s");
  const auto padded = ParseBasicAuthorization("basic YTpi"); // a:b
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->second, "b");
  const auto onePad = ParseBasicAuthorization("Basic YTpiYw=="); // a:bc
  ASSERT_TRUE(onePad.has_value());
  EXPECT_EQ(onePad->second, "bc");
  // The last two hold a zero byte, in the password ("admin:correct-horse\0junk") and the user.
  for (const char* bad : {"", "Basic", "Basic ", "Bearer YTpi", "Basic YTpi=", "Basic bm9jb2xvbg==",
                          "Basic YWRtaW46Y29ycmVjdC1ob3JzZQBqdW5r", "Basic YWQAbWluOnB3"}) {
    EXPECT_FALSE(ParseBasicAuthorization(bad).has_value()) << bad;
  }
}

// The decoding of Basic credentials before base/base64.h had it: OpenSSL's block decoder, with
// the zero bytes of the padding taken off again.
std::optional<std::pair<std::string, std::string>> OpenSslBasicCredentials(std::string_view value) {
  constexpr std::string_view scheme = "basic ";
  // The "<=" also refuses a value that is the scheme and nothing more.
  if (value.size() <= scheme.size() || !EqualsNoCase(value.substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  std::string_view encoded = value.substr(scheme.size());
  // Only blanks are skipped. Tabs stay in the text and reach OpenSSL's decoder, which matters for
  // the tab case in the test below.
  while (!encoded.empty() && encoded.front() == ' ') {
    encoded.remove_prefix(1);
  }
  // Base64 comes in groups of four characters, so any other length is refused. The limit of 4096
  // also keeps the size well within the int that EVP_DecodeBlock takes.
  if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096) {
    return std::nullopt;
  }
  // Three bytes come out for each four characters; one more is kept as room to spare.
  std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts padding as decoded zero bytes. "YTpiYw==" has 8 characters and yields
  // 6; taking one off for each of the two "=" at the end leaves 4, which is "a:bc".
  std::size_t size = static_cast<std::size_t>(length);
  for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i) {
    --size;
  }
  const std::string text(reinterpret_cast<const char*>(decoded.data()), size);
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

TEST(Passwords, BasicCredentialsDecodeAsBeforeForEveryRfcText) {
  // The fixed seed gives the same texts on every run, so a mismatch can be repeated.
  std::mt19937 random(7);
  // The literal has 11 characters; the length 12 takes in its terminating zero and one more is
  // appended. Two of the 13 picks are thus zero bytes, so refusals are compared as well as
  // accepted credentials.
  const std::string pool = std::string("ab:Z9 +/=\xe9\x80", 12) + std::string(1, '\0');
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 23, which covers every remainder modulo three and with it text with no
    // padding, one "=" and two.
    std::string credentials(random() % 24, ' ');
    for (char& c : credentials) {
      c = pool[random() % pool.size()];
    }
    const std::string spaces(random() % 3, ' ');
    const std::string value =
        (round % 2 == 0 ? "Basic " : "bAsIc ") + spaces + Base64Encode(credentials);
    // Comparing the optionals checks both directions: the two decoders must refuse the same values
    // and split the accepted ones alike.
    ASSERT_EQ(ParseBasicAuthorization(value), OpenSslBasicCredentials(value)) << value;
  }
  // Texts outside RFC 4648 that OpenSSL's decoder took and that are refused now: trailing
  // "-" or leading tabs it strips, "=" inside that it reads as "A".
  for (const char* value : {"Basic YTpi----", "Basic \t\t\t\tYTpi", "Basic YTpiYR=j"}) {
    EXPECT_TRUE(OpenSslBasicCredentials(value).has_value()) << value;
    EXPECT_FALSE(ParseBasicAuthorization(value).has_value()) << value;
  }
}

// Bodies take their room in turn: one that does not fit waits, and so does every body after it,
// until room comes back.
TEST(BodyMemory, RoomIsTakenInTurnAndGivenBack) {
  BodyBudget budget(100);
  EXPECT_TRUE(budget.TryTake(60));
  std::vector<std::string> granted;
  // 60 of 100 are held, so 50 does not fit into the remaining 40 and is queued. The 10 after it
  // would fit, but letting it pass could keep a large body waiting for as long as small ones
  // arrive.
  budget.Wait(50, [&] { granted.push_back("fifty"); });
  EXPECT_FALSE(budget.TryTake(10)); // room is left, but a body waits before it
  budget.Wait(10, [&] { granted.push_back("ten"); });
  EXPECT_TRUE(granted.empty());
  EXPECT_EQ(budget.Held(), 60u);
  {
    BodyShare share(budget);
    // Add hands the share the 60 that TryTake has already taken; it takes nothing more. When the
    // share goes out of scope it gives them back, and both waiting callbacks run during that,
    // leaving 50 + 10 = 60 held.
    share.Add(60);
  } // the first body's room goes back
  EXPECT_EQ(granted, (std::vector<std::string>{"fifty", "ten"}));
  EXPECT_EQ(budget.Held(), 60u);
  budget.Give(60);
  EXPECT_EQ(budget.Held(), 0u);
  // With nothing held and nobody waiting, even a request for the whole budget is granted before
  // Wait returns.
  budget.Wait(100, [&] { granted.push_back("at once"); });
  EXPECT_EQ(granted.back(), "at once");
}

// One instant for every call, so the waits are exact however slow the machine is.
class LoginThrottling : public testing::Test {
protected:
  using milliseconds = std::chrono::milliseconds;
  using Turn = LoginThrottle::Turn;

  // Returns the turn so that the caller decides how long the check lasts. While the turn lives it
  // occupies one of the address's places; a call that drops the result ends the check at once.
  Turn Admitted(const std::string& address, const std::string& user, milliseconds wait) {
    auto verdict = throttle_.Admit(address, user, now_);
    EXPECT_TRUE(verdict.turn) << address << " " << user;
    EXPECT_EQ(verdict.turn.Wait(), wait) << address << " " << user;
    return std::move(verdict.turn);
  }
  LoginThrottle::Verdict Refused(const std::string& address, const std::string& user) {
    auto verdict = throttle_.Admit(address, user, now_);
    EXPECT_FALSE(verdict.turn) << address << " " << user;
    return verdict;
  }

  const LoginThrottle::Clock::time_point now_ = LoginThrottle::Clock::now();
  // The delay starts at 100 ms and doubles with each failure (three give 400 ms) up to 1000 ms. A
  // wait beyond 500 ms is refused instead of granted, and an address may have three checks under
  // way.
  LoginThrottle throttle_{{.firstDelay = milliseconds(100),
                           .ceiling = milliseconds(1000),
                           .deadline = milliseconds(500),
                           .inFlight = 3}};
};

TEST_F(LoginThrottling, FailuresSpaceTheAddressTurnsAndFarTurnsAreRefused) {
  Admitted("192.0.2.1", "alice", milliseconds(0));
  throttle_.Failed("192.0.2.1", "alice", now_);
  {
    // Checks waiting at once take turns, a delay apart.
    const Turn first = Admitted("192.0.2.1", "alice", milliseconds(100));
    const Turn second = Admitted("192.0.2.1", "mallory", milliseconds(200));
  }
  throttle_.Failed("192.0.2.1", "alice", now_);
  throttle_.Failed("192.0.2.1", "alice", now_);
  // Three failures: 400 ms apart, after the turns already given out.
  Admitted("192.0.2.1", "alice", milliseconds(400));
  // The turn just given out lies at 400 ms, so the next one, another 400 ms on, would lie at 800
  // ms, past the 500 ms deadline.
  const auto far = Refused("192.0.2.1", "alice");
  EXPECT_EQ(far.retryAfter, std::chrono::seconds(1));
  EXPECT_STREQ(far.reason, "login checks from this address wait for its failed logins");
  // The same user from another address does not wait: failures are counted against the address
  // they came from.
  Admitted("192.0.2.2", "alice", milliseconds(0));
  // Doubling 100 ms this often without a limit would give a wait of centuries.
  for (int i = 0; i < 40; ++i) {
    throttle_.Failed("192.0.2.3", "alice", now_);
  }
  // The ceiling holds; the deadline refuses a wait that long, naming when to come back.
  EXPECT_EQ(Refused("192.0.2.3", "alice").retryAfter, std::chrono::seconds(1));
}

TEST_F(LoginThrottling, OnlyAFewChecksAtOnceFromAnAddress) {
  std::vector<Turn> turns;
  for (int i = 0; i < 3; ++i) {
    // The turns are kept in the vector because dropping one would free its place. The names
    // differ, so the limit met below belongs to the address and not to a user.
    turns.push_back(Admitted("192.0.2.1", "user" + std::to_string(i), milliseconds(0)));
  }
  const auto verdict = Refused("192.0.2.1", "alice");
  EXPECT_STREQ(verdict.reason, "too many login checks at once from this address");
  EXPECT_EQ(verdict.retryAfter, std::chrono::seconds(1));
  Admitted("192.0.2.2", "alice", milliseconds(0));
  turns.pop_back(); // a check that ends gives its place back
  Admitted("192.0.2.1", "alice", milliseconds(0));
}

TEST_F(LoginThrottling, ASuccessClearsTheDelayOfItsUserOnly) {
  // These three failures put the next turn at 400 ms. Alice's success then takes her two out of
  // the count but does not move that turn forward.
  throttle_.Failed("192.0.2.1", "alice", now_);
  throttle_.Failed("192.0.2.1", "alice", now_);
  throttle_.Failed("192.0.2.1", "mallory", now_);
  throttle_.Succeeded("192.0.2.1", "alice");
  // Mallory's one failure still spaces the address's checks; alice's go past them.
  const Turn mallory = Admitted("192.0.2.1", "mallory", milliseconds(400));
  const Turn alice = Admitted("192.0.2.1", "alice", milliseconds(0));
  // One failure is left, so the spacing is back at 100 ms and Bob follows Mallory at 400 + 100 =
  // 500 ms. That equals the deadline and is still admitted; only a longer wait is refused.
  const Turn other = Admitted("192.0.2.1", "bob", milliseconds(500));
  // A failure takes that right back from her.
  throttle_.Failed("192.0.2.1", "alice", now_);
  // The three turns above are still held here, so this also settles which reason is reported: the
  // failed logins, not the number of checks at once.
  EXPECT_STREQ(Refused("192.0.2.1", "alice").reason,
               "login checks from this address wait for its failed logins");
}

TEST_F(LoginThrottling, ALoginBeforeTheFailuresPassesThemAndAnIdleAddressIsForgotten) {
  {
    const Turn turn = Admitted("192.0.2.1", "alice", milliseconds(0));
    EXPECT_EQ(throttle_.Tracked(), 1u);
  }
  // Once its last turn has ended, an address without failures or successes leaves no record, so
  // passing clients do not make the table grow.
  EXPECT_EQ(throttle_.Tracked(), 0u);
  throttle_.Succeeded("192.0.2.1", "alice");
  for (int i = 0; i < 10; ++i) {
    throttle_.Failed("192.0.2.1", "mallory", now_);
  }
  // Ten failures have reached the ceiling of 1000 ms, beyond the deadline, so Bob is turned away.
  // Alice logged in from this address before them and does not wait at all.
  Refused("192.0.2.1", "bob");
  Admitted("192.0.2.1", "alice", milliseconds(0));
  EXPECT_EQ(throttle_.Tracked(), 1u);
}

// No password file and no TLS key are set by default either, so an unconfigured host is reachable
// from its own machine only.
TEST(Settings, DefaultsListenOnLoopbackOnly) {
  const Config config = ParseCommandLine({});
  ASSERT_EQ(config.listen.size(), 1u);
  EXPECT_EQ(config.listen[0].host, "127.0.0.1");
  EXPECT_EQ(config.listen[0].port, 8080);
  EXPECT_TRUE(config.passwordFile.empty());
  EXPECT_TRUE(config.tlsKey.empty());
}

TEST(Settings, DefaultsAndHelpComeFromOneTable) {
  // Built directly, not through ParseCommandLine, so the defaults are shown to be in the structure
  // itself. The help text below must name the same values, such as 10000 connections.
  const Config config;
  EXPECT_EQ(config.maxConnections, 10000u);
  EXPECT_EQ(config.maxHeaderBytes, 16384u);
  EXPECT_EQ(config.headTimeout, std::chrono::seconds(10));
  EXPECT_EQ(config.refusalLogPeriod, std::chrono::seconds(60));
  EXPECT_EQ(config.realm, "KVRWebService");
  EXPECT_EQ(config.tlsCiphers, DefaultTlsCiphers);
  EXPECT_EQ(config.ioThreads, 0u);
  EXPECT_EQ(config.loginCacheSize, 1024u);
  EXPECT_EQ(config.loginCacheTtl, std::chrono::seconds(300));
  const std::string help = HelpText();
  for (const char* line :
       {"\n  --max-connections N             connections open at once (default: 10000)\n",
        "\n  --allow CIDR                    accept only clients in these networks; repeatable "
        "(default: every\n                                  client)\n",
        "\n  --help                          show this text (also -h)\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\nin\n" << help;
  }
  // A list given replaces its default, from the command line as from a file.
  const Config given = ParseCommandLine({"--listen", "[::1]:1", "--listen=127.0.0.1:2"});
  ASSERT_EQ(given.listen.size(), 2u);
  EXPECT_EQ(given.listen[0].host, "::1");
  EXPECT_EQ(given.listen[1].port, 2);
}

TEST(Settings, FileValuesYieldToTheCommandLineAndPathsFollowTheFile) {
  TemporaryDirectory dir;
  // Relative paths count from the directory of the settings file, not from the working directory:
  // lib/liba.so lands under etc, and ../web beside it with the ".." resolved. The "-" for the
  // access log is not a path and stays as it is.
  dir.Write("etc/host.conf", "# settings\n"
                             "listen = 127.0.0.1:9000\n"
                             "listen = [::1]:9001\n"
                             "threads = 4\n"
                             "request-timeout = 2.5\n"
                             "extension = /a.dll=lib/liba.so\n"
                             "document-root = ../web\n"
                             "access-log = -\n");
  const Config config = ParseCommandLine(
      {"--config", (dir.Path() / "etc/host.conf").string(), "--threads=9", "--realm", "Plant"});
  ASSERT_EQ(config.listen.size(), 2u);
  EXPECT_EQ(config.listen[1].host, "::1");
  EXPECT_EQ(config.listen[1].port, 9001);
  EXPECT_EQ(config.threads, 9u);
  EXPECT_EQ(config.realm, "Plant");
  EXPECT_EQ(config.requestTimeout, std::chrono::milliseconds(2500));
  ASSERT_EQ(config.extensions.size(), 1u);
  EXPECT_EQ(config.extensions[0].urlPath, "/a.dll");
  EXPECT_EQ(config.extensions[0].library, (dir.Path() / "etc/lib/liba.so").string());
  EXPECT_EQ(config.documentRoot, (dir.Path() / "web").string());
  EXPECT_EQ(config.accessLog, "-");

  // The command line wins even when its option stands before --config, and its list replaces the
  // file's two addresses instead of joining them.
  const Config overridden = ParseCommandLine(
      {"--listen", "127.0.0.1:7000", "--config", (dir.Path() / "etc/host.conf").string()});
  ASSERT_EQ(overridden.listen.size(), 1u);
  EXPECT_EQ(overridden.listen[0].port, 7000);
}

TEST(Settings, BadInputNamesTheProblem) {
  TemporaryDirectory dir;
  dir.Write("bad.conf", "threads = 4\nnonsense\n");
  // Each case pairs arguments with a piece of the expected message, so wording around it may
  // change while the option, the limit or the line number must stay.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--nope"}, "unknown option --nope"},
      {{"--threads"}, "needs a value"},
      {{"--threads", "0"}, "positive whole number"},
      {{"--listen", "127.0.0.1"}, "HOST:PORT"},
      {{"--listen", "127.0.0.1:70000"}, "bad port"},
      {{"--request-timeout", "soon"}, "seconds"},
      {{"--request-timeout", "0"}, "seconds between 0 and 86400, got '0'"},
      {{"--login-cache-ttl", "-1"},
       "login-cache-ttl: expected seconds between 0 and 86400 (0: off)"},
      {{"--login-cache-size", "0"}, "positive whole number"},
      {{"--extension", "a.dll=lib.so"}, "[/URL=]LIBRARY"},
      {{"--tls-cert", "c.pem"}, "go together"},
      {{"--body-memory", "1000", "--max-body-bytes", "1001"},
       "body-memory: 1000 is below --max-body-bytes (1001)"},
      {{"--realm", "a\"b"}, "realm"},
      {{"--help=yes"}, "takes no value"},
      {{"stray"}, "unexpected argument"},
      {{"--config", (dir.Path() / "bad.conf").string()}, "line 2"},
      {{"--config", (dir.Path() / "none.conf").string()}, "cannot read"},
  };
  // Zero is a valid value here and turns the cache's time off, whereas --request-timeout refuses
  // it in the table above.
  EXPECT_EQ(ParseCommandLine({"--login-cache-ttl", "0"}).loginCacheTtl,
            std::chrono::milliseconds(0));
  for (const auto& [arguments, message] : cases) {
    try {
      ParseCommandLine(arguments);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << arguments[0] << " was accepted";
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(AccessLogLine, UsesCommonLogFormatAndEscapesClientText) {
  const AccessRecord record{"127.0.0.1", "", "GET /a\"b\n HTTP/1.1", 200, 556};
  // The time is fixed at 0, and the checks skip what stands between the brackets, so they do not
  // depend on how the time is written.
  const std::string line = FormatCommonLogLine(record, 0);
  EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << line;
  // A quote would close the request field early and a line break would start a forged entry, so
  // both appear as \x escapes.
  EXPECT_NE(line.find("] \"GET /a\\x22b\\x0a HTTP/1.1\" 200 556"), std::string::npos) << line;
  const std::string empty = FormatCommonLogLine({"::1", "alice", "HEAD / HTTP/1.1", 404, 0}, 0);
  EXPECT_NE(empty.find("::1 - alice ["), std::string::npos);
  // A size of zero is written as "-", as is the missing user name in the first record.
  EXPECT_EQ(empty.substr(empty.size() - 6), " 404 -");
}

TEST(ErrorLogLine, EscapesOnlyWhatIsNotPrintable) {
  struct Case {
    std::string_view text;
    std::string unquoted;
    std::string quoted;
  };
  // PrintableText leaves quotes and backslashes alone, which keeps registry paths readable;
  // Printable escapes them too, for text placed between quotes. Both escape control characters,
  // DEL and each byte above ASCII, so one UTF-8 letter becomes two escapes.
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR",
       "HKEY_LOCAL_MACHINE\\x5cSOFTWARE\\x5cTrelvon\\x5cKVR"},
      {"say \"hi\" ~", "say \"hi\" ~", "say \\x22hi\\x22 ~"},
      {"line\nbreak\ttab\x1b[31m\x7f", "line\\x0abreak\\x09tab\\x1b[31m\\x7f",
       "line\\x0abreak\\x09tab\\x1b[31m\\x7f"},
      {"Halle \xc3\xbc", "Halle \\xc3\\xbc", "Halle \\xc3\\xbc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableText(c.text), c.unquoted);
    EXPECT_EQ(Printable(c.text), c.quoted);
  }

  // A device library's line, as it reaches the error log.
  TemporaryDirectory dir;
  const fs::path path = dir.Path() / "error.log";
  {
    ErrorLog log(path.string());
    HostMetrics metrics;
    // KvrHostLog is a plain C function with no argument for the log, so the log and metrics have
    // to be offered to it beforehand. They are locals of this block, so the hooks must be
    // withdrawn before it ends.
    OfferLibraryHooks(log, metrics);
    KvrHostLog(KVR_LOG_WARNING, "libKvrApi",
               "cannot read HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\nnext");
    WithdrawLibraryHooks();
  }
  // Read only after the block has closed the log, so the line is sure to be in the file.
  std::ifstream file(path);
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  // The search starts at the bracket that ends the time stamp. The message's own line break is
  // escaped, so one call stays one line, and the backslashes of the path are kept.
  EXPECT_NE(written.find("] libKvrApi warning: cannot read "
                         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\x0anext\n"),
            std::string::npos)
      << written;
}

} // namespace
TEST(ErrorLogStream, IsTheJournalOnlyWhenDeviceAndInodeMatch) {
  std::FILE* stream = std::tmpfile();
  std::FILE* other = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_NE(other, nullptr);
  struct stat status {};
  ASSERT_EQ(fstat(fileno(stream), &status), 0);
  // Builds the "device:inode" form that systemd puts into JOURNAL_STREAM, here for an ordinary
  // temporary file, so the test needs no journal.
  const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  EXPECT_TRUE(IsJournalStream(named.c_str(), fileno(stream)));
  // Both files are open at once and so have different inodes, though they normally share a device;
  // comparing the device alone would wrongly match here.
  EXPECT_FALSE(IsJournalStream(named.c_str(), fileno(other)));
  // Null stands for a variable that is not set. A device without an inode and text that is not
  // numbers count as no match, not as errors.
  EXPECT_FALSE(IsJournalStream(nullptr, fileno(stream)));
  EXPECT_FALSE(IsJournalStream(std::to_string(status.st_dev).c_str(), fileno(stream)));
  EXPECT_FALSE(IsJournalStream("journal", fileno(stream)));
  std::fclose(stream);
  std::fclose(other);
}

} // namespace kvr
