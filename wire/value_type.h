// The value types of device objects, how their texts become stored bytes, and how stored
// bytes read for people: the client, the console's tests and the audit trail show them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

enum class ValueType { U8, U16, U32, U64, I8, I16, I32, I64, F32, F64, Text, Bytes };

std::optional<ValueType> ParseValueType(std::string_view name);
std::string_view ValueTypeName(ValueType type);

// The one size a numeric type has; 0 for Text and Bytes, whose size the declaration gives.
uint32_t FixedSize(ValueType type);

// Whether data of this length may be stored in an object of this type and declared size:
// numbers and byte blocks take exactly their size, texts at most their size.
bool FitsObject(ValueType type, uint32_t size, uint32_t length);

// Numbers are decimal or 0x-hex, texts are taken as written, byte blocks are hex digit pairs.
// Nothing when the text does not fit the type and size.
std::optional<std::string> EncodeValueText(ValueType type, uint32_t size, std::string_view text);

// Two lower-case hex digits per byte.
std::string HexBytes(std::string_view bytes);
// A number read in full, as its type says; nothing for other types or other lengths.
std::optional<std::string> DecodedNumber(ValueType type, std::string_view data);
// Bytes that may go to a terminal as they are: not empty, no control characters.
bool IsPrintableText(std::string_view bytes);

// What kind of text a shown value is: a number's digits, a text as the object holds it, or hex
// digits of bytes.
enum class ValueForm { Number, Text, Hex };

struct ShownValue {
  ValueForm form = ValueForm::Hex;
  std::string text;
  bool operator==(const ShownValue&) const = default;
};

// A value as people read it: a number decoded (a float that is no number, such as NaN, as its
// text), a text (or printable data of no known type) as text, anything else in hex.
ShownValue ShowValue(std::optional<ValueType> type, std::string_view data);
// ShowValue's text appended to out, without a string of its own; returns its form.
ValueForm AppendShownValue(std::string& out, std::optional<ValueType> type, std::string_view data);

// What EncodeValueText takes for the type and size, for a message that says what would fit:
// "a whole number from 0 to 255, decimal or 0x hex".
std::string AcceptedValueText(ValueType type, uint32_t size);

} // namespace kvr
