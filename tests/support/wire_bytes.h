// Sum-command bytes written out by hand, independent of the product's own layout helpers, so
// that a fault there cannot hide in the expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvr::wire_bytes {

inline std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// One 12-byte subcommand record.
inline std::string Record(uint32_t indexGroup, uint32_t indexOffset, uint32_t length) {
  return Le32(indexGroup) + Le32(indexOffset) + Le32(length);
}

// Lower-case hex digits of every byte, for readable expectations.
inline std::string HexOf(const std::string& bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text.push_back(Digits[byte >> 4]);
    text.push_back(Digits[byte & 0x0F]);
  }
  return text;
}

} // namespace kvr::wire_bytes
