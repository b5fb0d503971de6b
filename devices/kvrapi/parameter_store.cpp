#include "devices/kvrapi/parameter_store.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace kvr {
namespace {

constexpr std::string_view Header = "kvr-parameters 1";
constexpr std::string_view HexDigits = "0123456789abcdef";

void AppendHex(std::string& out, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(HexDigits[(value >> shift) & 0xF]);
  }
}

bool ParseHexNumber(std::string_view text, unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// One line: index:subIndex:flags, a blank, the value as hex digit pairs (possibly none). It
// replaces what an earlier line stored at the same address.
bool ParseEntry(std::string_view line, StoredValues& values) {
  if (line.size() < 11 || line[4] != ':' || line[7] != ':' || line[10] != ' ') {
    return false;
  }
  unsigned index = 0;
  unsigned subIndex = 0;
  unsigned flags = 0;
  if (!ParseHexNumber(line.substr(0, 4), index) || !ParseHexNumber(line.substr(5, 2), subIndex) ||
      !ParseHexNumber(line.substr(8, 2), flags)) {
    return false;
  }
  std::string_view hex = line.substr(11);
  if (hex.size() % 2 != 0) {
    return false;
  }
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    if (!ParseHexNumber(hex.substr(i, 2), byte)) {
      return false;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  ObjectAddress address{static_cast<uint16_t>(index), static_cast<uint8_t>(subIndex),
                        static_cast<uint8_t>(flags)};
  values[address] = std::move(bytes);
  return true;
}

} // namespace

void AppendStoreHeader(std::string& text) {
  text.append(Header);
  text.push_back('\n');
}

void AppendStoreEntry(std::string& text, ObjectAddress address, std::string_view bytes) {
  text.reserve(text.size() + StoreEntrySize(bytes.size()));
  AppendHex(text, address.index, 4);
  text.push_back(':');
  AppendHex(text, address.subIndex, 2);
  text.push_back(':');
  AppendHex(text, address.flags, 2);
  text.push_back(' ');
  for (char byte : bytes) {
    AppendHex(text, static_cast<uint8_t>(byte), 2);
  }
  text.push_back('\n');
}

size_t StoreEntrySize(size_t valueSize) {
  return std::string_view("iiii:ss:ff \n").size() + 2 * valueSize;
}

std::string FormatParameterStore(const StoredValues& values) {
  std::string text;
  AppendStoreHeader(text);
  for (const auto& [address, bytes] : values) {
    AppendStoreEntry(text, address, bytes);
  }
  return text;
}

StoreLoadResult ParseParameterStore(const std::string& text) {
  StoreLoadResult result;
  std::string_view rest = text;
  size_t lineNumber = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // Every write ends with a line break. After the header, a line without one is an append
      // that a crash cut short; a header without one was never written by the device.
      result.tornTail = lineNumber > 0;
      if (!result.tornTail) {
        result.error = "the last line is incomplete";
      }
      break;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    ++lineNumber;
    bool valid = lineNumber == 1 ? line == Header : ParseEntry(line, result.values);
    if (!valid) {
      result.error = "line " + std::to_string(lineNumber) + " is not a stored value";
      break;
    }
  }
  if (result.error.empty() && lineNumber == 0) {
    result.error = "the file is empty";
  }
  if (!result.error.empty()) {
    result.values.clear();
  }
  return result;
}

StoreLoadResult LoadParameterStore(const std::string& path) {
  StoreLoadResult result;
  const std::filesystem::path file = Utf8Path(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A store that is not there yet is a fresh device's.
    std::error_code error;
    if (std::filesystem::exists(file, error) || error) {
      result.error = "cannot read " + path;
    }
    return result;
  }
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    result.error = "cannot read " + path;
    return result;
  }
  result = ParseParameterStore(text);
  result.fileBytes = text.size();
  if (!result.error.empty()) {
    result.error = path + ": " + result.error;
  }
  return result;
}

namespace {

// The name a replace gives its temporary: the store's, a dot, six letters or digits.
bool IsSaveTemporary(const std::string& name, const std::string& storeName) {
  constexpr size_t RandomPart = 6;
  if (name.size() != storeName.size() + 1 + RandomPart || name.rfind(storeName + ".", 0) != 0) {
    return false;
  }
  return std::all_of(name.end() - RandomPart, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

std::vector<std::string> RemoveInterruptedSaves(const std::string& storePath) {
  namespace fs = std::filesystem;
  const fs::path store = Utf8Path(storePath);
  const std::string storeName = store.filename().string();
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(store.parent_path().empty() ? "." : store.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (IsSaveTemporary(name, storeName) && entry.is_regular_file(error) &&
        fs::remove(entry.path(), error)) {
      removed.push_back(name);
    }
  }
  return removed;
}

} // namespace kvr
