#include "platform/linux/file_version.h"

#include <cerrno>
#include <sys/stat.h>

namespace kvr {

namespace {

// Coarser than the timestamps of any local file system, two-second ones included.
constexpr std::chrono::seconds SettleTime{3};

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::optional<FileVersion> CurrentFileVersion(const std::string& path, int& errorNumber) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    errorNumber = errno;
    return std::nullopt;
  }
  return FileVersion{status.st_dev,
                     status.st_ino,
                     status.st_size,
                     Nanoseconds(status.st_mtim),
                     Nanoseconds(status.st_ctim),
                     S_ISREG(status.st_mode)};
}

bool IsSettled(const FileVersion& version, std::chrono::system_clock::time_point readAt) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(version.changedNs)));
  return changed + SettleTime <= readAt;
}

} // namespace kvr
