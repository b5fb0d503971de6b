// The writable parameters a device declares in its table file, one line each:
//   name  index:subIndex  type  size  access  [unit]  default
#pragma once

#include "devices/kvrapi/object_address.h"
#include "wire/value_type.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Declared parameters live here, clear of the identity and status objects.
constexpr uint16_t FirstParameterIndex = 0x2000;
constexpr uint16_t LastParameterIndex = 0x5FFF;
constexpr uint32_t MaxParameterSize = 0x10000;

struct ParameterDefinition {
  std::string name;
  ObjectAddress address;
  ValueType type = ValueType::U8;
  uint32_t size = 0;
  bool writable = false;
  // Empty when the table gives none.
  std::string unit;
  std::string defaultValue;
};

struct ParameterTableResult {
  std::vector<ParameterDefinition> parameters;
  // Empty when the table is valid; otherwise the first problem, with its line number.
  std::string error;
};

ParameterTableResult ParseParameterTable(std::string_view text);
ParameterTableResult LoadParameterTable(const std::string& path);

} // namespace kvr
