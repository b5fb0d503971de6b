// The local device's file calls on Windows, against the real file system.
#include "devices/kvrapi/device_files.h"
#include "tests/doubles/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace kvr {
namespace {

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NativeDeviceFiles : public testing::Test {
protected:
  const DeviceFiles& files_ = kvr::NativeDeviceFiles();
  doubles::TemporaryDirectory directory_;
  std::string store_ = (directory_.Path() / "device.store").string();
};

// Windows refuses to rename onto an existing file; the replacement must still succeed, and
// leave nothing of its own behind.
TEST_F(NativeDeviceFiles, ReplacesAMissingAndAnExistingFile) {
  ASSERT_TRUE(files_.ReplaceDurably(store_, "first"));
  EXPECT_EQ(Contents(store_), "first");
  ASSERT_TRUE(files_.ReplaceDurably(store_, "second, longer"));
  EXPECT_EQ(Contents(store_), "second, longer");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The store's log is written over its own bytes, and a profile taking the store over opens it
// while its predecessor may still hold it.
TEST_F(NativeDeviceFiles, WritesInPlaceOnlyInAnExistingFile) {
  EXPECT_EQ(files_.OpenInPlace(store_), NoFile);
  EXPECT_FALSE(std::filesystem::exists(store_));
  ASSERT_TRUE(files_.ReplaceDurably(store_, "head-0000-tail"));
  const FileHandle first = files_.OpenInPlace(store_);
  ASSERT_NE(first, NoFile);
  const FileHandle second = files_.OpenInPlace(store_);
  ASSERT_NE(second, NoFile);
  ASSERT_TRUE(files_.WriteDurably(first, 5, "1111"));
  ASSERT_TRUE(files_.WriteDurably(second, 0, "HEAD"));
  files_.CloseFile(first);
  files_.CloseFile(second);
  EXPECT_EQ(Contents(store_), "HEAD-1111-tail");
}

TEST_F(NativeDeviceFiles, StampsTellVersionsApartAndCountFrom1970) {
  EXPECT_FALSE(files_.TakeStamp(store_).exists);
  ASSERT_TRUE(files_.ReplaceDurably(store_, "first"));
  const FileStamp first = files_.TakeStamp(store_);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 5);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LT(std::abs(first.changedNs - now),
            std::chrono::nanoseconds(std::chrono::hours(1)).count());
  EXPECT_FALSE(IsSettled(first, std::chrono::system_clock::now()));
  EXPECT_TRUE(IsSettled(first, std::chrono::system_clock::now() + std::chrono::seconds(10)));

  ASSERT_TRUE(files_.ReplaceDurably(store_, "other"));
  EXPECT_NE(files_.TakeStamp(store_), first);
}

} // namespace
} // namespace kvr
