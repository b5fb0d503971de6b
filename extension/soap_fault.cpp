/*
 * Writes a SOAP fault from a result code's number and message and sends it as an HTTP answer.
 */
#include "extension/soap_fault.h"

#include "extension/http_response.h"
#include "extension/result_code_text.h"
#include "soap/envelope_head.h"

#include <cstdint>
#include <new>

namespace kvr {

std::string BuildSoapFault(ResultCode code) noexcept {
  try {
    // The code is printed as a signed number: 0xA03DFFFF gives -1606549505.
    const std::string codeText = std::to_string(static_cast<int32_t>(code));
    const std::string message = ResultCodeText(code);
    // Both start tags are left open here, so StringTypedAttributes has to bring the closing
    // bracket.
    return std::string(SoapEnvelopeHead)
        .append("<SOAP-ENV:Fault><faultcode")
        .append(StringTypedAttributes)
        .append(codeText)
        .append("</faultcode><faultstring")
        .append(StringTypedAttributes)
        .append(message)
        .append("</faultstring></SOAP-ENV:Fault>")
        .append(SoapEnvelopeTail);
  } catch (const std::bad_alloc&) {
    // The client then gets status 200 with an empty body.
    return {};
  }
}

void SendSoapFault(EXTENSION_CONTROL_BLOCK& ecb, ResultCode code) {
  SendHttpResponse(ecb, BuildSoapFault(code), "text/xml");
}

} // namespace kvr
