// Changes to files as the kernel reports them, so that a file needs a look at its version only
// after something happened to it or to a directory on its path. The kernel queues the report
// within the call that makes the change, so a change complete before Generation is called has
// moved the count by the time Generation returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kvr {

class FileWatch {
public:
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the file at path and every directory above it for what could give the path another
  // version. False when it cannot (a relative path, a symbolic link on the way, no watches
  // left): such a file must be looked at at every use.
  bool Watch(const std::string& path);
  // Takes in what the kernel reported. The count differs from every earlier one whenever a
  // watched file may have changed since; one system call when nothing happened.
  uint64_t Generation();

private:
  // What a watch descriptor reports that counts: everything, or the entries of these names.
  struct Interest {
    bool everything = false;
    std::set<std::string> names;
  };

  bool AddWatches(const std::string& path);
  bool AddWatch(const std::string& path, uint32_t mask, const std::string& name);
  void Drain();

  int fd_ = -1;
  std::mutex mutex_;
  // Raised while a drain holds events that the count does not show yet.
  std::atomic<int> draining_{0};
  std::atomic<uint64_t> generation_{0};
  // A watch could not be renewed: every call then moves the count.
  std::atomic<bool> degraded_{false};
  std::vector<std::string> paths_;
  std::map<int, Interest> interests_;
};

FileWatch& ProcessFileWatch();

} // namespace kvr
