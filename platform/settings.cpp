#include "platform/settings.h"

#include "platform/little_endian.h"

namespace kvr {

namespace {

ResultCode FoldRegistryError(uint32_t error) {
  return RegistryCodeBase | (error & 0xFFFF);
}

} // namespace

ResultCode ReadRegistryDword(RegistryKey root, uint32_t extraAccess, const char16_t* keyPath,
                             const char16_t* valueName, uint32_t& destination) {
  const SystemServices& system = CurrentSystemServices();
  RegistryKey key = nullptr;
  if (const uint32_t error = system.RegOpenKeyEx(root, keyPath, 0, KeyRead | extraAccess, &key);
      error != ErrorSuccess) {
    return FoldRegistryError(error);
  }
  // A value shorter than 4 bytes overwrites only its own bytes of the word.
  uint8_t bytes[4];
  StoreLe32(bytes, destination);
  uint32_t type = RegDword;
  uint32_t size = sizeof bytes;
  const uint32_t error = system.RegQueryValueEx(key, valueName, &type, bytes, &size);
  system.RegCloseKey(key);
  if (error != ErrorSuccess) {
    return FoldRegistryError(error);
  }
  destination = LoadLe32(bytes);
  return Success;
}

ResultCode ReadHuxCommunicationEnabled(uint8_t& enabled) {
  uint32_t word = 0;
  const ResultCode result =
      ReadRegistryDword(HkeyLocalMachine, 0, KvrSettingsKey, HuxCommunicationEnabledName, word);
  if (result == RegistryNotFound) {
    enabled = 0;
    return Success;
  }
  enabled = word != 0 ? 1 : 0;
  return result;
}

} // namespace kvr
