#include "devices/kvrapi/file_stamp.h"
#include "tests/devices/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace kvr {
namespace {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point ChangedAt(const FileStamp& stamp) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamp.changedNs)));
}

TEST(FileStamp, EveryKindOfChangeGivesAnotherStamp) {
  TempDirectory directory;
  const std::string path = directory.Write("settings.reg", "one");
  const FileStamp first = TakeFileStamp(path);
  ASSERT_TRUE(first.exists);
  EXPECT_EQ(TakeFileStamp(path), first);

  directory.Write("settings.reg", "three");
  const FileStamp longer = TakeFileStamp(path);
  EXPECT_NE(longer, first);

  // A file of the same size renamed into place is another file.
  directory.Write("next.reg", "THREE");
  std::filesystem::rename(directory.File("next.reg"), path);
  const FileStamp replaced = TakeFileStamp(path);
  EXPECT_EQ(replaced.size, longer.size);
  EXPECT_NE(replaced, longer);

  ASSERT_EQ(std::remove(path.c_str()), 0);
  const FileStamp missing = TakeFileStamp(path);
  EXPECT_FALSE(missing.exists);
  EXPECT_NE(missing, replaced);
  EXPECT_EQ(TakeFileStamp(path), missing);
  EXPECT_NE(TakeFileStamp(directory.File("other.reg")), missing);
}

TEST(FileStamp, VouchesForItsFileOnlyOnceItsLastChangeIsSecondsOld) {
  TempDirectory directory;
  const FileStamp stamp = TakeFileStamp(directory.Write("settings.reg", "x"));
  const auto changed = ChangedAt(stamp);
  EXPECT_FALSE(IsSettled(stamp, changed));
  EXPECT_FALSE(IsSettled(stamp, changed + 1s));
  EXPECT_TRUE(IsSettled(stamp, changed + 5s));
  // Nothing can change a missing file without making it present.
  EXPECT_TRUE(IsSettled(TakeFileStamp(directory.File("absent.reg")), changed));
  EXPECT_TRUE(IsSettled(TakeFileStamp(""), changed));
}

} // namespace
} // namespace kvr
