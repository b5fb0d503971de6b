// The WSDL 1.1 description of the ReadWrite operation, for toolkits that generate their
// clients from it: document/literal wrapped over SOAP 1.1, as the reader accepts the call and
// the response envelope answers it.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// `address` is the URL of the extension, as the client reached it; it is escaped here.
std::string BuildServiceDescription(std::string_view address);

} // namespace kvr
