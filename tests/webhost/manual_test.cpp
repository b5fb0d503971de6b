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

// Fails unless page[from, to) is what the settings' table makes; then writes the page as it
// should be to corrected, to compare or to copy over the one in the tree.
void ExpectMadeFromTheTable(const std::string& page, const char* path, std::size_t from,
                            std::size_t to, const std::string& expected, const char* corrected) {
  if (to < from || page.compare(from, to - from, expected) != 0) {
    std::ofstream(corrected, std::ios::binary) << page.substr(0, from) + expected + page.substr(to);
    ADD_FAILURE() << "the settings in " << path
                  << " differ from the settings' table (webhost/config.cpp); the page made "
                     "from the table is "
                  << corrected;
  }
}

TEST(ManualPage, OptionsAreTheSettingsTable) {
  const std::string page = ReadWhole(KVR_WEBHOST_MANUAL);
  ASSERT_FALSE(page.empty()) << KVR_WEBHOST_MANUAL;
  const auto start = page.find(".SH OPTIONS\n");
  ASSERT_NE(start, std::string::npos);
  const auto end = page.find("\n.SH ", start) + 1;
  ExpectMadeFromTheTable(page, KVR_WEBHOST_MANUAL, start, end, ManualOptions(),
                         KVR_WEBHOST_MANUAL_CORRECTED);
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
  ExpectMadeFromTheTable(page, KVR_SETTINGS_PAGE, start + begin.size(), stop, SettingsTable(),
                         KVR_SETTINGS_PAGE_CORRECTED);
}

} // namespace
} // namespace kvr
