#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Each value placed where it lands in the 24 bits of a group; "=" and foreign characters
// carry the Special bit instead, which sends their group down the careful path.
constexpr uint32_t Special = 1u << 31;

constexpr std::array<uint32_t, 256> BuildPlacedTable(int shift) {
  std::array<uint32_t, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) {
    table[c] = DecodeTable[c] < Padding ? uint32_t{DecodeTable[c]} << shift : Special;
  }
  return table;
}

constexpr std::array<uint32_t, 256> Placed0 = BuildPlacedTable(18);
constexpr std::array<uint32_t, 256> Placed1 = BuildPlacedTable(12);
constexpr std::array<uint32_t, 256> Placed2 = BuildPlacedTable(6);
constexpr std::array<uint32_t, 256> Placed3 = BuildPlacedTable(0);

bool HasInvalidCharacter(const uint8_t* begin, const uint8_t* end) {
  uint8_t seen = 0;
  for (const uint8_t* at = begin; at != end; ++at) {
    seen |= DecodeTable[*at];
  }
  return (seen & 0x80) != 0;
}

// Four characters of a full group from two lookups.
char* PutGroup(char* out, uint32_t group) {
  const std::array<char, 2> high = PairTable[group >> 12];
  const std::array<char, 2> low = PairTable[group & 0xFFF];
  std::memcpy(out, high.data(), 2);
  std::memcpy(out + 2, low.data(), 2);
  return out + 4;
}

// "=" in the first two places has value 64, whose bits fall outside the byte.
uint8_t FirstByte(uint32_t v0, uint32_t v1) {
  return static_cast<uint8_t>(v0 << 2 | (v1 >> 4 & 0x03));
}
uint8_t SecondByte(uint32_t v1, uint32_t v2) {
  return static_cast<uint8_t>(v1 << 4 | v2 >> 2);
}
uint8_t ThirdByte(uint32_t v2, uint32_t v3) {
  return static_cast<uint8_t>(v2 << 6 | v3);
}

// Decodes a group of two to four valid characters; returns whether a "=" ended decoding.
bool DecodeGroup(const uint8_t* in, size_t length, uint8_t* out, size_t& written) {
  const uint32_t v0 = DecodeTable[in[0]];
  const uint32_t v1 = DecodeTable[in[1]];
  out[written++] = FirstByte(v0, v1);
  if (length < 3) {
    return false;
  }
  const uint32_t v2 = DecodeTable[in[2]];
  if (v2 == Padding) {
    return true;
  }
  out[written++] = SecondByte(v1, v2);
  if (length < 4) {
    return false;
  }
  const uint32_t v3 = DecodeTable[in[3]];
  if (v3 == Padding) {
    return true;
  }
  out[written++] = ThirdByte(v2, v3);
  return false;
}

} // namespace

const std::string Base64Alphabet{AlphabetText};

std::string Base64Encode(ByteString bytes) {
  std::string text;
  AppendBase64(text, bytes);
  return text;
}

void AppendBase64(std::string& text, std::string_view bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  const size_t start = text.size();
  text.resize(start + (size + 2) / 3 * 4);
  char* out = text.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out = PutGroup(out, group);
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
}

ByteString Base64Decode(std::string text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = in + text.size();
  // Decoding happens in place: each group's bytes land behind the characters already read.
  auto* out = reinterpret_cast<uint8_t*>(text.data());
  size_t written = 0;
  while (true) {
    for (; end - in >= 4; in += 4) {
      const uint32_t group = Placed0[in[0]] | Placed1[in[1]] | Placed2[in[2]] | Placed3[in[3]];
      if ((group & Special) != 0) {
        break;
      }
      out[written] = static_cast<uint8_t>(group >> 16);
      out[written + 1] = static_cast<uint8_t>(group >> 8);
      out[written + 2] = static_cast<uint8_t>(group);
      written += 3;
    }
    const size_t length = std::min<size_t>(end - in, 4);
    if (HasInvalidCharacter(in, in + length)) {
      return {};
    }
    if (length < 2) {
      break;
    }
    if (DecodeGroup(in, length, out, written)) {
      // Whatever follows the "=" is ignored, unless it is foreign.
      if (HasInvalidCharacter(in + length, end)) {
        return {};
      }
      break;
    }
    in += length;
  }
  text.resize(written);
  return text;
}

std::optional<ByteString> Base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  const size_t padding = text.size() - (text.find_last_not_of('=') + 1);
  const auto data = text.substr(0, text.size() - padding);
  if (padding > 2 ||
      HasInvalidCharacter(reinterpret_cast<const uint8_t*>(data.data()),
                          reinterpret_cast<const uint8_t*>(data.data()) + data.size()) ||
      data.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  return Base64Decode(std::string(text));
}

} // namespace kvr
