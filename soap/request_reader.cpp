#include "soap/request_reader.h"

#include "soap/envelope_head.h"

#include <new>
#include <optional>

namespace kvr {

namespace {

constexpr std::string_view OperationMarker = CallElementStart;

std::optional<std::string_view> FindElementText(std::string_view body, std::string_view name) {
  const size_t marker = body.find(OperationMarker);
  if (marker == std::string_view::npos) {
    return std::nullopt;
  }
  std::string startTag;
  std::string endTag;
  try {
    startTag = std::string("<").append(name).append(">");
    endTag = std::string("</").append(name).append(">");
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const size_t start = body.find(startTag, marker + 1);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t end = body.find(endTag, start + 1);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t textStart = start + startTag.size();
  // A name holding "<" lets the end tag begin inside the start tag; there is no text then.
  if (end < textStart) {
    return std::string_view{};
  }
  return body.substr(textStart, end - textStart);
}

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Magnitudes beyond this are all out of the 32-bit range, so growth stops there and the
// conversion cannot overflow.
constexpr int64_t MagnitudeCap = int64_t{1} << 33;

// Leading white space, an optional sign directly followed by a digit, then decimal digits up
// to the first other character.
int64_t ConvertDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (magnitude < MagnitudeCap) {
      magnitude = magnitude * 10 + (text[i] - '0');
    }
  }
  return negative ? -magnitude : magnitude;
}

uint8_t NetIdByte(std::string_view part) {
  const int64_t value = ConvertDecimal(part);
  if (value < INT32_MIN || value > INT32_MAX) {
    return 0;
  }
  return static_cast<uint8_t>(value);
}

} // namespace

bool ExtractElementText(std::string_view body, std::string_view name, std::string& text) {
  const auto found = FindElementText(body, name);
  if (!found) {
    return false;
  }
  try {
    text.assign(*found);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ExtractNumber32(std::string_view body, std::string_view name, int32_t& field) {
  const auto found = FindElementText(body, name);
  if (!found) {
    return false;
  }
  field = static_cast<int32_t>(ConvertDecimal(*found));
  return true;
}

bool ExtractNumber16(std::string_view body, std::string_view name, uint16_t& field) {
  const auto found = FindElementText(body, name);
  if (!found) {
    return false;
  }
  field = static_cast<uint16_t>(ConvertDecimal(*found));
  return true;
}

bool ExtractNetId(std::string_view body, std::array<uint8_t, 6>& netId) {
  const auto found = FindElementText(body, "netId");
  if (!found) {
    return false;
  }
  netId.fill(0);
  std::string_view rest = *found;
  // A dot at the very end adds no part.
  for (size_t index = 0; index < netId.size() && !rest.empty(); ++index) {
    const size_t dot = rest.find('.');
    netId[index] = NetIdByte(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return true;
}

// The reader allocates only inside the element search, where running out of memory makes
// the element count as missing.
ResultCode ParseReadWriteRequest(std::string_view body, ReadWriteRequest& request) {
  request = ReadWriteRequest{};
  if (!ExtractNetId(body, request.netId) || !ExtractNumber16(body, "nPort", request.nPort)) {
    return InvalidSoapMessage;
  }
  int32_t indexGroup = 0;
  if (!ExtractNumber32(body, "indexGroup", indexGroup)) {
    return InvalidSoapMessage;
  }
  request.indexGroup = static_cast<uint32_t>(indexGroup);
  if (!ExtractNumber32(body, "indexOffset", request.indexOffset) ||
      !ExtractNumber32(body, "cbRdLen", request.cbRdLen)) {
    return InvalidSoapMessage;
  }
  if (!ExtractElementText(body, "pwrData", request.pwrData)) {
    return InvalidWriteBuffer;
  }
  return Success;
}

} // namespace kvr
