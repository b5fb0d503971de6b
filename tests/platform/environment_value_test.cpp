#include "platform/linux/environment_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kvr {
namespace {

std::string Text(const char* value) {
  return value == nullptr ? "(unset)" : value;
}

// Every way the environment changes shows at the next look, also changes to the slots
// around the variable's entry.
TEST(EnvironmentValue, EveryChangeShowsAtTheNextLook) {
  unsetenv("KVR_TEST_WATCHED");
  EnvironmentValue watched("KVR_TEST_WATCHED");
  EXPECT_EQ(Text(watched.Get()), "(unset)");
  setenv("KVR_TEST_WATCHED", "one", 1);
  EXPECT_EQ(Text(watched.Get()), "one");
  EXPECT_EQ(Text(watched.Get()), "one");
  setenv("KVR_TEST_WATCHED", "two", 1);
  EXPECT_EQ(Text(watched.Get()), "two");
  // The earlier text again, which the C library may hand back as the very same entry.
  setenv("KVR_TEST_WATCHED", "one", 1);
  EXPECT_EQ(Text(watched.Get()), "one");
  // Variables added after it and removed before it move the table and the slots.
  for (int i = 0; i < 40; ++i) {
    setenv(("KVR_TEST_OTHER_" + std::to_string(i)).c_str(), "x", 1);
  }
  EXPECT_EQ(Text(watched.Get()), "one");
  setenv("KVR_TEST_WATCHED", "three", 1);
  EXPECT_EQ(Text(watched.Get()), "three");
  for (int i = 0; i < 40; ++i) {
    unsetenv(("KVR_TEST_OTHER_" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(Text(watched.Get()), "three");
  unsetenv("KVR_TEST_WATCHED");
  EXPECT_EQ(Text(watched.Get()), "(unset)");
  setenv("KVR_TEST_WATCHED", "four", 1);
  EXPECT_EQ(Text(watched.Get()), "four");
  // A name that only begins like it is another variable.
  unsetenv("KVR_TEST_WATCHED");
  setenv("KVR_TEST_WATCHED_LONGER", "five", 1);
  EXPECT_EQ(Text(watched.Get()), "(unset)");
  unsetenv("KVR_TEST_WATCHED_LONGER");
}

} // namespace
} // namespace kvr
