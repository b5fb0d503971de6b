/*
 * Wraps the text of ppRdData in a complete SOAP answer whose head and value start depend on the
 * AnswerForm. Both public builders hand one template the final length of the text and a callable
 * that writes it, so ready base64 text and raw bytes get the same envelope. The length has to be
 * known beforehand because it sizes the one reservation made before anything is appended.
 */
#include "soap/response_envelope.h"

#include "base/base64.h"
#include "soap/envelope_head.h"

#include <new>

namespace kvr {

namespace {

constexpr std::string_view ResponseStart = "<m:";
constexpr std::string_view ResponseNamespace = "Response xmlns:m=\"";
// The ppRdData start tag is left open here: what Base64ValueStart gives for the form has to finish
// it before the text follows.
constexpr std::string_view ResponseData = "\"><ppRdData";
constexpr std::string_view ResponseDataEnd = "</ppRdData></m:";
constexpr std::string_view ResponseEnd = "Response>";

// The envelope with room for textSize characters of ppRdData, which appendText writes.
template <typename AppendText>
std::string BuildEnvelope(AnswerForm form, size_t textSize, const AppendText& appendText) noexcept {
  try {
    const std::string_view head = AnswerEnvelopeHead(form);
    const std::string_view dataStart = Base64ValueStart(form);
    std::string envelope;
    // OperationName counts twice, once for the start tag and once for the end tag.
    envelope.reserve(head.size() + ResponseStart.size() + 2 * OperationName.size() +
                     ResponseNamespace.size() + ServiceUrn.size() + ResponseData.size() +
                     dataStart.size() + textSize + ResponseDataEnd.size() + ResponseEnd.size() +
                     SoapEnvelopeTail.size());
    envelope.append(head)
        .append(ResponseStart)
        .append(OperationName)
        .append(ResponseNamespace)
        .append(ServiceUrn)
        .append(ResponseData)
        .append(dataStart);
    appendText(envelope);
    envelope.append(ResponseDataEnd)
        .append(OperationName)
        .append(ResponseEnd)
        .append(SoapEnvelopeTail);
    return envelope;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

} // namespace

std::string BuildReadWriteResponse(std::string_view base64Text, AnswerForm form) noexcept {
  return BuildEnvelope(form, base64Text.size(),
                       [base64Text](std::string& envelope) { envelope.append(base64Text); });
}

std::string BuildReadWriteResponseOf(std::string_view readBuffer, AnswerForm form) noexcept {
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  return BuildEnvelope(form, (readBuffer.size() + 2) / 3 * 4,
                       [readBuffer](std::string& envelope) { AppendBase64(envelope, readBuffer); });
}

} // namespace kvr
