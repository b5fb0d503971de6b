// Windows' wide-character texts: UTF-16 in wchar_t units, from the UTF-16 and UTF-8 texts of
// the rest of the system.
#pragma once

#include "base/utf.h"

#include <string>
#include <string_view>

namespace kvr {

inline std::wstring WideText(std::u16string_view text) {
  return {text.begin(), text.end()};
}

// Empty when the text is not well-formed UTF-8.
inline std::wstring WideTextFromUtf8(std::string_view text) {
  const auto units = Utf8ToUtf16(text);
  return units ? WideText(*units) : std::wstring();
}

inline std::string Utf8FromWideText(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

} // namespace kvr
