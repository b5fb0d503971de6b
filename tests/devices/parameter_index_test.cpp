#include "devices/kvrapi/parameter_index.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(ParameterIndex, FindsEveryDeclaredAddressAndNothingElse) {
  ParameterIndex index;
  // Declared out of order and across indices, as a table may list them.
  index.Add({0x2001, 0x05, 0}, 0);
  index.Add({0x2000, 0xFF, 0}, 1);
  index.Add({0x5FFF, 0x00, 0}, 2);
  index.Add({0x2000, 0x01, 0}, 3);
  index.Add({0x3000, 0x80, 0}, 4);

  struct Case {
    ObjectAddress address;
    std::optional<uint32_t> slot;
  };
  const Case cases[] = {
      {{0x2001, 0x05, 0}, 0},
      {{0x2000, 0xFF, 0}, 1},
      {{0x5FFF, 0x00, 0}, 2},
      {{0x2000, 0x01, 0}, 3},
      {{0x3000, 0x80, 0}, 4},
      {{0x2000, 0x02, 0}, std::nullopt},
      {{0x2002, 0x05, 0}, std::nullopt},
      {{0x1FFF, 0x01, 0}, std::nullopt},
      {{0x2000, 0x01, 1}, std::nullopt},
      {{0x6000, 0x00, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.Find(c.address), c.slot)
        << std::hex << c.address.index << ":" << int{c.address.subIndex} << ":"
        << int{c.address.flags};
  }
}

} // namespace
} // namespace kvr
