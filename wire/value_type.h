// The value types of device objects and how their texts become stored bytes.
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

// What EncodeValueText takes for the type and size, for a message that says what would fit:
// "a whole number from 0 to 255, decimal or 0x hex".
std::string AcceptedValueText(ValueType type, uint32_t size);

} // namespace kvr
