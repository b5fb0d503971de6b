// Puts itself in force in place of the local device's file calls for its lifetime: records
// the store's writes and fails, tears or holds those it is told to; the others go on to the
// table it wraps.
#pragma once

#include "devices/kvrapi/device_files.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

class RecordingDeviceFiles {
public:
  RecordingDeviceFiles() : inner_(ReplaceDeviceFiles(table_)) {}
  ~RecordingDeviceFiles() { ReplaceDeviceFiles(inner_); }
  RecordingDeviceFiles(const RecordingDeviceFiles&) = delete;
  RecordingDeviceFiles& operator=(const RecordingDeviceFiles&) = delete;

  struct Write {
    uint64_t offset = 0;
    std::string bytes;
  };

  // Counted and recorded under the lock, as commits may run on many threads.
  int Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int Replaces() const {
    std::lock_guard lock(mutex_);
    return replaces_;
  }
  std::vector<Write> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

  // A write that fails reports so after its bytes reached the file, as a failed flush may.
  bool failWrite = false;
  bool failReplace = false;
  // Writes only this many bytes of the next write and fails it: the power went off on the way.
  std::optional<size_t> tearNextWriteAt;
  // Room on the volume for the store: a replace fails when the old and the new file would not
  // fit beside each other.
  std::optional<size_t> volumeBytes;
  // Runs inside each write, before its bytes are written.
  std::function<void()> duringWrite;

private:
  static RecordingDeviceFiles& Self(void* context) {
    return *static_cast<RecordingDeviceFiles*>(context);
  }
  static FileHandle OpenInPlace(void* context, const std::string& path) {
    return Self(context).inner_.OpenInPlace(path);
  }
  static bool WriteDurably(void* context, FileHandle file, uint64_t offset,
                           std::string_view bytes) {
    RecordingDeviceFiles& self = Self(context);
    std::optional<size_t> tear;
    {
      std::lock_guard lock(self.mutex_);
      ++self.writes_;
      self.written_.push_back({offset, std::string(bytes)});
      tear = std::exchange(self.tearNextWriteAt, std::nullopt);
    }
    if (self.duringWrite) {
      self.duringWrite();
    }
    if (tear) {
      self.inner_.WriteDurably(file, offset, bytes.substr(0, *tear));
      return false;
    }
    return self.inner_.WriteDurably(file, offset, bytes) && !self.failWrite;
  }
  static void CloseFile(void* context, FileHandle file) { Self(context).inner_.CloseFile(file); }
  static bool Replace(void* context, const std::string& path, std::string_view bytes) {
    RecordingDeviceFiles& self = Self(context);
    {
      std::lock_guard lock(self.mutex_);
      ++self.replaces_;
    }
    if (self.failReplace ||
        (self.volumeBytes && self.inner_.TakeStamp(path).size + bytes.size() > *self.volumeBytes)) {
      return false;
    }
    return self.inner_.ReplaceDurably(path, bytes);
  }
  static FileStamp Stamp(void* context, const std::string& path) {
    return Self(context).inner_.TakeStamp(path);
  }
  static bool Watch(void* context, const std::string& path) {
    return Self(context).inner_.WatchFile(path);
  }
  static uint64_t Changes(void* context) { return Self(context).inner_.ChangeCount(); }

  mutable std::mutex mutex_;
  int writes_ = 0;
  int replaces_ = 0;
  std::vector<Write> written_;
  const DeviceFiles table_{this,    OpenInPlace, WriteDurably, CloseFile,
                           Replace, Stamp,       Watch,        Changes};
  const DeviceFiles& inner_;
};

} // namespace kvr
