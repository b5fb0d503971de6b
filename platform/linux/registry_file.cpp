#include "platform/linux/registry_file.h"

#include "base/little_endian.h"
#include "base/text_escapes.h"
#include "base/utf.h"
#include "platform/system_services.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kvr {

namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) {
      return false;
    }
  }
  return true;
}

// 1 to maxDigits hex digits and nothing else.
std::optional<uint32_t> ParseHexNumber(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

// A quoted text with \\ and \" escapes; rest receives what follows the closing quote.
std::optional<std::string> ParseQuoted(std::string_view text, std::string_view& rest) {
  if (text.empty() || text[0] != '"') {
    return std::nullopt;
  }
  std::string result;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      rest = text.substr(i + 1);
      return result;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        return std::nullopt;
      }
      result.push_back(text[++i]);
    } else {
      result.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  text = Trim(text);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto byte = ParseHexNumber(Trim(text.substr(0, comma)), 2);
    if (!byte) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(*byte));
    if (comma == std::string_view::npos) {
      break;
    }
    text = Trim(text.substr(comma + 1));
    if (text.empty()) {
      return std::nullopt;
    }
  }
  return bytes;
}

std::vector<uint8_t> Utf16LeWithTerminator(const std::u16string& text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    StoreLe16(&bytes[2 * i], text[i]);
  }
  return bytes;
}

std::optional<RegistryValue> ParseValueData(std::string_view data) {
  if (data.starts_with('"')) {
    std::string_view rest;
    const auto text = ParseQuoted(data, rest);
    if (!text || !Trim(rest).empty()) {
      return std::nullopt;
    }
    const auto wide = Utf8ToUtf16(*text);
    if (!wide) {
      return std::nullopt;
    }
    return RegistryValue{RegSz, Utf16LeWithTerminator(*wide)};
  }
  if (StartsWithIgnoringCase(data, "dword:")) {
    const auto word = ParseHexNumber(Trim(data.substr(6)), 8);
    if (!word) {
      return std::nullopt;
    }
    RegistryValue value{RegDword, std::vector<uint8_t>(4)};
    StoreLe32(value.data.data(), *word);
    return value;
  }
  if (StartsWithIgnoringCase(data, "hex:")) {
    auto bytes = ParseHexBytes(data.substr(4));
    if (!bytes) {
      return std::nullopt;
    }
    return RegistryValue{RegBinary, std::move(*bytes)};
  }
  if (StartsWithIgnoringCase(data, "hex(")) {
    const auto close = data.find("):");
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const auto type = ParseHexNumber(data.substr(4, close - 4), 8);
    auto bytes = ParseHexBytes(data.substr(close + 2));
    if (!type || !bytes) {
      return std::nullopt;
    }
    return RegistryValue{*type, std::move(*bytes)};
  }
  return std::nullopt;
}

std::u16string StripTrailingBackslashes(std::u16string path) {
  while (!path.empty() && path.back() == u'\\') {
    path.pop_back();
  }
  return path;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(Trim(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// A hex list may go on over further lines, each but the last ending in a backslash; next
// moves past the lines taken.
std::string HexData(std::string_view data, const std::vector<std::string_view>& lines,
                    size_t& next) {
  std::string joined(data);
  while (joined.ends_with('\\') && next < lines.size()) {
    joined.pop_back();
    joined += lines[next++];
  }
  return joined;
}

} // namespace

bool RegistryNameOrder::operator()(std::u16string_view a, std::u16string_view b) const {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 4 <= common; i += 4) {
    uint64_t left = 0;
    uint64_t right = 0;
    std::memcpy(&left, a.data() + i, sizeof left);
    std::memcpy(&right, b.data() + i, sizeof right);
    if (left != right) {
      break;
    }
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i];
    }
  }
  return a.size() < b.size();
}

std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string folded(name);
  FoldRegistryNameInPlace(folded);
  return folded;
}

void FoldRegistryNameInPlace(std::span<char16_t> name) {
  for (auto& c : name) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
}

