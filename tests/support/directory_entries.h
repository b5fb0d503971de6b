// Directory entries written the short way, for tests of the directory's writers and readers.
#pragma once

#include "wire/object_directory.h"

#include <string>

namespace kvr::test {

inline DirectoryEntry EntryOf(uint16_t index, uint8_t subIndex, std::string name, ValueType type,
                              uint32_t size, bool writable, std::string unit = "") {
  DirectoryEntry entry;
  entry.index = index;
  entry.subIndex = subIndex;
  entry.name = std::move(name);
  entry.type = type;
  entry.size = size;
  entry.writable = writable;
  entry.unit = std::move(unit);
  return entry;
}

} // namespace kvr::test
