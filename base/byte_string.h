// Texts and byte strings are 8-bit and may hold zero bytes.
#pragma once

#include <string>

namespace kvr {

using ByteString = std::string;

} // namespace kvr
