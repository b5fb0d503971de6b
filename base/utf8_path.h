// Paths travel through the system as UTF-8 texts. A std::filesystem::path made from a plain
// string, and the C library's narrow calls, would read them in Windows' ANSI code page and
// miss every file under a name outside ASCII; this is the path to open them by.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvr {

inline std::filesystem::path Utf8Path(std::string_view text) {
  return std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

} // namespace kvr
