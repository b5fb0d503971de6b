// Any bytes as a posted body: the reader ends without a crash and with one of its codes, every
// body that the tagged search reads gives the very same record and code through the reader with
// its wider forms and is answered as before, and the tagged search reads what the searches for
// each element find.
#include "soap/request_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  kvr::ReadWriteRequest request;
  kvr::AnswerForm form = kvr::AnswerForm::Literal;
  const kvr::ResultCode code = kvr::ParseReadWriteRequest(body, request, form);
  if (code != kvr::Success && code != kvr::InvalidSoapMessage && code != kvr::InvalidWriteBuffer) {
    std::abort();
  }
  kvr::ReadWriteRequest tagged;
  const bool taggedRead = kvr::ParseTaggedReadWriteRequest(body, tagged) == kvr::Success;
  if (taggedRead && (code != kvr::Success || !(request == tagged))) {
    std::abort();
  }
  // Only a call that the tagged search does not read, and the wider one does, changes form.
  if ((taggedRead || code != kvr::Success) != (form == kvr::AnswerForm::Annotated)) {
    std::abort();
  }
  // The tagged reader's one pass finds what the searches for each element find.
  kvr::ReadWriteRequest searched;
  int32_t indexGroup = 0;
  const bool found = kvr::ExtractNetId(body, searched.netId) &&
                     kvr::ExtractNumber16(body, "nPort", searched.nPort) &&
                     kvr::ExtractNumber32(body, "indexGroup", indexGroup) &&
                     kvr::ExtractNumber32(body, "indexOffset", searched.indexOffset) &&
                     kvr::ExtractNumber32(body, "cbRdLen", searched.cbRdLen) &&
                     kvr::ExtractElementText(body, "pwrData", searched.pwrData);
  searched.indexGroup = static_cast<uint32_t>(indexGroup);
  if (found != taggedRead || (found && !(searched == tagged))) {
    std::abort();
  }
  // Element texts lie inside the body.
  if (code == kvr::Success && request.pwrData.size() >= size) {
    std::abort();
  }
  std::string text;
  if (kvr::ExtractElementText(body, "pwrData", text) && text.size() >= size) {
    std::abort();
  }
  return 0;
}
