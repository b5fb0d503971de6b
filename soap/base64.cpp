#include "soap/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvr {

namespace {

constexpr std::string_view AlphabetText =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr uint8_t Padding = 64;
// Marks a byte that is not in the alphabet; its top bit survives OR-ing with any valid value.
constexpr uint8_t Invalid = 0xFF;

// Value of every byte: its position in the alphabet, or Invalid.
constexpr std::array<uint8_t, 256> BuildDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(Invalid);
  for (size_t i = 0; i < AlphabetText.size(); ++i) {
    table[static_cast<uint8_t>(AlphabetText[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

// Two output characters for every 12-bit value, so one lookup serves half a group.
constexpr std::array<std::array<char, 2>, 4096> BuildPairTable() {
  std::array<std::array<char, 2>, 4096> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = {AlphabetText[i >> 6], AlphabetText[i & 0x3F]};
  }
  return table;
}

constexpr std::array<uint8_t, 256> DecodeTable = BuildDecodeTable();
constexpr std::array<std::array<char, 2>, 4096> PairTable = BuildPairTable();

bool HasInvalidCharacter(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    seen |= DecodeTable[bytes[i]];
  }
  return (seen & 0x80) != 0;
}

char* PutPair(char* out, uint32_t twelveBits) {
  const auto& pair = PairTable[twelveBits];
  out[0] = pair[0];
  out[1] = pair[1];
  return out + 2;
}

} // namespace

const std::string Base64Alphabet{AlphabetText};

std::string Base64Encode(ByteString bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  std::string text((size + 2) / 3 * 4, '\0');
  char* out = text.data();
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out = PutPair(PutPair(out, group >> 12), group & 0xFFF);
  }
  const size_t rest = size - i;
  if (rest > 0) {
    const uint32_t b0 = in[i];
    const uint32_t b1 = rest == 2 ? in[i + 1] : 0;
    out[0] = AlphabetText[b0 >> 2];
    out[1] = AlphabetText[(b0 & 0x03) << 4 | b1 >> 4];
    out[2] = rest == 2 ? AlphabetText[(b1 & 0x0F) << 2] : '=';
    out[3] = '=';
  }
  return text;
}

ByteString Base64Decode(std::string text) {
  if (HasInvalidCharacter(text)) {
    return {};
  }
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  // Decoding happens in place: every group of four characters becomes at most three bytes
  // written behind the characters already read.
  auto* out = reinterpret_cast<uint8_t*>(text.data());
  size_t written = 0;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const uint32_t v0 = DecodeTable[in[i]];
    const uint32_t v1 = DecodeTable[in[i + 1]];
    const uint32_t v2 = DecodeTable[in[i + 2]];
    const uint32_t v3 = DecodeTable[in[i + 3]];
    if (((v2 | v3) & Padding) != 0) {
      break;
    }
    // A "=" in the first two places has value 64, whose bits fall outside the byte.
    out[written] = static_cast<uint8_t>(v0 << 2 | (v1 >> 4 & 0x03));
    out[written + 1] = static_cast<uint8_t>(v1 << 4 | v2 >> 2);
    out[written + 2] = static_cast<uint8_t>(v2 << 6 | v3);
    written += 3;
  }
  const size_t rest = size - i;
  if (rest >= 2) {
    const uint32_t v1 = DecodeTable[in[i + 1]];
    out[written++] = static_cast<uint8_t>(DecodeTable[in[i]] << 2 | (v1 >> 4 & 0x03));
    const uint32_t v2 = rest >= 3 ? DecodeTable[in[i + 2]] : Padding;
    if (v2 != Padding) {
      out[written++] = static_cast<uint8_t>(v1 << 4 | v2 >> 2);
      const uint32_t v3 = rest >= 4 ? DecodeTable[in[i + 3]] : Padding;
      if (v3 != Padding) {
        out[written++] = static_cast<uint8_t>(v2 << 6 | v3);
      }
    }
  }
  text.resize(written);
  return text;
}

} // namespace kvr
