// The man page in docs/man says what the settings' table says: its OPTIONS section is the one
// the table makes, and its title carries the version of the build.
#include "base/software_version.h"
#include "webhost/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kvr {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ManualPage, OptionsAreTheSettingsTable) {
  const std::string page = ReadWhole(KVR_WEBHOST_MANUAL);
  ASSERT_FALSE(page.empty()) << KVR_WEBHOST_MANUAL;
  const auto start = page.find(".SH OPTIONS\n");
  ASSERT_NE(start, std::string::npos);
  const auto end = page.find("\n.SH ", start) + 1;
  const std::string expected = ManualOptions();
  if (page.compare(start, end - start, expected) != 0) {
    // The page as it should be, to compare or to copy over the one in docs/man.
    const std::string corrected = page.substr(0, start) + expected + page.substr(end);
    std::ofstream(KVR_WEBHOST_MANUAL_CORRECTED, std::ios::binary) << corrected;
    ADD_FAILURE() << "the OPTIONS section of " << KVR_WEBHOST_MANUAL
                  << " differs from the settings' table (webhost/config.cpp); the page made "
                     "from the table is "
                  << KVR_WEBHOST_MANUAL_CORRECTED;
  }
  EXPECT_NE(page.find("\"KVRWebService " KVR_SOFTWARE_VERSION "\""), std::string::npos)
      << "the title line names another version than " KVR_SOFTWARE_VERSION;
}

} // namespace
} // namespace kvr
