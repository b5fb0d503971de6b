// The SOAP fault that carries a failing ResultCode to the client.
#pragma once

#include "extension/result_code.h"
#include "platform/isapi.h"

#include <string>

namespace kvr {

// The whole fault envelope; the empty text when memory runs out.
std::string BuildSoapFault(ResultCode code) noexcept;

// Sends the fault as "text/xml"; memory exhausted while sending escapes to the caller.
void SendSoapFault(EXTENSION_CONTROL_BLOCK& ecb, ResultCode code);

} // namespace kvr
