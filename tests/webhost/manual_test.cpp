// The man page in docs/man and the settings page in docs/ say what the settings' table says:
// the page's OPTIONS section and the settings page's table are the ones the table makes, and
// the page's title carries the version of the build.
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

TEST(SettingsPage, ItsTableIsTheSettingsTable) {
  const std::string page = ReadWhole(KVR_SETTINGS_PAGE);
  ASSERT_FALSE(page.empty()) << KVR_SETTINGS_PAGE;
  const std::string begin = "<!-- the settings table: made from webhost/config.cpp -->\n";
  const std::string end = "<!-- end of the settings table -->\n";
  const auto start = page.find(begin);
  const auto stop = page.find(end);
  ASSERT_NE(start, std::string::npos) << "no \"" << begin << "\" line";
  ASSERT_NE(stop, std::string::npos) << "no \"" << end << "\" line";
  const std::string expected = SettingsTable();
  const auto from = start + begin.size();
  if (stop < from || page.compare(from, stop - from, expected) != 0) {
    const std::string corrected = page.substr(0, from) + expected + page.substr(stop);
    std::ofstream(KVR_SETTINGS_PAGE_CORRECTED, std::ios::binary) << corrected;
    ADD_FAILURE() << "the table of " << KVR_SETTINGS_PAGE
                  << " differs from the settings' table (webhost/config.cpp); the page made "
                     "from the table is "
                  << KVR_SETTINGS_PAGE_CORRECTED;
  }
}

} // namespace
} // namespace kvr
