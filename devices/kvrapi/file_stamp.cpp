#include "devices/kvrapi/file_stamp.h"

#include <sys/stat.h>

namespace kvr {
namespace {

// Coarser than the timestamps of any local file system, two-second ones included.
constexpr std::chrono::seconds SettleTime{3};

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

FileStamp TakeFileStamp(const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  struct stat status {};
  if (path.empty() || stat(path.c_str(), &status) != 0) {
    return stamp;
  }
  stamp.exists = true;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modifiedNs = Nanoseconds(status.st_mtim);
  stamp.changedNs = Nanoseconds(status.st_ctim);
  return stamp;
}

bool IsSettled(const FileStamp& stamp, std::chrono::system_clock::time_point now) {
  if (!stamp.exists) {
    return true;
  }
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamp.changedNs)));
  return changed + SettleTime <= now;
}

} // namespace kvr
