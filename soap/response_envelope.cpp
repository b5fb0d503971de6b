#include "soap/response_envelope.h"

#include "extension/http_response.h"
#include "soap/envelope_head.h"

#include <new>

namespace kvr {

namespace {

constexpr std::string_view ResponseStart = "<m:ReadWriteResponse xmlns:m=\"";
constexpr std::string_view ResponseData = "\"><ppRdData";
constexpr std::string_view ResponseEnd = "</ppRdData></m:ReadWriteResponse>";

} // namespace

std::string BuildReadWriteResponse(std::string_view base64Text) noexcept {
  try {
    std::string envelope;
    envelope.reserve(SoapEnvelopeHead.size() + ResponseStart.size() + ServiceUrn.size() +
                     ResponseData.size() + StringTypedAttributes.size() + base64Text.size() +
                     ResponseEnd.size() + SoapEnvelopeTail.size());
    envelope.append(SoapEnvelopeHead)
        .append(ResponseStart)
        .append(ServiceUrn)
        .append(ResponseData)
        .append(StringTypedAttributes)
        .append(base64Text)
        .append(ResponseEnd)
        .append(SoapEnvelopeTail);
    return envelope;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void SendSoapResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string_view text) {
  SendHttpResponse(ecb, BuildReadWriteResponse(text), "text/xml");
}

} // namespace kvr
