// The objects a user may write, as a role limited to them names them: "2001:*" every object of
// index 2001, "2002:01" one object, several joined by commas. The password file holds them,
// the web host hands them to the extension, which holds each write of a command to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

struct ObjectPattern {
  uint16_t index = 0;
  // Nothing: every subIndex of the index.
  std::optional<uint8_t> subIndex;
  bool operator==(const ObjectPattern&) const = default;
};

// Nothing when the text is not one or more patterns IIII:SS or IIII:* (hex) joined by commas.
std::optional<std::vector<ObjectPattern>> ParseObjectPatterns(std::string_view text);
// "2001:*,2002:01", as ParseObjectPatterns reads it.
std::string ObjectPatternsText(const std::vector<ObjectPattern>& patterns);
// Whether a subcommand's index offset names an object the patterns take; an object lives at
// flags 0.
bool PatternsTake(const std::vector<ObjectPattern>& patterns, uint32_t indexOffset);

} // namespace kvr
