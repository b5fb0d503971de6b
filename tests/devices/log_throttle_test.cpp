// A dead peer fails every request; its log lines are held to one per interval and kind.
#include "devices/host_report.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, OneLinePerKindAndIntervalThenTheCountHeldBack) {
  LogThrottle throttle(60s);
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(throttle.Pass("b timeout", "first", start), "first");
  EXPECT_EQ(throttle.Pass("b timeout", "again", start + 1s), "");
  EXPECT_EQ(throttle.Pass("b timeout", "again", start + 59s), "");
  // Another kind is not held back by the first.
  EXPECT_EQ(throttle.Pass("c timeout", "other", start + 2s), "other");
  EXPECT_EQ(throttle.Pass("b timeout", "later", start + 60s), "later (2 more like it held back)");
  EXPECT_EQ(throttle.Pass("b timeout", "quiet", start + 200s), "quiet");
}

} // namespace
} // namespace kvr
