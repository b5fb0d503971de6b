// The envelope that answers a successful ReadWrite call.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The whole envelope around the text of ppRdData; the empty text when memory runs out.
std::string BuildReadWriteResponse(std::string_view base64Text) noexcept;

} // namespace kvr
