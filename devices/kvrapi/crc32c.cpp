#include "devices/kvrapi/crc32c.h"

#include <boost/crc.hpp>

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kvr {

uint32_t Crc32cByTable(std::string_view bytes) {
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

#if defined(__x86_64__)

namespace {

// Eight bytes a step: a commit of a few kilobytes costs well under a microsecond, against
// about ten a byte at a time.
__attribute__((target("sse4.2"))) uint32_t Crc32cByInstruction(std::string_view bytes) {
  const char* at = bytes.data();
  size_t left = bytes.size();
  uint64_t crc = 0xFFFFFFFF;
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    crc = _mm_crc32_u64(crc, word);
  }
  auto crc32 = static_cast<uint32_t>(crc);
  for (; left > 0; ++at, --left) {
    crc32 = _mm_crc32_u8(crc32, static_cast<uint8_t>(*at));
  }
  return ~crc32;
}

} // namespace

uint32_t Crc32c(std::string_view bytes) {
  static const bool instruction = __builtin_cpu_supports("sse4.2");
  return instruction ? Crc32cByInstruction(bytes) : Crc32cByTable(bytes);
}

#else

uint32_t Crc32c(std::string_view bytes) {
  return Crc32cByTable(bytes);
}

#endif

} // namespace kvr
