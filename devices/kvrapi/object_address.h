// Where an object sits in the dictionary: the three parts the extension splits an index
// offset into.
#pragma once

#include <compare>
#include <cstdint>

namespace kvr {

struct ObjectAddress {
  uint16_t index = 0;
  uint8_t subIndex = 0;
  uint8_t flags = 0;

  auto operator<=>(const ObjectAddress&) const = default;
};

} // namespace kvr
