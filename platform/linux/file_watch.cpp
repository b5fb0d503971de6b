#include "platform/linux/file_watch.h"

#include "platform/request_scope.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvr {

namespace {

// A write, a change of times, owner or rights, a removal or a rename of the file itself.
constexpr uint32_t FileMask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;
// For an entry of a directory: created, removed, renamed, or a change of times, owner or rights,
// and the directory itself removed or renamed. Writes are left to the watched file's own watch
// (a file created later gets one as its creation is counted): a directory reports the writes of
// every file in it, and a device's parameter store beside its settings would otherwise wake the
// watch at every commit.
constexpr uint32_t DirectoryMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// Reports that concern the watched object itself, or that some reports were lost.
constexpr uint32_t SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// An absolute path whose directory is its own real path: no link, "." or ".." on the way, so
// the directories watched are the ones the path goes through.
bool IsPlainPath(const std::string& path) {
  if (!path.starts_with('/') || path.ends_with('/')) {
    return false;
  }
  const std::string directory = DirectoryOf(path);
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr || directory != resolved) {
    return false;
  }
  struct stat status {};
  // A missing file is watched through its directory until it is created.
  return lstat(path.c_str(), &status) != 0 ? errno == ENOENT : !S_ISLNK(status.st_mode);
}

} // namespace

// Enough to keep the processors of a busy server apart, few enough for the per-user limit of
// instances when many processes watch.
constexpr unsigned MaxQueues = 4;

FileWatch::FileWatch() {
  const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1U, MaxQueues);
  for (unsigned i = 0; i < wanted; ++i) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Fewer queues serve as well, only with more waiting.
    if (fd < 0) {
      break;
    }
    queues_.push_back(Queue{fd, {}});
  }
}

FileWatch::~FileWatch() {
  for (const Queue& queue : queues_) {
    close(queue.fd);
  }
}

bool FileWatch::Watch(const std::string& path) {
  if (queues_.empty()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) {
    return true;
  }
  if (!IsPlainPath(path)) {
    return false;
  }
  for (Queue& queue : queues_) {
    if (!AddWatches(queue, path)) {
      return false;
    }
  }
  paths_.push_back(path);
  return true;
}

bool FileWatch::AddWatches(Queue& queue, const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && !AddWatch(queue, path, FileMask, {})) {
    return false;
  }
  for (std::string child = path; child != "/"; child = DirectoryOf(child)) {
    if (!AddWatch(queue, DirectoryOf(child), DirectoryMask, NameOf(child))) {
      return false;
    }
  }
  return true;
}

bool FileWatch::AddWatch(Queue& queue, const std::string& path, uint32_t mask,
                         const std::string& name) {
  const int wd = inotify_add_watch(queue.fd, path.c_str(), mask);
  if (wd < 0) {
    // The file went away meanwhile: its directory tells of its return.
    return errno == ENOENT && name.empty();
  }
  Interest& interest = queue.interests[wd];
  if (name.empty()) {
    interest.everything = true;
  } else {
    interest.names.insert(name);
  }
  return true;
}

const FileWatch::Queue& FileWatch::OwnQueue() const {
  const int cpu = sched_getcpu();
  return queues_[cpu < 0 ? 0 : static_cast<size_t>(cpu) % queues_.size()];
}

uint64_t FileWatch::Generation() {
  // The request's first look speaks for all of it; a count moved since by another thread's
  // look is newer still.
  if (uint64_t looked = 0; RequestScope::Recall(this, looked)) {
    return std::max(looked, generation_.load());
  }
  const uint64_t generation = Look();
  RequestScope::Keep(this, generation);
  return generation;
}

uint64_t FileWatch::Look() {
  if (queues_.empty() || degraded_.load()) {
    return generation_.fetch_add(1) + 1;
  }
  int pending = 0;
  // Every queue hears of every change, so the own one tells. A drain that has taken the
  // reports out of the queues has not counted them yet.
  if (ioctl(OwnQueue().fd, FIONREAD, &pending) == 0 && pending == 0 && draining_.load() == 0) {
    return generation_.load();
  }
  std::lock_guard lock(mutex_);
  draining_.fetch_add(1);
  DrainAll();
  draining_.fetch_sub(1);
  return generation_.load();
}

// All queues at once, so that one change moves the count once and not once per queue.
void FileWatch::DrainAll() {
  bool changed = false;
  for (Queue& queue : queues_) {
    changed = Drain(queue) || changed;
  }
  if (!changed) {
    return;
  }
  // A replaced file or directory is another inode: it is watched afresh.
  bool renewed = true;
  for (Queue& queue : queues_) {
    for (const std::string& path : paths_) {
      renewed = AddWatches(queue, path) && renewed;
    }
  }
  if (!renewed) {
    degraded_.store(true);
  }
  generation_.fetch_add(1);
}

bool FileWatch::Drain(Queue& queue) {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    const ssize_t got = read(queue.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const auto interest = queue.interests.find(event->wd);
      const bool named = interest != queue.interests.end() &&
                         (interest->second.everything ||
                          (event->len > 0 && interest->second.names.contains(event->name)));
      changed = changed || named || (event->mask & (SelfEvents | IN_Q_OVERFLOW)) != 0;
    }
  }
  return changed;
}

FileWatch& ProcessFileWatch() {
  static FileWatch watch;
  return watch;
}

} // namespace kvr
