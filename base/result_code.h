// The 32-bit result word that every operation returns and passes on.
#pragma once

#include <cstdint>

namespace kvr {

using ResultCode = uint32_t;

// A failure has the top bit set: it is negative as a signed 32-bit value.
constexpr bool IsFailure(ResultCode code) {
  return static_cast<int32_t>(code) < 0;
}

// The HTTP request and its SOAP text.
constexpr ResultCode Success = 0;
constexpr ResultCode UnspecificError = 0xA03D0001;
constexpr ResultCode InvalidHttpMethod = 0xA03D0002;
constexpr ResultCode InvalidSoapMessage = 0xA03D0003;
constexpr ResultCode InvalidContentType = 0xA03D0004;
constexpr ResultCode MaxSoapMessageLengthReached = 0xA03D0005;
// The command and its buffers.
constexpr ResultCode OutOfMemory = 0xA03D0100;
constexpr ResultCode ReadBufferTooSmall = 0xA03D0101;
constexpr ResultCode InvalidWriteBuffer = 0xA03D0102;
constexpr ResultCode OutOfRange = 0xA03D0103;
constexpr ResultCode InvalidArgument = 0xA03D0104;
constexpr ResultCode MaxSubcommandsReached = 0xA03D0105;
constexpr ResultCode MaxReadBufferLengthReached = 0xA03D0106;
constexpr ResultCode MaxWriteBufferLengthReached = 0xA03D0107;
// The caller's rights, as the web server tells them.
constexpr ResultCode WriteAccessDenied = 0xA03D0201;

} // namespace kvr
