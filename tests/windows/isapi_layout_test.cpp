#include "tests/windows/isapi_layout.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// A web server built with the system's header hands the extension its control block; every
// field must sit where the extension, built with ours, reads it.
TEST(IsapiLayout, EqualsTheSystemHeader) {
  const auto ours = ProjectIsapiLayout();
  const auto system = SystemIsapiLayout();
  ASSERT_EQ(ours.size(), system.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i], system[i]);
  }
}

} // namespace
} // namespace kvr::test
