/*
 * Encodes directory entries into a header and pages, reads them back, and checks the exact bytes,
 * the limits and the refusals. A reader decodes the header first and passes it on with the joined
 * pages, whose length, entry count and checksum must agree with it. A test that alters a page
 * therefore has to renew length and checksum to reach the checks behind them. Encoding and header
 * decoding report failure by an empty optional, page decoding by an error text.
 */
#include "wire/object_directory.h"

#include "base/little_endian.h"

#include "tests/support/directory_entries.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using test::EntryOf;

// Pages need no separator between them, since each entry starts with its own length.
std::string Joined(const EncodedDirectory& directory) {
  std::string joined;
  for (const std::string& page : directory.pages) {
    joined += page;
  }
  return joined;
}

// A header that does not decode fails the test and gives an empty directory, so the optional is
// never dereferenced without a value.
DecodedDirectory RoundTrip(const EncodedDirectory& directory) {
  auto header = DecodeDirectoryHeader(directory.header);
  EXPECT_TRUE(header.has_value());
  return header ? DecodeDirectoryPages(*header, Joined(directory)) : DecodedDirectory{};
}

TEST(ObjectDirectory, EntriesReadBackAsTheyWereWritten) {
  DirectoryEntry status = EntryOf(0x1001, 1, "status.uptime", ValueType::U64, 8, false, "s");
  status.live = true;
  const std::vector<DirectoryEntry> entries{
      status,
      EntryOf(0x2001, 1, "control.setpoint", ValueType::F32, 4, true, "°C"),
      EntryOf(0x2003, 2, "calibration.curve", ValueType::Bytes, 16, true),
  };
  auto directory = EncodeDirectory(entries);
  ASSERT_TRUE(directory.has_value());
  ASSERT_EQ(directory->pages.size(), 1u);
  ASSERT_EQ(directory->header.size(), DirectoryHeaderSize);
  const auto* header = reinterpret_cast<const uint8_t*>(directory->header.data());
  // The header opens with two 16-bit numbers, layout version and page count, followed by two of 32
  // bits, the entry count and the byte length of the pages.
  EXPECT_EQ(LoadLe16(header), DirectoryLayoutVersion);
  EXPECT_EQ(LoadLe16(header + 2), 1u);
  EXPECT_EQ(LoadLe32(header + 4), 3u);
  EXPECT_EQ(LoadLe32(header + 8), directory->pages[0].size());
  // The first entry byte for byte: length, address, type, access, size, name, unit.
  const std::string first("\x1b\x00\x01\x10\x01\x03\x02\x08\x00\x00\x00\x0dstatus.uptime\x01s", 27);
  // The length counts its own two bytes: 2 + 3 + 1 + 1 + 4 + 1 + 13 + 1 + 1 = 27, or 0x1b. The
  // literal contains zero bytes, so its size had to be given.
  EXPECT_EQ(directory->pages[0].substr(0, first.size()), first);

  DecodedDirectory decoded = RoundTrip(*directory);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.entries, entries);
}

TEST(ObjectDirectory, PagesHoldWholeEntriesUpToTheirSize) {
  std::vector<DirectoryEntry> entries;
  for (int i = 0; i < 1500; ++i) {
    // The quotient goes into the index and the remainder into the subindex, which keeps addresses
    // distinct: 1499 becomes 0x2005 and 219. Together the entries take about 86000 bytes, too much
    // for one page.
    entries.push_back(EntryOf(static_cast<uint16_t>(0x2000 + i / 256), static_cast<uint8_t>(i),
                              "parameter.number." + std::to_string(i) + std::string(20, 'x'),
                              ValueType::U32, 4, true, "unit"));
  }
  auto directory = EncodeDirectory(entries);
  ASSERT_TRUE(directory.has_value());
  ASSERT_EQ(directory->pages.size(), 2u);
  for (const std::string& page : directory->pages) {
    EXPECT_LE(page.size(), MaxDirectoryPageSize);
  }
  // The first page is full: the entry that opens the second would not have fitted.
  const auto* second = reinterpret_cast<const uint8_t*>(directory->pages[1].data());
  EXPECT_GT(directory->pages[0].size() + LoadLe16(second), MaxDirectoryPageSize);
  EXPECT_EQ(RoundTrip(*directory).entries, entries);
}

