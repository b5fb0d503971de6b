#include "devices/registry_value.h"

#include "platform/little_endian.h"
#include "platform/system_services.h"

#include <vector>

namespace kvr {
namespace {

// Texts longer than this are no setting of ours.
constexpr uint32_t MaxValueBytes = 8192;
constexpr uint32_t RegSz = 1;
constexpr uint32_t ErrorInvalidData = 13;

std::u16string Widen(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Stops at the first zero unit; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes, uint32_t size) {
  std::vector<uint16_t> units;
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    uint16_t unit = LoadLe16(&bytes[i]);
    if (unit == 0) {
      break;
    }
    units.push_back(unit);
  }
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendUtf8(text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
  }
  return text;
}

struct RawValue {
  uint32_t error = ErrorSuccess;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
};

RawValue ReadRawValue(std::string_view keyPath, std::string_view valueName, uint32_t room) {
  const SystemServices& services = CurrentSystemServices();
  RawValue value;
  RegistryKey key = nullptr;
  value.error = services.RegOpenKeyEx(HkeyLocalMachine, Widen(keyPath).c_str(), 0, KeyRead, &key);
  if (value.error != ErrorSuccess) {
    return value;
  }
  value.bytes.resize(room);
  value.size = room;
  value.error = services.RegQueryValueEx(key, Widen(valueName).c_str(), &value.type,
                                         value.bytes.data(), &value.size);
  services.RegCloseKey(key);
  return value;
}

} // namespace

RegistryText ReadRegistryText(std::string_view keyPath, std::string_view valueName) {
  RawValue value = ReadRawValue(keyPath, valueName, MaxValueBytes);
  RegistryText result{value.error, {}};
  if (value.error == ErrorSuccess && value.type != RegSz) {
    result.error = ErrorInvalidData;
  } else if (value.error == ErrorSuccess) {
    result.text = Utf16ToUtf8(value.bytes, value.size);
  }
  return result;
}

} // namespace kvr
