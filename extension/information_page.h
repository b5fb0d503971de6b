// The HTML page that answers a request without a body.
#pragma once

#include "interfaces/isapi.h"

#include <string>

namespace kvr {

std::string ExtensionVersionText();

// The page showing the version; the empty text when memory runs out.
std::string BuildInformationPage(std::string versionText) noexcept;

// Sends the page as "text/html"; memory exhausted while sending escapes to the caller.
void SendInformationPage(EXTENSION_CONTROL_BLOCK& ecb);

} // namespace kvr
