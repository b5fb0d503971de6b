// The objects a role may write: how their patterns read, print and match.
#include "wire/object_pattern.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(ObjectPatterns, ReadWholeIndexesAndSingleObjects) {
  const auto patterns = ParseObjectPatterns("2001:*,2002:1,5fff:FF");
  ASSERT_TRUE(patterns.has_value());
  EXPECT_EQ(*patterns,
            (std::vector<ObjectPattern>{{0x2001, std::nullopt}, {0x2002, 0x01}, {0x5FFF, 0xFF}}));
  EXPECT_EQ(ObjectPatternsText(*patterns), "2001:*,2002:01,5FFF:FF");
  for (const char* bad : {"", "2001", "2001:", ":01", "2001:*,", ",2001:*", "10000:01", "2001:100",
                          "2001:0x1", "2001:-1", "20 01:01", "*:01", "2001:**"}) {
    EXPECT_FALSE(ParseObjectPatterns(bad).has_value()) << bad;
  }
}

TEST(ObjectPatterns, TakeTheirObjectsOnlyAtFlagsZero) {
  const auto patterns = *ParseObjectPatterns("2001:*,2002:01");
  EXPECT_TRUE(PatternsTake(patterns, 0x20010000));
  EXPECT_TRUE(PatternsTake(patterns, 0x200100FF));
  EXPECT_TRUE(PatternsTake(patterns, 0x20020001));
  EXPECT_FALSE(PatternsTake(patterns, 0x20020002));
  EXPECT_FALSE(PatternsTake(patterns, 0x20030001));
  EXPECT_FALSE(PatternsTake(patterns, 0x20010101)) << "flags other than 0";
}

} // namespace
} // namespace kvr
