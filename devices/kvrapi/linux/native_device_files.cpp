// The Linux implementation: writes in place and flushes with fdatasync, replaces by renaming a
// flushed temporary file over the old one and flushing the directory; changes come from the
// file watch.
#include "devices/kvrapi/device_files.h"
#include "platform/linux/file_watch.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Asks for the link count alone. A look at the file's times would have its next write stamped
// with a fine-grained time, which dirties the inode at every commit, and each flush would then
// write the inode besides the data; left alone, the time moves once per clock tick.
bool StillNamed(int fd) {
  struct statx status {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &status) == 0 &&
      (status.stx_mask & STATX_NLINK) != 0) {
    return status.stx_nlink > 0;
  }
  struct stat fallback {};
  return fstat(fd, &fallback) == 0 && fallback.st_nlink > 0;
}

FileHandle LinuxOpenInPlace(void* /*context*/, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  return fd < 0 ? NoFile : fd;
}

bool LinuxWriteDurably(void* /*context*/, FileHandle file, uint64_t offset,
                       std::string_view bytes) {
  const int fd = static_cast<int>(file);
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    offset += static_cast<uint64_t>(written);
  }
  // A file removed or replaced under its name would never be read again.
  return fdatasync(fd) == 0 && StillNamed(fd);
}

void LinuxCloseFile(void* /*context*/, FileHandle file) {
  close(static_cast<int>(file));
}

bool LinuxReplaceDurably(void* /*context*/, const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool saved = WriteAll(fd, bytes) && fdatasync(fd) == 0;
  saved = close(fd) == 0 && saved;
  saved = saved && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!saved) {
    std::remove(temporary.c_str());
    return false;
  }
  return SyncDirectory(DirectoryOf(path));
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp LinuxTakeStamp(void* /*context*/, const std::string& path) {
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

bool LinuxWatchFile(void* /*context*/, const std::string& path) {
  return ProcessFileWatch().Watch(path);
}

uint64_t LinuxChangeCount(void* /*context*/) {
  return ProcessFileWatch().Generation();
}

constexpr DeviceFiles LinuxDeviceFiles{nullptr,        LinuxOpenInPlace,    LinuxWriteDurably,
                                       LinuxCloseFile, LinuxReplaceDurably, LinuxTakeStamp,
                                       LinuxWatchFile, LinuxChangeCount};

} // namespace

const DeviceFiles& NativeDeviceFiles() {
  return LinuxDeviceFiles;
}

} // namespace kvr
