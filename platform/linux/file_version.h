// What tells one version of a file from another without reading it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kvr {

struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  // Set by the kernel at every change of the file, whatever its modification time says.
  int64_t changedNs = 0;
  bool regular = false;

  bool operator==(const FileVersion&) const = default;
};

// Nothing when the file cannot be looked at; errorNumber then holds the reason.
std::optional<FileVersion> CurrentFileVersion(const std::string& path, int& errorNumber);

// Two changes within one tick of the file system's clock can leave equal versions; a version
// stands for the file's contents only once its last change is older than any such tick at the
// time the contents were read.
bool IsSettled(const FileVersion& version, std::chrono::system_clock::time_point readAt);

} // namespace kvr
