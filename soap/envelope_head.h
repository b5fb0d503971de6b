// The text with which every SOAP envelope begins and ends, the fault as well as the response,
// the namespace of the operation and its name.
#pragma once

#include "soap/answer_form.h"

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

// The head of an answer in the WSDL's terms: literal, so without the encoding style, and with
// the namespaces of the type that a typed ppRdData names.
inline constexpr std::string_view WsdlEnvelopeHead =
    "<?xml version=\"1.0\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<SOAP-ENV:Body>";

inline constexpr std::string_view AnswerEnvelopeHead(AnswerForm form) {
  return form == AnswerForm::Annotated ? SoapEnvelopeHead : WsdlEnvelopeHead;
}

// The rest of the start tag of a string value (the fault's code and text).
inline constexpr std::string_view StringValueStart(AnswerForm form) {
  return form == AnswerForm::Annotated ? StringTypedAttributes : ">";
}

// The rest of the start tag of ppRdData.
inline constexpr std::string_view Base64ValueStart(AnswerForm form) {
  switch (form) {
  case AnswerForm::Annotated:
    return StringTypedAttributes;
  case AnswerForm::Typed:
    return " xsi:type=\"xsd:base64Binary\">";
  case AnswerForm::Literal:
    break;
  }
  return ">";
}

} // namespace kvr
