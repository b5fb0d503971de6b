#include "platform/registry.h"

#include "base/little_endian.h"
#include "base/utf.h"

#include <array>
#include <vector>

namespace kvr {
namespace {

// Texts longer than this are no setting of ours.
constexpr uint32_t MaxTextBytes = 8192;
constexpr uint32_t ErrorInvalidData = 13;

ResultCode FoldRegistryError(uint32_t error) {
  return RegistryCodeBase | (error & 0xFFFF);
}

// Opens the key, queries the value into data (*size bytes of room) and closes the key; the
// error is a system error number.
uint32_t QueryRegistryValue(RegistryKey root, uint32_t access, const char16_t* keyPath,
                            const char16_t* valueName, uint32_t& type, uint8_t* data,
                            uint32_t& size) {
  const SystemServices& system = CurrentSystemServices();
  RegistryKey key = nullptr;
  if (const uint32_t error = system.OpenKey(root, keyPath, 0, access, &key);
      error != ErrorSuccess) {
    return error;
  }
  const uint32_t error = system.QueryValue(key, valueName, &type, data, &size);
  system.CloseKey(key);
  return error;
}

// The UTF-16LE units of size bytes up to the first zero unit.
std::u16string Utf16Units(const std::vector<uint8_t>& bytes, uint32_t size) {
  std::u16string units;
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    const uint16_t unit = LoadLe16(&bytes[i]);
    if (unit == 0) {
      break;
    }
    units.push_back(static_cast<char16_t>(unit));
  }
  return units;
}

} // namespace

ResultCode ReadRegistryDword(RegistryKey root, uint32_t extraAccess, const char16_t* keyPath,
                             const char16_t* valueName, uint32_t& destination) {
  // A value shorter than 4 bytes overwrites only its own bytes of the word.
  uint8_t bytes[4];
  StoreLe32(bytes, destination);
  uint32_t type = RegDword;
  uint32_t size = sizeof bytes;
  if (const uint32_t error =
          QueryRegistryValue(root, KeyRead | extraAccess, keyPath, valueName, type, bytes, size);
      error != ErrorSuccess) {
    return FoldRegistryError(error);
  }
  destination = LoadLe32(bytes);
  return Success;
}

RegistryText ReadRegistryText(std::string_view keyPath, std::string_view valueName) {
  std::vector<uint8_t> bytes(MaxTextBytes);
  uint32_t type = 0;
  uint32_t size = MaxTextBytes;
  RegistryText result;
  result.error = QueryRegistryValue(HkeyLocalMachine, KeyRead, AsciiToUtf16(keyPath).c_str(),
                                    AsciiToUtf16(valueName).c_str(), type, bytes.data(), size);
  if (result.error == ErrorSuccess && type != RegSz) {
    result.error = ErrorInvalidData;
  } else if (result.error == ErrorSuccess) {
    result.text = Utf16ToUtf8(Utf16Units(bytes, size));
  }
  return result;
}

std::vector<std::string> ListRegistryValueNames(std::string_view keyPath, size_t limit) {
  const SystemServices& system = CurrentSystemServices();
  std::vector<std::string> names;
  RegistryKey key = nullptr;
  if (system.OpenKey(HkeyLocalMachine, AsciiToUtf16(keyPath).c_str(), 0, KeyRead, &key) !=
      ErrorSuccess) {
    return names;
  }
  // Longer names are no names of ours.
  std::array<char16_t, 256> name;
  for (uint32_t index = 0; names.size() < limit; ++index) {
    uint32_t length = name.size();
    const uint32_t error = system.EnumValue(key, index, name.data(), &length);
    if (error == ErrorMoreData) {
      continue;
    }
    if (error != ErrorSuccess) {
      break;
    }
    names.push_back(Utf16ToUtf8(std::u16string_view(name.data(), length)));
  }
  system.CloseKey(key);
  return names;
}

} // namespace kvr
