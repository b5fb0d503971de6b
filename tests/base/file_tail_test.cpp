// The last lines of a file, read backwards: across chunk borders, with a line still on its way,
// a filter, and a bound on how far back to look.
#include "base/file_tail.h"
#include "tests/doubles/test_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

using Lines = std::vector<std::string>;

const auto All = [](std::string_view) { return true; };

class FileTail : public testing::Test {
protected:
  std::string Write(const std::string& text) const {
    return directory_.Write("log", text).string();
  }
  doubles::TemporaryDirectory directory_;
};

TEST_F(FileTail, GivesTheLastLinesNewestLast) {
  const std::string path = Write("one\ntwo\n\nthree\nfour\n");
  EXPECT_EQ(ReadLastLines(path, 2, All, 1 << 20), (Lines{"three", "four"}));
  EXPECT_EQ(ReadLastLines(path, 10, All, 1 << 20), (Lines{"one", "two", "three", "four"}));
  EXPECT_EQ(ReadLastLines(path, 0, All, 1 << 20), Lines{});
  // A line without its end is still being written.
  EXPECT_EQ(ReadLastLines(Write("one\ntwo\nthr"), 5, All, 1 << 20), (Lines{"one", "two"}));
  EXPECT_EQ(ReadLastLines(Write("only"), 5, All, 1 << 20), Lines{});
  EXPECT_EQ(ReadLastLines(Write(""), 5, All, 1 << 20), Lines{});
  EXPECT_FALSE(ReadLastLines((directory_.Path() / "none").string(), 5, All, 1 << 20));
}

TEST_F(FileTail, ReadsAcrossChunksFiltersAndStopsAtItsBound) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "line " + std::to_string(i) + (i % 7 == 0 ? " seven" : "") + "\n";
  }
  const std::string path = Write(text);
  const auto sevens = ReadLastLines(
      path, 3, [](std::string_view line) { return line.ends_with("seven"); }, 1 << 20);
  EXPECT_EQ(sevens, (Lines{"line 19985 seven", "line 19992 seven", "line 19999 seven"}));
  const auto first = ReadLastLines(path, 20000, All, 1 << 20);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 20000u);
  EXPECT_EQ(first->front(), "line 0 seven");
  EXPECT_EQ(first->back(), "line 19999 seven");
  // Within the last 30 bytes only whole lines count: a line cut by the bound is left out.
  EXPECT_EQ(ReadLastLines(path, 100, All, 30), (Lines{"line 19998", "line 19999 seven"}));
}

} // namespace
} // namespace kvr
