// The one way an answer leaves the extension: "200 OK", two headers, one body write.
#pragma once

#include "interfaces/isapi.h"

#include <string>
#include <string_view>

namespace kvr {

// The results of the server calls are not looked at; a content type too long for the header
// escapes before anything has been sent.
void SendHttpResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string body, std::string_view contentType);

} // namespace kvr
