// The ReadWrite call as a client sends it, to this web service or another device's, and the
// reading of its answer. Pure functions over texts.
#pragma once

#include "soap/read_write_request.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// "5.1.2.3.1.1": the netId element's text.
std::string DottedNetId(const std::array<uint8_t, 6>& netId);
// The reverse: six numbers 0 to 255 with dots; nothing for any other text.
std::optional<std::array<uint8_t, 6>> ParseDottedNetId(std::string_view text);

// The value of the SOAPAction header of a call, quotes included.
std::string ReadWriteSoapAction();

// The envelope the service's request reader understands.
std::string BuildReadWriteCall(const ReadWriteRequest& request);

// Text of the first element of that name, whatever its attributes; nothing when it is absent,
// empty-tagged or not closed.
std::optional<std::string_view> AnswerElementText(std::string_view body, std::string_view name);

enum class AnswerStatus { Data, Fault, Unreadable };

struct ReadWriteAnswer {
  AnswerStatus status = AnswerStatus::Data;
  // The decoded ppRdData bytes of a Data answer.
  ByteString readData;
  // The texts of faultcode and faultstring of a Fault, empty when absent.
  std::string faultCode;
  std::string faultString;
};

ReadWriteAnswer ParseReadWriteAnswer(std::string_view body);

} // namespace kvr
