/*
 * Turns typed text into little-endian stored bytes and stored bytes back into readable text.
 * EncodeValueText sends the text through EncodeAny to the encoder for its type, then lets
 * FitsObject compare the result with the declared size. In the other direction AppendShownValue
 * picks text, number or hex, and ShowValue, DecodedNumber and HexBytes wrap the same appending
 * helpers in strings of their own. The only shared data is the constant Types table.
 */
#include "wire/value_type.h"

#include "base/little_endian.h"

#include <array>
#include <bit>
#include <charconv>
#include <limits>

namespace kvr {
namespace {

struct TypeInfo {
  ValueType type;
  std::string_view name;
  uint32_t size;
};

// InfoOf indexes this table by the enum's value, so the rows must stay in the order of ValueType.
constexpr std::array<TypeInfo, 12> Types{{
    {ValueType::U8, "u8", 1},
    {ValueType::U16, "u16", 2},
    {ValueType::U32, "u32", 4},
    {ValueType::U64, "u64", 8},
    {ValueType::I8, "i8", 1},
    {ValueType::I16, "i16", 2},
    {ValueType::I32, "i32", 4},
    {ValueType::I64, "i64", 8},
    {ValueType::F32, "f32", 4},
    {ValueType::F64, "f64", 8},
    {ValueType::Text, "text", 0},
    {ValueType::Bytes, "bytes", 0},
}};

const TypeInfo& InfoOf(ValueType type) {
  return Types[static_cast<size_t>(type)];
}

// Parses sign and magnitude apart, so that "-0x80" works as well as "-128". The whole text must be
// used up: spaces, a leading "+" or trailing letters give nothing, and so does a magnitude beyond
// 64 bits.
template <typename Integer> std::optional<Integer> ParseInteger(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  int base = 10;
  // A bare "0x" stays decimal here and is refused below, as parsing stops at the "x".
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (negative) {
    if constexpr (std::numeric_limits<Integer>::is_signed) {
      using Unsigned = std::make_unsigned_t<Integer>;
      // The negative side reaches one further than max: for int8_t the limit is 127 + 1 = 128.
      // Negating in unsigned arithmetic avoids signed overflow: 0 - 128 cut to 8 bits is 0x80,
      // which is -128.
      constexpr uint64_t limit =
          uint64_t{static_cast<Unsigned>(std::numeric_limits<Integer>::max())} + 1;
      if (magnitude > limit) {
        return std::nullopt;
      }
      return static_cast<Integer>(static_cast<Unsigned>(0 - magnitude));
    }
    // An unsigned type takes "-0" but no other negative number.
    return magnitude == 0 ? std::optional<Integer>{0} : std::nullopt;
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<Integer>::max())) {
    return std::nullopt;
  }
  return static_cast<Integer>(magnitude);
}

template <typename Integer> std::optional<std::string> EncodeInteger(std::string_view text) {
  auto value = ParseInteger<Integer>(text);
  if (!value) {
    return std::nullopt;
  }
  std::string bytes;
  // The unsigned cast keeps the two's complement bits: -2 as int16_t is stored as FE FF.
  AppendLittleEndian(bytes, static_cast<std::make_unsigned_t<Integer>>(*value));
  return bytes;
}

// Bits must be the unsigned integer of Float's width, since its bit pattern is what gets stored:
// "21.5" as float is 0x41AC0000, written 00 00 AC 41. Numbers out of range give nothing.
template <typename Float, typename Bits>
std::optional<std::string> EncodeFloat(std::string_view text) {
  Float value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  std::string bytes;
  AppendLittleEndian(bytes, std::bit_cast<Bits>(value));
  return bytes;
}

// Takes digits of either case, without separators or prefix; an empty text gives zero bytes, which
// only an object of size 0 accepts.
std::optional<std::string> EncodeHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // Both characters must be digits: for "1g" parsing succeeds but stops after the "1".
    if (error != std::errc{} || end != text.data() + i + 2) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

std::optional<std::string> EncodeAny(ValueType type, std::string_view text) {
  switch (type) {
  case ValueType::U8:
    return EncodeInteger<uint8_t>(text);
  case ValueType::U16:
    return EncodeInteger<uint16_t>(text);
  case ValueType::U32:
    return EncodeInteger<uint32_t>(text);
  case ValueType::U64:
    return EncodeInteger<uint64_t>(text);
  case ValueType::I8:
    return EncodeInteger<int8_t>(text);
  case ValueType::I16:
    return EncodeInteger<int16_t>(text);
  case ValueType::I32:
    return EncodeInteger<int32_t>(text);
  case ValueType::I64:
    return EncodeInteger<int64_t>(text);
  case ValueType::F32:
    return EncodeFloat<float, uint32_t>(text);
  case ValueType::F64:
    return EncodeFloat<double, uint64_t>(text);
  case ValueType::Text:
    return std::string(text);
  case ValueType::Bytes:
    return EncodeHex(text);
  }
  return std::nullopt;
}

// Floating-point values get the shortest text that reads back to the same value, so a float must
// not be widened to double first: 0.1f would no longer show as "0.1". The longest double takes 24
// characters, so 40 are enough.
template <typename Number> void AppendNumberText(std::string& out, Number value) {
  char text[40];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error == std::errc{}) {
    out.append(text, static_cast<size_t>(end - text));
  }
}

uint64_t LoadLe64(const uint8_t* bytes) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return uint64_t{LoadLe32(bytes)} | (uint64_t{LoadLe32(bytes + 4)} << 32);
}

template <typename Integer> std::string WholeNumberRange() {
  return "a whole number from " + std::to_string(std::numeric_limits<Integer>::min()) + " to " +
         std::to_string(std::numeric_limits<Integer>::max()) + ", decimal or 0x hex";
}

} // namespace

