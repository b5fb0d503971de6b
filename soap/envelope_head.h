// The text with which every SOAP envelope begins and ends, the fault as well as the response,
// the namespace of the operation and its name.
#pragma once

#include <string_view>

namespace kvr {

inline constexpr std::string_view SoapEnvelopeHead =
    "<?xml version=\"1.0\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body>";

// The namespace of the ReadWrite operation, in calls and answers alike.
inline constexpr std::string_view ServiceUrn = "urn:orilux.com:service:halvorn:1";

// The operation's element as a call carries it: the request reader finds the call by this
// start, the call builder writes it, and the answer's element is named after it.
inline constexpr std::string_view CallElementStart = "<u:ReadWrite";
inline constexpr std::string_view OperationName = CallElementStart.substr(3);

inline constexpr std::string_view SoapEnvelopeTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Start of an element whose text is typed as a plain string.
inline constexpr std::string_view StringTypedAttributes =
    " xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"string\">";

} // namespace kvr
