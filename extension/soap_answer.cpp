/*
 * Wraps a result code or a read buffer in a SOAP envelope for SendHttpResponse; only the fault
 * builder catches exhausted memory.
 */
#include "extension/soap_answer.h"

#include "extension/http_response.h"
#include "extension/result_code_text.h"
#include "soap/fault_envelope.h"
#include "soap/response_envelope.h"

#include <new>

namespace kvr {

std::string BuildSoapFault(ResultCode code, AnswerForm form) noexcept {
  try {
    return BuildFaultEnvelope(code, ResultCodeText(code), form);
  } catch (const std::bad_alloc&) {
    // SendSoapFault still sends this, as an empty body with status 200.
    return {};
  }
}

void SendSoapFault(EXTENSION_CONTROL_BLOCK& ecb, ResultCode code, AnswerForm form) {
  SendHttpResponse(ecb, BuildSoapFault(code, form), "text/xml");
}

// The text goes to the builder as given; ProcessRequest passes plain words here, not base64.
void SendSoapResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string_view base64Text) {
  SendHttpResponse(ecb, BuildReadWriteResponse(base64Text), "text/xml");
}

void SendSoapReadBuffer(EXTENSION_CONTROL_BLOCK& ecb, std::string_view readBuffer,
                        AnswerForm form) {
  SendHttpResponse(ecb, BuildReadWriteResponseOf(readBuffer, form), "text/xml");
}

} // namespace kvr
