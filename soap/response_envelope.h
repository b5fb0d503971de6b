// The envelope that answers a successful ReadWrite call.
#pragma once

#include "platform/isapi.h"

#include <string>
#include <string_view>

namespace kvr {

// The whole envelope around the text of ppRdData; the empty text when memory runs out.
std::string BuildReadWriteResponse(std::string_view base64Text) noexcept;

// Sends the envelope as "text/xml"; memory exhausted while sending escapes to the caller.
void SendSoapResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string_view text);

} // namespace kvr
