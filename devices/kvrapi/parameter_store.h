// The file that keeps the parameters' values across restarts: a header line, then one line per
// written value. A commit appends the lines of its values, and a later line for an address
// replaces an earlier one; the whole file is rewritten only when it has grown well past its
// values.
#pragma once

#include "devices/kvrapi/object_address.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

using StoredValues = std::map<ObjectAddress, std::string>;

struct StoreLoadResult {
  StoredValues values;
  // Empty on success; a missing file is a first start and no error.
  std::string error;
  // The file ends in a line cut short by a crash during an append, which was never
  // acknowledged and is left out. Nothing may be appended after it.
  bool tornTail = false;
  // The file's length; 0 when there is none.
  size_t fileBytes = 0;
};

StoreLoadResult LoadParameterStore(const std::string& path);
// Removes the temporary files that saves cut short left beside the store (its name, a dot and
// six letters or digits); returns their names.
std::vector<std::string> RemoveInterruptedSaves(const std::string& storePath);
StoreLoadResult ParseParameterStore(const std::string& text);

void AppendStoreHeader(std::string& text);
void AppendStoreEntry(std::string& text, ObjectAddress address, std::string_view bytes);
size_t StoreEntrySize(size_t valueSize);
// The header and every value: what a rewrite of the whole file holds.
std::string FormatParameterStore(const StoredValues& values);

} // namespace kvr