TEST(ObjectDirectory, RefusesWhatTheLayoutCannotHold) {
  EXPECT_FALSE(EncodeDirectory({EntryOf(0x2000, 1, std::string(65, 'n'), ValueType::U8, 1, true)}));
  EXPECT_FALSE(
      EncodeDirectory({EntryOf(0x2000, 1, "a", ValueType::U8, 1, true, std::string(33, 'u'))}));
  // Entries of the longest name and unit: 254 pages hold about 152000 of them.
  std::vector<DirectoryEntry> entries(
      160000,
      EntryOf(0x2000, 1, std::string(64, 'n'), ValueType::U8, 1, true, std::string(32, 'u')));
  // Such an entry takes 12 + 64 + 1 + 32 = 109 bytes, so 160000 of them need about 17.4 million.
  EXPECT_FALSE(EncodeDirectory(entries));
}

TEST(ObjectDirectory, ReadersSkipFieldsOfALaterVersionOfTheLayout) {
  auto directory = EncodeDirectory({EntryOf(0x2000, 1, "a", ValueType::U8, 1, true),
                                    EntryOf(0x2000, 2, "b", ValueType::U8, 1, false)});
  ASSERT_TRUE(directory.has_value());
  std::string pages = directory->pages[0];
  // The first entry grows by two bytes of a field this reader does not know.
  pages.insert(14, "\x7f\x7f");
  // The low byte of the entry's length goes from 14 to 16, without a carry into the second byte.
  pages[0] = static_cast<char>(pages[0] + 2);
  DirectoryHeader header = *DecodeDirectoryHeader(directory->header);
  header.length += 2;
  header.checksum = DirectoryChecksum(pages);
  DecodedDirectory decoded = DecodeDirectoryPages(header, pages);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.entries.size(), 2u);
  // Finding "b" shows that the reader moved on by the stated length and not by the fields it
  // knows.
  EXPECT_EQ(decoded.entries[1].name, "b");
}

TEST(ObjectDirectory, DamagedPagesOrHeadersAreRefused) {
  auto directory = EncodeDirectory({EntryOf(0x2000, 1, "a", ValueType::U8, 1, true)});
  ASSERT_TRUE(directory.has_value());
  const DirectoryHeader header = *DecodeDirectoryHeader(directory->header);
  const std::string page = directory->pages[0];
  // Makes length and checksum fit the altered page, so that a refusal must come from the entry
  // itself.
  auto withChecksum = [](DirectoryHeader changed, const std::string& pages) {
    changed.length = static_cast<uint32_t>(pages.size());
    changed.checksum = DirectoryChecksum(pages);
    return DecodeDirectoryPages(changed, pages);
  };
  std::string flipped = page;
  // Byte 12 is the one letter of the name. The entry stays well formed, and only the checksum
  // gives the change away.
  flipped[12] = 'b';
  EXPECT_NE(DecodeDirectoryPages(header, flipped).error, "");
  EXPECT_NE(DecodeDirectoryPages(header, page.substr(1)).error, "");
  std::string unknownType = page;
  unknownType[5] = 12;
  EXPECT_NE(withChecksum(header, unknownType).error, "");
  std::string tooLong = page;
  tooLong[0] = static_cast<char>(page.size() + 1);
  EXPECT_NE(withChecksum(header, tooLong).error, "");
  std::string nameBeyondEntry = page;
  // Byte 11 is the name's length; 20 bytes from byte 12 would end far beyond this 14-byte entry.
  nameBeyondEntry[11] = 20;
  EXPECT_NE(withChecksum(header, nameBeyondEntry).error, "");
  DirectoryHeader moreEntries = header;
  moreEntries.entryCount = 2;
  EXPECT_NE(DecodeDirectoryPages(moreEntries, page).error, "");

  std::string laterLayout = directory->header;
  // Byte 0 is the low half of the layout version. Entries may grow within a version, but a header
  // with another version is refused outright.
  laterLayout[0] = 2;
  EXPECT_FALSE(DecodeDirectoryHeader(laterLayout));
  EXPECT_FALSE(DecodeDirectoryHeader(directory->header.substr(1)));
}

TEST(ObjectDirectory, NamesNeverReadAsAddressesOrAssignments) {
  for (const char* name : {"a", "control.setpoint", "x_1-b.C9", "Z"}) {
    EXPECT_TRUE(IsValidObjectName(name)) << name;
  }
  // A name has to start with a letter, and after it "=", ":", "/", spaces and letters outside
  // ASCII are refused.
  for (const char* name : {"", "1a", ".a", "a=b", "a:b", "a b", "a/b", "é"}) {
    EXPECT_FALSE(IsValidObjectName(name)) << name;
  }
  EXPECT_TRUE(IsValidObjectName(std::string(64, 'n')));
  EXPECT_FALSE(IsValidObjectName(std::string(65, 'n')));
}

} // namespace
} // namespace kvr
