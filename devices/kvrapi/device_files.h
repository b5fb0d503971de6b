// The local device's door to the file system: the few calls that differ from one operating
// system to the next. Each system provides one table; tests wrap the table to make calls fail.
#pragma once

#include "devices/kvrapi/file_stamp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// An open file as the table hands it out; NoFile when none could be opened.
using FileHandle = intptr_t;
constexpr FileHandle NoFile = -1;

struct DeviceFiles {
  // Handed to every function of the table: a wrapper keeps its state here, not in statics.
  void* context;
  // Opens an existing file to write over its bytes in place.
  FileHandle (*openInPlace)(void* context, const std::string& path);
  // Writes bytes over the file from offset on and returns true once they are on stable
  // storage, in the file that its name still gives. Within the file's length its size stays,
  // so the flush has no size to record.
  bool (*writeDurably)(void* context, FileHandle file, uint64_t offset, std::string_view bytes);
  void (*closeFile)(void* context, FileHandle file);
  // Puts bytes in place of the file, creating it when missing: a crash at any moment leaves
  // the old or the new contents. True once the new contents and their name are on stable
  // storage.
  bool (*replaceDurably)(void* context, const std::string& path, std::string_view bytes);
  FileStamp (*takeStamp)(void* context, const std::string& path);
  // Has the system report changes to the file and the directories above it; false when it
  // cannot, and then only a stamp tells.
  bool (*watchFile)(void* context, const std::string& path);
  // A count that differs from every earlier one whenever a watched file may have changed
  // since: a change complete before the call has moved it.
  uint64_t (*changeCount)(void* context);

  FileHandle OpenInPlace(const std::string& path) const { return openInPlace(context, path); }
  bool WriteDurably(FileHandle file, uint64_t offset, std::string_view bytes) const {
    return writeDurably(context, file, offset, bytes);
  }
  void CloseFile(FileHandle file) const { closeFile(context, file); }
  bool ReplaceDurably(const std::string& path, std::string_view bytes) const {
    return replaceDurably(context, path, bytes);
  }
  FileStamp TakeStamp(const std::string& path) const { return takeStamp(context, path); }
  bool WatchFile(const std::string& path) const { return watchFile(context, path); }
  uint64_t ChangeCount() const { return changeCount(context); }
};

// The implementation for the operating system this was built for.
const DeviceFiles& NativeDeviceFiles();
// The table in force for this process; the native one until replaced.
const DeviceFiles& CurrentDeviceFiles();
// Puts another table in force and returns the one it replaces. The table given must outlive
// its use.
const DeviceFiles& ReplaceDeviceFiles(const DeviceFiles& files);

} // namespace kvr
