#include "devices/kvrapi/parameter_store.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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

// One line: index:subIndex:flags, a blank, the value as hex digit pairs (possibly none).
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
  return values.emplace(address, std::move(bytes)).second;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

} // namespace

std::string FormatParameterStore(const StoredValues& values) {
  std::string text(Header);
  text.push_back('\n');
  for (const auto& [address, bytes] : values) {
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
  return text;
}

StoreLoadResult ParseParameterStore(const std::string& text) {
  StoreLoadResult result;
  std::string_view rest = text;
  size_t lineNumber = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // Every save ends with a line break; a file without one was not written by a save.
      result.error = "the last line is incomplete";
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
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno != ENOENT) {
      result.error = "cannot read " + path;
    }
    return result;
  }
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    result.error = "cannot read " + path;
    return result;
  }
  result = ParseParameterStore(text);
  if (!result.error.empty()) {
    result.error = path + ": " + result.error;
  }
  return result;
}

bool SaveParameterStore(const std::string& path, const StoredValues& values) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool saved = WriteAll(fd, FormatParameterStore(values)) && fsync(fd) == 0;
  saved = close(fd) == 0 && saved;
  saved = saved && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!saved) {
    std::remove(temporary.c_str());
    return false;
  }
  return SyncDirectory(DirectoryOf(path));
}

} // namespace kvr
