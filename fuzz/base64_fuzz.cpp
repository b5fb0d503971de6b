// Any bytes as base64 text, and as bytes to encode: no crash, and encoding round-trips.
#include "base/base64.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const kvr::ByteString decoded = kvr::Base64Decode(input);
  if (decoded.size() > (size + 3) / 4 * 3) {
    std::abort();
  }
  const std::string text = kvr::Base64Encode(input);
  if (text.size() != (size + 2) / 3 * 4 || kvr::Base64Decode(text) != input) {
    std::abort();
  }
  return 0;
}
