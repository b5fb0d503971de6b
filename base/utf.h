// Conversions between the UTF-16 names of the system seam and the 8-bit texts of the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The code point's UTF-8 bytes; the caller keeps to code points below 0x110000.
void AppendUtf8(std::string& out, uint32_t codePoint);

// Nothing when the text is not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Nothing when a unit lies outside ASCII.
std::optional<std::string> Utf16ToAscii(std::u16string_view text);

// Every byte becomes one unit; meant for ASCII names.
std::u16string AsciiToUtf16(std::string_view text);

} // namespace kvr
