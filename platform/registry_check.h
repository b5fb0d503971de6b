// Whether a registry's text, in the registry-editor format that the Linux registry file has
// (platform/linux/registry_file.cpp), would be read at all: one line that does not parse makes
// the whole file unusable, and every key of it missing. A host checks the file it hands to the
// extension with this before any library reads it, and so needs to know no more of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

struct RegistryProblem {
  // The first line that keeps the text from parsing, counted from 1; 0 when it parses.
  size_t line = 0;
  std::string text;
};

RegistryProblem FindRegistryProblem(std::string_view text);

// The value valueName of the key HKEY_LOCAL_MACHINE\keyPath in such a text, taken as the registry
// reader takes a DWORD: up to four bytes, little-endian, whatever its type; nothing when the
// text does not parse or holds no such value, or a longer one. For a host that needs one setting
// once, at start, where the system services' reader would keep watching the file for good.
std::optional<uint32_t> FindRegistryDword(std::string_view text, std::u16string_view keyPath,
                                          std::u16string_view valueName);

// Whether the key HKEY_LOCAL_MACHINE\keyPath in such a text holds any value; false when the
// text does not parse.
bool RegistryKeyHasValues(std::string_view text, std::u16string_view keyPath);

} // namespace kvr
