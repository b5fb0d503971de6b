// The local device's door to the file system: the few calls that differ from one operating
// system to the next. Each system provides one table; tests wrap the table to make calls fail.
#pragma once

#include "devices/kvrapi/file_stamp.h"

#include <string>
#include <string_view>

namespace kvr {

struct DeviceFiles {
  // Handed back to every call; a wrapping table keeps its state here.
  void* context;
  // Adds bytes at the end of an existing file and returns true once they are on stable
  // storage. On failure the file is cut back to its length before, as far as it can be.
  bool (*AppendDurably)(void* context, const std::string& path, std::string_view bytes);
  // Puts bytes in place of the file, creating it when missing: a crash at any moment leaves
  // the old or the new contents. True once the new contents and their name are on stable
  // storage.
  bool (*ReplaceDurably)(void* context, const std::string& path, std::string_view bytes);
  FileStamp (*TakeStamp)(void* context, const std::string& path);
};

// The implementation for the operating system this was built for.
const DeviceFiles& NativeDeviceFiles();
// The table in force for this process; the native one until replaced.
const DeviceFiles& CurrentDeviceFiles();
// Puts another table in force and returns the one it replaces. The table given must outlive
// its use.
const DeviceFiles& ReplaceDeviceFiles(const DeviceFiles& files);

} // namespace kvr
