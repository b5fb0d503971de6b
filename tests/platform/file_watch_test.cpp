#include "platform/linux/file_watch.h"
#include "platform/request_scope.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvr {
namespace {

namespace fs = std::filesystem;

void Append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// A watched file at dir/settings/registry.reg, what happens to it or around it, and whether
// the count must move: every change that could give the path another version moves it.
struct WatchCase {
  std::string what;
  std::function<void(const fs::path& dir)> change;
  bool moves;
};

void PrintTo(const WatchCase& c, std::ostream* out) {
  *out << c.what;
}

class FileWatchChanges : public ::testing::TestWithParam<WatchCase> {};

TEST_P(FileWatchChanges, MovesTheCountExactlyWhenThePathMayNameAnotherVersion) {
  doubles::TemporaryDirectory directory;
  const fs::path dir = fs::canonical(directory.Path());
  fs::create_directory(dir / "settings");
  Append(dir / "settings" / "registry.reg", "one");
  Append(dir / "settings" / "beside.txt", "one");
  FileWatch watch;
  ASSERT_TRUE(watch.Watch((dir / "settings" / "registry.reg").string()));
  const uint64_t before = watch.Generation();
  EXPECT_EQ(watch.Generation(), before);

  GetParam().change(dir);
  const uint64_t after = watch.Generation();
  EXPECT_EQ(after != before, GetParam().moves);
  // A change is counted once; the count stays until the next one.
  EXPECT_EQ(watch.Generation(), after);
  fs::remove_all(dir.string() + ".old");
}

const WatchCase WatchCases[] = {
    {"written in place", [](const fs::path& d) { Append(d / "settings/registry.reg", "two"); },
     true},
    {"replaced by a rename",
     [](const fs::path& d) {
       Append(d / "settings/next.reg", "two");
       fs::rename(d / "settings/next.reg", d / "settings/registry.reg");
     },
     true},
    {"removed", [](const fs::path& d) { fs::remove(d / "settings/registry.reg"); }, true},
    {"rights changed",
     [](const fs::path& d) { fs::permissions(d / "settings/registry.reg", fs::perms::owner_read); },
     true},
    {"written through another hard link",
     [](const fs::path& d) {
       fs::create_hard_link(d / "settings/registry.reg", d / "elsewhere.reg");
       Append(d / "elsewhere.reg", "two");
     },
     true},
    {"its directory replaced",
     [](const fs::path& d) {
       fs::create_directory(d / "new");
       Append(d / "new/registry.reg", "two");
       fs::rename(d / "settings", d / "old");
       fs::rename(d / "new", d / "settings");
     },
     true},
    {"a directory above replaced",
     [](const fs::path& d) {
       fs::rename(d, d.string() + ".old");
       fs::create_directories(d / "settings");
       Append(d / "settings/registry.reg", "two");
     },
     true},
    {"another file of its directory written",
     [](const fs::path& d) { Append(d / "settings/beside.txt", "two"); }, false},
    {"another directory created beside",
     [](const fs::path& d) { fs::create_directory(d / "other"); }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileWatchChanges, ::testing::ValuesIn(WatchCases),
                         test::CaseName{});

// The kernel's queues of the process, as its descriptors show them.
std::set<int> InotifyDescriptors() {
  std::set<int> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == "anon_inode:inotify") {
      found.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// A file that is written often beside a watched one (the device's parameter store beside its
// settings) must not wake the watch: nothing reaches the kernel's queues, so a look stays one
// system call.
// The names of the entries whose events wait in an inotify queue; reading takes them.
std::multiset<std::string> QueuedNames(int fd) {
  std::multiset<std::string> names;
  alignas(inotify_event) char buffer[64 * 1024];
  const ssize_t length = read(fd, buffer, sizeof buffer);
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->len > 0) {
      names.insert(event->name);
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return names;
}

TEST(FileWatch, WritesToOtherFilesOfTheDirectoryQueueNothing) {
  doubles::TemporaryDirectory directory;
  const fs::path dir = fs::canonical(directory.Path());
  Append(dir / "registry.reg", "one");
  Append(dir / "store", "one");
  const std::set<int> before = InotifyDescriptors();
  FileWatch watch;
  std::set<int> queues = InotifyDescriptors();
  for (const int fd : before) {
    queues.erase(fd);
  }
  ASSERT_FALSE(queues.empty());
  ASSERT_TRUE(watch.Watch((dir / "registry.reg").string()));
  const uint64_t generation = watch.Generation();
  for (int i = 0; i < 3; ++i) {
    Append(dir / "store", "more");
  }
  // Other tests may change the directories above at the same time: only the store's own
  // events would be a fault.
  for (const int fd : queues) {
    EXPECT_EQ(QueuedNames(fd).count("store"), 0u) << "queue " << fd;
  }
  EXPECT_EQ(watch.Generation(), generation);
  // The watched file's own write still reaches them.
  Append(dir / "registry.reg", "two");
  EXPECT_NE(watch.Generation(), generation);
}

TEST(FileWatch, AFileCreatedLaterAndChangedAgainIsSeenEachTime) {
  doubles::TemporaryDirectory directory;
  const fs::path file = fs::canonical(directory.Path()) / "later.reg";
  FileWatch watch;
  ASSERT_TRUE(watch.Watch(file.string()));
  const uint64_t missing = watch.Generation();
  Append(file, "one");
  const uint64_t created = watch.Generation();
  EXPECT_NE(created, missing);
  // Its writes since come through its own watch, which its creation gave it.
  Append(file, "again");
  const uint64_t written = watch.Generation();
  EXPECT_NE(written, created);
  // Replaced since: the new file is watched too.
  Append(fs::path(file.string() + ".new"), "two");
  fs::rename(file.string() + ".new", file);
  const uint64_t replaced = watch.Generation();
  EXPECT_NE(replaced, written);
  fs::create_hard_link(file, file.string() + ".link");
  const uint64_t linked = watch.Generation();
  Append(fs::path(file.string() + ".link"), "three");
  EXPECT_NE(watch.Generation(), linked);
}

// A request's first look speaks for the rest of it; the next request looks afresh. Another
// watch used within the same request looks for itself.
TEST(FileWatch, WithinARequestOnlyItsFirstLookAsksTheKernel) {
  doubles::TemporaryDirectory directory;
  const fs::path file = fs::canonical(directory.Path()) / "request.reg";
  Append(file, "one");
  FileWatch watch;
  FileWatch other;
  ASSERT_TRUE(watch.Watch(file.string()));
  ASSERT_TRUE(other.Watch(file.string()));
  uint64_t first = 0;
  uint64_t otherFirst = 0;
  {
    RequestScope request;
    first = watch.Generation();
    Append(file, "two");
    EXPECT_EQ(watch.Generation(), first);
    {
      RequestScope nested;
      EXPECT_EQ(watch.Generation(), first);
    }
    EXPECT_EQ(watch.Generation(), first);
    otherFirst = other.Generation();
  }
  // Its first look came after the change.
  EXPECT_NE(otherFirst, first);
  RequestScope next;
  EXPECT_NE(watch.Generation(), first);
}

// Whichever thread takes the report in, a call that starts after the change has completed
// sees the count moved, also while another thread is still counting it.
TEST(FileWatch, EveryCallStartedAfterAChangeSeesItOnAnyThread) {
  doubles::TemporaryDirectory directory;
  const fs::path file = fs::canonical(directory.Path()) / "busy.reg";
  Append(file, "0");
  FileWatch watch;
  ASSERT_TRUE(watch.Watch(file.string()));
  // The count before the last completed change, or None before the first.
  constexpr uint64_t None = UINT64_MAX;
  std::atomic<uint64_t> changedAfter{None};
  std::atomic<int> misses{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const uint64_t seenBefore = changedAfter.load();
        if (watch.Generation() == seenBefore && seenBefore != None) {
          misses.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    const uint64_t now = watch.Generation();
    Append(file, "x");
    // From here on, no call may answer `now` again.
    changedAfter.store(now);
  }
  done.store(true);
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(misses.load(), 0);
}

TEST(FileWatch, RefusesPathsItCannotFollow) {
  doubles::TemporaryDirectory directory;
  const fs::path dir = fs::canonical(directory.Path());
  Append(dir / "real.reg", "one");
  fs::create_symlink(dir / "real.reg", dir / "link.reg");
  fs::create_directory_symlink(dir, dir / "linked");
  FileWatch watch;
  EXPECT_FALSE(watch.Watch("relative.reg"));
  EXPECT_FALSE(watch.Watch((dir / "link.reg").string()));
  EXPECT_FALSE(watch.Watch((dir / "linked" / "real.reg").string()));
  EXPECT_FALSE(watch.Watch((dir / "." / "real.reg").string()));
  EXPECT_FALSE(watch.Watch((dir / "missing" / "real.reg").string()));
  EXPECT_TRUE(watch.Watch((dir / "real.reg").string()));
}

} // namespace
} // namespace kvr
