/*
 * Parses comma-joined object patterns, writes them back as text and matches index offsets against
 * them. Parsing is all or nothing: ParseObjectPatterns cuts the text at commas, ParsePattern
 * splits each piece at its colon, and a single bad piece discards the whole list.
 */
#include "wire/object_pattern.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kvr {

namespace {

template <typename Unsigned> std::optional<Unsigned> HexNumber(std::string_view text) {
  Unsigned value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is no hex digit, so the end test refuses trailing
  // text, and it takes no "0x". The size limit allows four digits for an index and two for a
  // subIndex: "1" is accepted as 0001, "00001" is refused.
  if (text.empty() || text.size() > 2 * sizeof(Unsigned) || error != std::errc{} ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<ObjectPattern> ParsePattern(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto index = HexNumber<uint16_t>(text.substr(0, colon));
  const std::string_view sub = text.substr(colon + 1);
  if (!index) {
    return std::nullopt;
  }
  if (sub == "*") {
    return ObjectPattern{*index, std::nullopt};
  }
  const auto subIndex = HexNumber<uint8_t>(sub);
  return subIndex ? std::optional(ObjectPattern{*index, *subIndex}) : std::nullopt;
}

} // namespace

std::optional<std::vector<ObjectPattern>> ParseObjectPatterns(std::string_view text) {
  std::vector<ObjectPattern> patterns;
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma, substr takes the whole rest. An empty piece has no colon and fails, so an
    // empty text and a trailing comma are both refused.
    const auto pattern = ParsePattern(text.substr(0, comma));
    if (!pattern) {
      return std::nullopt;
    }
    patterns.push_back(*pattern);
    if (comma == std::string_view::npos) {
      return patterns;
    }
    text.remove_prefix(comma + 1);
  }
}

std::string ObjectPatternsText(const std::vector<ObjectPattern>& patterns) {
  std::string text;
  for (const ObjectPattern& pattern : patterns) {
    char piece[16];
    if (pattern.subIndex) {
      std::snprintf(piece, sizeof piece, "%04X:%02X", pattern.index, *pattern.subIndex);
    } else {
      std::snprintf(piece, sizeof piece, "%04X:*", pattern.index);
    }
    text += text.empty() ? "" : ",";
    text += piece;
  }
  return text;
}

bool PatternsTake(const std::vector<ObjectPattern>& patterns, uint32_t indexOffset) {
  const auto index = static_cast<uint16_t>(indexOffset >> 16);
  const auto subIndex = static_cast<uint8_t>(indexOffset);
  const auto flags = static_cast<uint8_t>(indexOffset >> 8);
  // 0x20020001 is index 2002, subIndex 01, flags 0, so "2002:01" and "2002:*" take it; 0x20020101
  // has flags 1 and is refused whatever the patterns. An empty list takes nothing.
  return flags == 0 && std::any_of(patterns.begin(), patterns.end(), [&](const ObjectPattern& p) {
           return p.index == index && (!p.subIndex || *p.subIndex == subIndex);
         });
}

} // namespace kvr
