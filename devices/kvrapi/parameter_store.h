// The file that keeps the parameters' values across restarts. Every save replaces the whole
// file atomically and durably, so a crash leaves either the old or the new contents.
#pragma once

#include "devices/kvrapi/object_address.h"

#include <map>
#include <string>

namespace kvr {

using StoredValues = std::map<ObjectAddress, std::string>;

struct StoreLoadResult {
  StoredValues values;
  // Empty on success; a missing file is a first start and no error.
  std::string error;
};

StoreLoadResult LoadParameterStore(const std::string& path);

// True once the values are on disk: written to a temporary file beside the store, flushed,
// renamed over it, and the directory flushed.
bool SaveParameterStore(const std::string& path, const StoredValues& values);

std::string FormatParameterStore(const StoredValues& values);
StoreLoadResult ParseParameterStore(const std::string& text);

} // namespace kvr
