#include "soap/response_envelope.h"

#include "soap/envelope_head.h"

#include <new>

namespace kvr {

namespace {

constexpr std::string_view ResponseStart = "<m:";
constexpr std::string_view ResponseNamespace = "Response xmlns:m=\"";
constexpr std::string_view ResponseData = "\"><ppRdData";
constexpr std::string_view ResponseDataEnd = "</ppRdData></m:";
constexpr std::string_view ResponseEnd = "Response>";

} // namespace

std::string BuildReadWriteResponse(std::string_view base64Text) noexcept {
  try {
    std::string envelope;
    envelope.reserve(SoapEnvelopeHead.size() + ResponseStart.size() + 2 * OperationName.size() +
                     ResponseNamespace.size() + ServiceUrn.size() + ResponseData.size() +
                     StringTypedAttributes.size() + base64Text.size() + ResponseDataEnd.size() +
                     ResponseEnd.size() + SoapEnvelopeTail.size());
    envelope.append(SoapEnvelopeHead)
        .append(ResponseStart)
        .append(OperationName)
        .append(ResponseNamespace)
        .append(ServiceUrn)
        .append(ResponseData)
        .append(StringTypedAttributes)
        .append(base64Text)
        .append(ResponseDataEnd)
        .append(OperationName)
        .append(ResponseEnd)
        .append(SoapEnvelopeTail);
    return envelope;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

} // namespace kvr
