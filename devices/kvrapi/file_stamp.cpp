#include "devices/kvrapi/file_stamp.h"

#include "devices/kvrapi/device_files.h"

namespace kvr {
namespace {

// Coarser than the timestamps of any local file system, two-second ones included.
constexpr std::chrono::seconds SettleTime{3};

} // namespace

FileStamp TakeFileStamp(const std::string& path) {
  return CurrentDeviceFiles().TakeStamp(path);
}

bool WatchFile(const std::string& path) {
  return CurrentDeviceFiles().WatchFile(path);
}

uint64_t FileChangeCount() {
  return CurrentDeviceFiles().ChangeCount();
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