std::string AcceptedValueText(ValueType type, uint32_t size) {
  switch (type) {
  case ValueType::U8:
    return WholeNumberRange<uint8_t>();
  case ValueType::U16:
    return WholeNumberRange<uint16_t>();
  case ValueType::U32:
    return WholeNumberRange<uint32_t>();
  case ValueType::U64:
    return WholeNumberRange<uint64_t>();
  case ValueType::I8:
    return WholeNumberRange<int8_t>();
  case ValueType::I16:
    return WholeNumberRange<int16_t>();
  case ValueType::I32:
    return WholeNumberRange<int32_t>();
  case ValueType::I64:
    return WholeNumberRange<int64_t>();
  case ValueType::F32:
    return "a number such as 21.5 or -1e-3, at most about 3.4e38 either way";
  case ValueType::F64:
    return "a number such as 21.5 or -1e-3, at most about 1.8e308 either way";
  case ValueType::Text:
    return "a text of at most " + std::to_string(size) + " bytes";
  case ValueType::Bytes:
    return std::to_string(size) + " bytes as " + std::to_string(size * 2) + " hex digits";
  }
  return {};
}

std::optional<ValueType> ParseValueType(std::string_view name) {
  for (const TypeInfo& info : Types) {
    if (info.name == name) {
      return info.type;
    }
  }
  return std::nullopt;
}

std::string_view ValueTypeName(ValueType type) {
  return InfoOf(type).name;
}

uint32_t FixedSize(ValueType type) {
  return InfoOf(type).size;
}

bool FitsObject(ValueType type, uint32_t size, uint32_t length) {
  return type == ValueType::Text ? length <= size : length == size;
}

// "300" as U8 already fails in EncodeAny; "5" as U16 encodes to 2 bytes and then fails here if the
// declared size is 4.
std::optional<std::string> EncodeValueText(ValueType type, uint32_t size, std::string_view text) {
  auto bytes = EncodeAny(type, text);
  if (!bytes || !FitsObject(type, size, static_cast<uint32_t>(bytes->size()))) {
    return std::nullopt;
  }
  return bytes;
}

namespace {

void AppendHexBytes(std::string& out, std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  const size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* at = out.data() + start;
  // Unsigned, because a negative char from 0x80 up would index outside Digits.
  for (unsigned char byte : bytes) {
    *at++ = Digits[byte >> 4];
    *at++ = Digits[byte & 0xF];
  }
}

// Appends the number the data holds in full, as its type says; false for other types or
// lengths.
bool AppendDecodedNumber(std::string& out, ValueType type, std::string_view data) {
  // Checked before any load, so the reads below stay inside data; out is still untouched when this
  // fails.
  if (FixedSize(type) == 0 || data.size() != FixedSize(type)) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  switch (type) {
  case ValueType::U8:
    AppendNumberText(out, bytes[0]);
    return true;
  case ValueType::U16:
    AppendNumberText(out, LoadLe16(bytes));
    return true;
  case ValueType::U32:
    AppendNumberText(out, LoadLe32(bytes));
    return true;
  case ValueType::U64:
    AppendNumberText(out, LoadLe64(bytes));
    return true;
  case ValueType::I8:
    AppendNumberText(out, static_cast<int8_t>(bytes[0]));
    return true;
  case ValueType::I16:
    AppendNumberText(out, static_cast<int16_t>(LoadLe16(bytes)));
    return true;
  case ValueType::I32:
    AppendNumberText(out, static_cast<int32_t>(LoadLe32(bytes)));
    return true;
  case ValueType::I64:
    AppendNumberText(out, static_cast<int64_t>(LoadLe64(bytes)));
    return true;
  case ValueType::F32:
    AppendNumberText(out, std::bit_cast<float>(LoadLe32(bytes)));
    return true;
  case ValueType::F64:
    AppendNumberText(out, std::bit_cast<double>(LoadLe64(bytes)));
    return true;
  default:
    return false;
  }
}

} // namespace

std::string HexBytes(std::string_view bytes) {
  std::string text;
  AppendHexBytes(text, bytes);
  return text;
}

std::optional<std::string> DecodedNumber(ValueType type, std::string_view data) {
  std::string text;
  if (!AppendDecodedNumber(text, type, data)) {
    return std::nullopt;
  }
  return text;
}

bool IsPrintableText(std::string_view bytes) {
  for (unsigned char byte : bytes) {
    // Bytes from 0x80 up pass, so UTF-8 text counts as printable; tabs and line breaks do not.
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  return !bytes.empty();
}

// Text is appended unchecked, control characters included. Printability matters only without a
// type, so Bytes show as hex even if they spell words. A U16 holding 2A 00 shows "42", but with
// three bytes it falls through to hex.
ValueForm AppendShownValue(std::string& out, std::optional<ValueType> type, std::string_view data) {
  if (type == ValueType::Text || (!type && IsPrintableText(data))) {
    out.append(data);
    return ValueForm::Text;
  }
  // The caller's out may already hold text, whose last character must not be taken for this
  // value's.
  const size_t start = out.size();
  if (type && AppendDecodedNumber(out, *type, data)) {
    // "nan", "inf" and "-inf" end in a letter, every decimal number in a digit.
    const bool digits = out.size() > start && out.back() >= '0' && out.back() <= '9';
    return digits ? ValueForm::Number : ValueForm::Text;
  }
  AppendHexBytes(out, data);
  return ValueForm::Hex;
}

ShownValue ShowValue(std::optional<ValueType> type, std::string_view data) {
  ShownValue shown;
  shown.form = AppendShownValue(shown.text, type, data);
  return shown;
}

} // namespace kvr
