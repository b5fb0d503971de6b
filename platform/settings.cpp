#include "platform/settings.h"

namespace kvr {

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
