// Hex digits, and the %XX escapes of URLs: read in one place for the registry file, the paths
// the web host serves and the logins the clients send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The digit's value, or -1 for a character that is no hex digit.
int HexDigitValue(char c);

// Decodes %XX escapes; nullopt for a broken escape or an encoded zero byte.
std::optional<std::string> PercentDecode(std::string_view text);

} // namespace kvr
