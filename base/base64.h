// Base64 as the SOAP messages carry it, and as HTTP Basic credentials are written: one alphabet,
// one encoder, one decoder.
#pragma once

#include "base/byte_string.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// Position of a character is its value; "=" is the 65th entry, value 64.
extern const std::string Base64Alphabet;

// RFC 4648 base64 with padding and no line breaks.
std::string Base64Encode(ByteString bytes);
// The same text, appended to text.
void AppendBase64(std::string& text, std::string_view bytes);
// Lenient decoder: never fails; an invalid character anywhere gives the empty result and the
// first "=" in the third or fourth place of a group ends decoding.
ByteString Base64Decode(std::string text);
// RFC 4648 base64 and nothing else: a multiple of four characters of the alphabet, "=" only as
// the padding of the last group; nullopt for any other text.
std::optional<ByteString> Base64DecodeStrict(std::string_view text);

} // namespace kvr
