// What tells one version of a file from another without reading it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvr {

struct FileStamp {
  std::string path;
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  // Set by the kernel at every change of the file, whatever its modification time says.
  int64_t changedNs = 0;

  bool operator==(const FileStamp&) const = default;
};

// A missing or unreadable file has a stamp too: it differs from any stamp of a present file.
FileStamp TakeFileStamp(const std::string& path);

// Has the system report changes to the file, where it can; a stamp taken after a watch has
// begun stands until FileChangeCount moves.
bool WatchFile(const std::string& path);
uint64_t FileChangeCount();

// Two changes within one tick of the file system's clock can leave equal stamps; a stamp
// stands for its contents only once the last change is older than any such tick at now.
bool IsSettled(const FileStamp& stamp, std::chrono::system_clock::time_point now);

} // namespace kvr
