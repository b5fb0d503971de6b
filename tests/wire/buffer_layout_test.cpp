// The byte layouts of records, results and addresses.
#include "tests/support/wire_bytes.h"
#include "wire/buffer_layout.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kvr {
namespace {

using wire_bytes::Le32;
using wire_bytes::Record;

TEST(BufferLayout, RecordsAreReadLittleEndianBackToBack) {
  // The bytes within a number differ, so a wrong byte order would show. The five bytes after the
  // second record are ignored as long as only two are asked for.
  const std::string buffer =
      Record(0xF080, 0x01020304, 4) + Record(0xA1B2C3D4, 0xFFFF0000, 0x100000) + "extra";
  const auto records = ReadSubcommandRecords(buffer, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].indexGroup, 0xF080u);
  EXPECT_EQ(records[0].indexOffset, 0x01020304u);
  EXPECT_EQ(records[0].length, 4u);
  EXPECT_EQ(records[1].indexGroup, 0xA1B2C3D4u);
  EXPECT_EQ(records[1].indexOffset, 0xFFFF0000u);
  EXPECT_EQ(records[1].length, 0x100000u);
  EXPECT_THROW(ReadSubcommandRecords(buffer, 3), std::out_of_range);
  // Two bytes from the last position run one past the end, while an empty range starting exactly
  // at the end is still allowed.
  EXPECT_THROW(CheckedBytes(buffer, buffer.size() - 1, 2), std::out_of_range);
  EXPECT_NO_THROW(CheckedBytes(buffer, buffer.size(), 0));
}

TEST(BufferLayout, WriteBlocksFollowTheRecordsInTheirOrder) {
  // The middle record's length of zero takes nothing from the data, so the third block starts
  // right after "ab".
  const std::string records = Record(0xF081, 1, 2) + Record(0xF081, 2, 0) + Record(0xF081, 3, 3);
  // The blocks are views into the buffer, which outlives them.
  const std::string buffer = records + "abXYZ" + "surplus";
  const auto writes = ReadSubcommandWrites(buffer, 3);
  ASSERT_TRUE(writes.has_value());
  ASSERT_EQ(writes->size(), 3u);
  EXPECT_EQ((*writes)[0].data, "ab");
  EXPECT_EQ((*writes)[1].data, "");
  EXPECT_EQ((*writes)[2].record.indexOffset, 3u);
  EXPECT_EQ((*writes)[2].data, "XYZ");
  // The last block one byte short, and a length that would wrap a 32-bit sum.
  EXPECT_FALSE(ReadSubcommandWrites(records + "abXY", 3).has_value());
  EXPECT_FALSE(ReadSubcommandWrites(Record(0xF081, 1, 0xFFFFFFFF) + "ab", 1).has_value());
  // Missing records throw, whereas missing block data gives an empty optional; callers have to
  // handle both.
  EXPECT_THROW(ReadSubcommandWrites(records, 4), std::out_of_range);
}

TEST(BufferLayout, IndexOffsetSplitsIntoHighWordLowByteSecondByte) {
  // Buffer order b0 b1 b2 b3 = 11 22 33 44.
  const LocalObjectAddress address = SplitIndexOffset(0x44332211);
  EXPECT_EQ(address.index, 0x4433);
  EXPECT_EQ(address.subIndex, 0x11);
  EXPECT_EQ(address.flags, 0x22);
}

TEST(BufferLayout, ResultsAreWrittenLittleEndian) {
  ByteString buffer;
  // Both calls append to what the buffer already holds, so the eight bytes of the read result stay
  // in front of the word's four.
  AppendSubcommandReadResult(buffer, {0xECA60102, 0x0A0B0C0D});
  AppendResultWord(buffer, 0x01020304);
  EXPECT_EQ(buffer, Le32(0xECA60102) + Le32(0x0A0B0C0D) + Le32(0x01020304));
}

} // namespace
} // namespace kvr