namespace {

struct Parsed {
  std::optional<RegistryTree> tree;
  RegistryProblem problem;
};

Parsed Unparsable(size_t line, std::string text) {
  return {std::nullopt, {line, std::move(text)}};
}

Parsed Parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  const auto lines = Lines(text);
  if (lines.empty() ||
      (lines[0] != "Windows Registry Editor Version 5.00" && lines[0] != "REGEDIT4")) {
    return Unparsable(1, "the first line is not \"Windows Registry Editor Version 5.00\" or "
                         "\"REGEDIT4\"");
  }
  RegistryTree tree;
  RegistryValues* currentKey = nullptr;
  for (size_t next = 1; next < lines.size();) {
    const size_t lineNumber = next + 1;
    const std::string_view line = lines[next++];
    if (line.empty() || line.starts_with(';')) {
      continue;
    }
    if (line.starts_with('[')) {
      const auto path =
          line.ends_with(']') ? Utf8ToUtf16(line.substr(1, line.size() - 2)) : std::nullopt;
      if (!path || path->empty() || path->front() == u'-') {
        return Unparsable(lineNumber, "expected a key as [HKEY_LOCAL_MACHINE\\PATH]");
      }
      currentKey = &tree[FoldRegistryName(StripTrailingBackslashes(*path))];
      continue;
    }
    if (currentKey == nullptr) {
      return Unparsable(lineNumber, "a value before the first [key]");
    }
    std::string_view rest;
    std::optional<std::string> name;
    if (line.starts_with('@')) {
      name = std::string{};
      rest = line.substr(1);
    } else {
      name = ParseQuoted(line, rest);
    }
    rest = Trim(rest);
    if (!name || !rest.starts_with('=')) {
      return Unparsable(lineNumber, "expected \"name\"=value");
    }
    const auto wideName = Utf8ToUtf16(*name);
    const std::string_view data = Trim(rest.substr(1));
    auto value = ParseValueData(StartsWithIgnoringCase(data, "hex") ? HexData(data, lines, next)
                                                                    : std::string(data));
    if (!wideName || !value) {
      return Unparsable(lineNumber, "the value is none of dword:XXXXXXXX, \"text\", hex:.. or "
                                    "hex(N):..");
    }
    (*currentKey)[FoldRegistryName(*wideName)] = std::move(*value);
  }
  return {std::move(tree), {}};
}

} // namespace

std::optional<RegistryTree> ParseRegistryFile(std::string_view text) {
  return Parse(text).tree;
}

RegistryProblem FindRegistryProblem(std::string_view text) {
  return Parse(text).problem;
}

namespace {

// The values of HKEY_LOCAL_MACHINE\keyPath in the parsed text; null where it has no such key.
const RegistryTree::mapped_type* FindMachineKey(const RegistryTree& tree,
                                                std::u16string_view keyPath) {
  while (keyPath.ends_with(u'\\')) {
    keyPath.remove_suffix(1);
  }
  const auto key = tree.find(
      FoldRegistryName(std::u16string(u"HKEY_LOCAL_MACHINE\\") + std::u16string(keyPath)));
  return key == tree.end() ? nullptr : &key->second;
}

} // namespace

std::optional<uint32_t> FindRegistryDword(std::string_view text, std::u16string_view keyPath,
                                          std::u16string_view valueName) {
  const auto tree = ParseRegistryFile(text);
  const auto* key = tree ? FindMachineKey(*tree, keyPath) : nullptr;
  if (key == nullptr) {
    return std::nullopt;
  }
  const auto value = key->find(FoldRegistryName(valueName));
  // Longer than a DWORD, the reader refuses it for want of room.
  if (value == key->end() || value->second.data.size() > 4) {
    return std::nullopt;
  }
  uint8_t bytes[4] = {};
  std::copy(value->second.data.begin(), value->second.data.end(), bytes);
  return LoadLe32(bytes);
}

bool RegistryKeyHasValues(std::string_view text, std::u16string_view keyPath) {
  const auto tree = ParseRegistryFile(text);
  const auto* key = tree ? FindMachineKey(*tree, keyPath) : nullptr;
  return key != nullptr && !key->empty();
}

} // namespace kvr
