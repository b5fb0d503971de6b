// The six parameters of one ReadWrite call.
#pragma once

#include "base/byte_string.h"

#include <array>
#include <cstdint>

namespace kvr {

struct ReadWriteRequest {
  std::array<uint8_t, 6> netId{};
  uint16_t nPort = 0;
  uint32_t indexGroup = 0;
  int32_t indexOffset = 0;
  int32_t cbRdLen = 0;
  // The base64 text after parsing; the decoded write buffer once the pipeline has decoded it.
  ByteString pwrData;

  bool operator==(const ReadWriteRequest&) const = default;
};

} // namespace kvr
