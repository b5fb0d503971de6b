#include "devices/kvrapi/parameter_table.h"

#include "base/utf8_path.h"
#include "wire/object_directory.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

namespace kvr {
namespace {

constexpr std::string_view Blanks = " \t\r";

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(Blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// Splits off the next blank-separated column.
std::string_view NextColumn(std::string_view& rest) {
  rest = Trim(rest);
  size_t end = rest.find_first_of(Blanks);
  std::string_view column = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return column;
}

template <typename Unsigned> bool ParseHex(std::string_view text, Unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

bool ParseAddress(std::string_view text, ObjectAddress& address) {
  size_t colon = text.find(':');
  return colon != std::string_view::npos && ParseHex(text.substr(0, colon), address.index) &&
         ParseHex(text.substr(colon + 1), address.subIndex);
}

// "[°C]": the unit between the brackets.
bool ParseUnit(std::string_view column, std::string& unit) {
  if (column.size() < 2 || column.back() != ']') {
    return false;
  }
  column = column.substr(1, column.size() - 2);
  if (column.size() > MaxObjectUnitLength || column.find_first_of("[]") != std::string_view::npos) {
    return false;
  }
  unit = std::string(column);
  return true;
}

std::string ParseLine(std::string_view line, ParameterDefinition& definition) {
  std::string_view rest = line;
  definition.name = std::string(NextColumn(rest));
  std::string_view address = NextColumn(rest);
  std::string_view type = NextColumn(rest);
  std::string_view size = NextColumn(rest);
  std::string_view access = NextColumn(rest);
  std::string_view defaultText = Trim(rest);
  if (access.empty()) {
    return "expected: name index:subIndex type size access default";
  }
  if (!IsValidObjectName(definition.name)) {
    return "name does not start with a letter and hold only letters, digits, '.', '_' and '-', "
           "at most 64 bytes";
  }
  if (!ParseAddress(address, definition.address)) {
    return "address is not index:subIndex in hex";
  }
  if (definition.address.index < FirstParameterIndex ||
      definition.address.index > LastParameterIndex) {
    return "index lies outside 2000 to 5FFF";
  }
  auto valueType = ParseValueType(type);
  if (!valueType) {
    return "unknown type";
  }
  definition.type = *valueType;
  auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), definition.size);
  if (error != std::errc{} || end != size.data() + size.size() || definition.size == 0 ||
      definition.size > MaxParameterSize) {
    return "size is not a number from 1 to 65536";
  }
  uint32_t fixedSize = FixedSize(definition.type);
  if (fixedSize != 0 && fixedSize != definition.size) {
    return "size does not match the type";
  }
  if (access != "rw" && access != "ro") {
    return "access is neither rw nor ro";
  }
  definition.writable = access == "rw";
  if (!defaultText.empty() && defaultText.front() == '[') {
    std::string_view unit = NextColumn(defaultText);
    defaultText = Trim(defaultText);
    if (!ParseUnit(unit, definition.unit)) {
      return "unit is not [text] of at most 32 bytes without blanks or brackets";
    }
  }
  // Quotes keep an empty text or one with blanks at its ends.
  if (defaultText.size() >= 2 && defaultText.front() == '"' && defaultText.back() == '"') {
    defaultText = defaultText.substr(1, defaultText.size() - 2);
  }
  auto encoded = EncodeValueText(definition.type, definition.size, defaultText);
  if (!encoded) {
    return "default does not fit the type and size";
  }
  definition.defaultValue = std::move(*encoded);
  return {};
}

} // namespace

ParameterTableResult ParseParameterTable(std::string_view text) {
  ParameterTableResult result;
  std::set<ObjectAddress> addresses;
  std::set<std::string> names;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    ParameterDefinition definition;
    std::string problem = ParseLine(line, definition);
    if (problem.empty() && !addresses.insert(definition.address).second) {
      problem = "address declared twice";
    }
    if (problem.empty() && !names.insert(definition.name).second) {
      problem = "name declared twice";
    }
    if (!problem.empty()) {
      result.parameters.clear();
      result.error = "line " + std::to_string(lineNumber) + ": " + problem;
      return result;
    }
    result.parameters.push_back(std::move(definition));
  }
  return result;
}

ParameterTableResult LoadParameterTable(const std::string& path) {
  std::ifstream file(Utf8Path(path), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) {
    ParameterTableResult result;
    result.error = "cannot read " + path;
    return result;
  }
  ParameterTableResult result = ParseParameterTable(text);
  if (!result.error.empty()) {
    result.error = path + ", " + result.error;
  }
  return result;
}

} // namespace kvr
