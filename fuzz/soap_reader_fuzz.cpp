// Any bytes as a posted body: the reader ends without a crash and with one of its codes.
#include "soap/request_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  kvr::ReadWriteRequest request;
  const kvr::ResultCode code = kvr::ParseReadWriteRequest(body, request);
  if (code != kvr::Success && code != kvr::InvalidSoapMessage && code != kvr::InvalidWriteBuffer) {
    std::abort();
  }
  // The element text lies inside the body.
  std::string text;
  if (kvr::ExtractElementText(body, "pwrData", text) && text.size() >= size) {
    std::abort();
  }
  return 0;
}
