#include "devices/kvrapi/crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace kvr {
namespace {

// The published check values of CRC-32C (RFC 3720, B.4), through both ways of computing it.
TEST(Crc32c, GivesThePublishedCheckValues) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000},
      {"123456789", 0xE3069283},
      {std::string(32, '\0'), 0x8A9136AA},
      {std::string(32, '\xFF'), 0x62A8AB43},
  };
  std::string ascending;
  std::string descending;
  for (int i = 0; i < 32; ++i) {
    ascending.push_back(static_cast<char>(i));
    descending.push_back(static_cast<char>(31 - i));
  }
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3], Case{ascending, 0x46DD794E},
                        Case{descending, 0x113FDB5C}}) {
    EXPECT_EQ(Crc32c(c.bytes), c.crc) << c.bytes.size() << " bytes";
    EXPECT_EQ(Crc32cByTable(c.bytes), c.crc) << c.bytes.size() << " bytes";
  }
}

// Every length and start a record can have: the eight-byte steps and the bytes after them.
TEST(Crc32c, TheInstructionAgreesWithTheTableAtEveryLengthAndStart) {
  std::mt19937 random(7);
  std::string bytes(5000, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  const std::string_view all(bytes);
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length = 0; length <= 80; ++length) {
      const std::string_view part = all.substr(start, length);
      ASSERT_EQ(Crc32c(part), Crc32cByTable(part)) << start << " " << length;
    }
  }
  EXPECT_EQ(Crc32c(all.substr(3)), Crc32cByTable(all.substr(3)));
}

} // namespace
} // namespace kvr
