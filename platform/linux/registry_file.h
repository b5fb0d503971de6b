// The registry as a text file in the registry-editor export format.
#pragma once

#include "platform/registry_check.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

struct RegistryValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// The order of UTF-16 units, as std::less gives it, taken four units at a time while they are
// equal: key paths share long beginnings.
struct RegistryNameOrder {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// Values of one key by folded name; the default value has the empty name.
using RegistryValues = std::map<std::u16string, RegistryValue, RegistryNameOrder>;
// Keys by folded full path ("HKEY_LOCAL_MACHINE\SOFTWARE\..."), without a trailing backslash.
using RegistryTree = std::map<std::u16string, RegistryValues, RegistryNameOrder>;

// Key paths and value names compare without regard to case.
std::u16string FoldRegistryName(std::u16string_view name);
void FoldRegistryNameInPlace(std::span<char16_t> name);

// Nothing when any line cannot be parsed: the whole file is then unusable.
std::optional<RegistryTree> ParseRegistryFile(std::string_view text);

} // namespace kvr
