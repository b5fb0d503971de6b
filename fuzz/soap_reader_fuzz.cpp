// Any bytes as a posted body: the reader ends without a crash and with one of its codes, and
// every body that the tagged search reads gives the very same record and code through the
// reader with its wider forms.
#include "soap/request_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  kvr::ReadWriteRequest request;
  const kvr::ResultCode code = kvr::ParseReadWriteRequest(body, request);
  if (code != kvr::Success && code != kvr::InvalidSoapMessage && code != kvr::InvalidWriteBuffer) {
    std::abort();
  }
  kvr::ReadWriteRequest tagged;
  if (kvr::ParseTaggedReadWriteRequest(body, tagged) == kvr::Success &&
      (code != kvr::Success || !(request == tagged))) {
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
