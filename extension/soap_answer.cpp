#include "extension/soap_answer.h"

#include "extension/http_response.h"
#include "extension/result_code_text.h"
#include "soap/fault_envelope.h"
#include "soap/response_envelope.h"

#include <new>

namespace kvr {

std::string BuildSoapFault(ResultCode code) noexcept {
  try {
    return BuildFaultEnvelope(code, ResultCodeText(code));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void SendSoapFault(EXTENSION_CONTROL_BLOCK& ecb, ResultCode code) {
  SendHttpResponse(ecb, BuildSoapFault(code), "text/xml");
}

void SendSoapResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string_view base64Text) {
  SendHttpResponse(ecb, BuildReadWriteResponse(base64Text), "text/xml");
}

void SendSoapReadBuffer(EXTENSION_CONTROL_BLOCK& ecb, std::string_view readBuffer) {
  SendHttpResponse(ecb, BuildReadWriteResponseOf(readBuffer), "text/xml");
}

} // namespace kvr
