#include "soap/fault_envelope.h"

#include "soap/envelope_head.h"

#include <cstdint>
#include <new>

namespace kvr {

std::string BuildFaultEnvelope(ResultCode code, std::string_view message,
                               AnswerForm form) noexcept {
  try {
    const std::string codeText = std::to_string(static_cast<int32_t>(code));
    return std::string(AnswerEnvelopeHead(form))
        .append("<SOAP-ENV:Fault><faultcode")
        .append(StringValueStart(form))
        .append(codeText)
        .append("</faultcode><faultstring")
        .append(StringValueStart(form))
        .append(message)
        .append("</faultstring></SOAP-ENV:Fault>")
        .append(SoapEnvelopeTail);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

} // namespace kvr
