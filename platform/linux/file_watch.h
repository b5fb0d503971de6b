// Changes to files as the kernel reports them, so that a file needs a look at its version only
// after something happened to it or to a directory on its path. The kernel queues the report
// within the call that makes the change, so a change complete before Generation is called has
// moved the count by the time Generation returns. The kernel reports to one queue per processor
// (up to a few), each of them told of every change, so that threads on different processors
// asking at once do not take turns at one queue's reference count.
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
  // watched file may have changed since; one system call when nothing happened, and within a
  // request scope only at the request's first call.
  uint64_t Generation();

private:
  // What a watch descriptor reports that counts: everything, or the entries of these names.
  struct Interest {
    bool everything = false;
    std::set<std::string> names;
  };

  // One inotify instance and what its watch descriptors stand for.
  struct Queue {
    int fd = -1;
    std::map<int, Interest> interests;
  };

  uint64_t Look();
  bool AddWatches(Queue& queue, const std::string& path);
  bool AddWatch(Queue& queue, const std::string& path, uint32_t mask, const std::string& name);
  // Whether the queue held a report that counts; empties it.
  bool Drain(Queue& queue);
  void DrainAll();
  const Queue& OwnQueue() const;

  // Fixed once constructed; empty when the kernel gives no instance.
  std::vector<Queue> queues_;
  std::mutex mutex_;
  // Raised while a drain holds events that the count does not show yet.
  std::atomic<int> draining_{0};
  std::atomic<uint64_t> generation_{0};
  // A watch could not be renewed: every call then moves the count.
  std::atomic<bool> degraded_{false};
  std::vector<std::string> paths_;
};

FileWatch& ProcessFileWatch();

} // namespace kvr
