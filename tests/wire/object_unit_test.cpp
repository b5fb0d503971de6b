// How numbers show in their units: the case table that the console's test reads too.
#include "wire/object_unit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kvr {
namespace {

TEST(ObjectUnit, ShowsEveryCaseOfTheSharedTable) {
  std::ifstream table(KVR_UNIT_CASES);
  ASSERT_TRUE(table) << KVR_UNIT_CASES;
  size_t cases = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    const std::string number = line.substr(0, first);
    const std::string unit = line.substr(first + 1, second - first - 1);
    EXPECT_EQ(ShowInUnit(number, unit), line.substr(second + 1))
        << number << " in '" << unit << "'";
    ++cases;
  }
  EXPECT_GT(cases, 10u);
}

TEST(ObjectUnit, TextThatIsNoNumberStaysAsItIs) {
  EXPECT_EQ(ShowInUnit("n/a", "1/100"), "n/a");
  EXPECT_EQ(ShowInUnit("n/a", "KiB"), "n/a KiB");
  EXPECT_EQ(ShowInUnit("1e300", "1/100"), "1e300");
}

} // namespace
} // namespace kvr
