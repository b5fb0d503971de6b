// The logins remembered after their check: lifetime, bound, the password file's versions.
#include "webhost/login_cache.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using namespace std::chrono_literals;

const Grant Reads{Role::Read, {}};
const Grant Writes{Role::Write, "2001:*"};
const LoginCache::Clock::time_point Start = LoginCache::Clock::now();

TEST(LoginCache, ALoginHoldsForItsLifetimeFromItsCheckAndWithItsOwnPasswordOnly) {
  LoginCache cache({.entries = 4, .lifetime = 300s});
  cache.Remember("alice", "pw", Writes, 1, Start);
  cache.Remember("bob", "other", Reads, 1, Start + 10s);
  EXPECT_EQ(cache.Find("alice", "pw", 1, Start + 299s), Writes);
  EXPECT_EQ(cache.Find("bob", "other", 1, Start + 309s), Reads);
  for (const auto& [user, password] : {std::pair{"alice", "pW"},
                                       {"alice", "pw "},
                                       {"alice", ""},
                                       {"alicE", "pw"},
                                       {"bob", "pw"},
                                       {"carol", "pw"}}) {
    EXPECT_EQ(cache.Find(user, password, 1, Start + 1s), std::nullopt) << user << ":" << password;
  }
  // Used or not, an entry ends with its lifetime, and goes then.
  EXPECT_EQ(cache.Find("alice", "pw", 1, Start + 300s), std::nullopt);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Find("bob", "other", 1, Start + 310s), std::nullopt);
  EXPECT_EQ(cache.Size(), 0u);
  // Checked again, a login holds anew, with the grant of its last check.
  cache.Remember("alice", "pw", Reads, 1, Start + 400s);
  EXPECT_EQ(cache.Find("alice", "pw", 1, Start + 699s), Reads);
}

TEST(LoginCache, WhenFullTheLeastRecentlyUsedGoes) {
  LoginCache cache({.entries = 3, .lifetime = 300s});
  for (const char* user : {"a", "b", "c"}) {
    cache.Remember(user, "pw", Reads, 1, Start);
  }
  ASSERT_TRUE(cache.Find("a", "pw", 1, Start + 1s));
  cache.Remember("c", "pw", Writes, 1, Start + 2s); // again: no room taken
  cache.Remember("d", "pw", Reads, 1, Start + 3s);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Find("b", "pw", 1, Start + 4s), std::nullopt);
  EXPECT_EQ(cache.Find("a", "pw", 1, Start + 4s), Reads);
  EXPECT_EQ(cache.Find("c", "pw", 1, Start + 4s), Writes);
  EXPECT_EQ(cache.Find("d", "pw", 1, Start + 4s), Reads);
}

TEST(LoginCache, ANewVersionOfThePasswordFileDropsEveryLogin) {
  LoginCache cache({.entries = 4, .lifetime = 300s});
  cache.Remember("alice", "pw", Writes, 1, Start);
  EXPECT_EQ(cache.Find("alice", "pw", 2, Start), std::nullopt);
  EXPECT_EQ(cache.Size(), 0u);
  // A check that read the file before it changed is not remembered.
  cache.Remember("bob", "pw", Writes, 1, Start);
  EXPECT_EQ(cache.Find("bob", "pw", 2, Start), std::nullopt);
  cache.Remember("bob", "pw", Reads, 2, Start);
  EXPECT_EQ(cache.Find("bob", "pw", 2, Start), Reads);
  // Nor is one found under an older version.
  EXPECT_EQ(cache.Find("bob", "pw", 1, Start), std::nullopt);
}

TEST(LoginCache, ALifetimeOfZeroRemembersNothing) {
  LoginCache cache({.entries = 4, .lifetime = 0s});
  EXPECT_FALSE(cache.Enabled());
  cache.Remember("alice", "pw", Writes, 1, Start);
  EXPECT_EQ(cache.Find("alice", "pw", 1, Start), std::nullopt);
  EXPECT_EQ(cache.Size(), 0u);
}

} // namespace
} // namespace kvr
