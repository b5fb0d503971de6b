#include "platform/linux/environment_value.h"

#include <cstring>
#include <unistd.h>

namespace kvr {

EnvironmentValue::EnvironmentValue(const char* name)
    : name_(name), nameLength_(std::strlen(name)) {}

const char* EnvironmentValue::Get() {
  char** const table = environ;
  if (table != nullptr && table == table_ && table[slot_] == entry_) {
    return entry_ + nameLength_ + 1;
  }
  table_ = nullptr;
  for (size_t slot = 0; table != nullptr && table[slot] != nullptr; ++slot) {
    const char* entry = table[slot];
    if (std::strncmp(entry, name_, nameLength_) == 0 && entry[nameLength_] == '=') {
      table_ = table;
      slot_ = slot;
      entry_ = entry;
      return entry + nameLength_ + 1;
    }
  }
  // An unset variable is looked up again every time: nothing tells of its arrival.
  return nullptr;
}

} // namespace kvr
