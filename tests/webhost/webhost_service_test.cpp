// The host as a system service runs it: readiness and stopping reported to the manager.
#include "tests/support/host_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

// The datagram socket a service manager hands its services in NOTIFY_SOCKET.
class NotifySocket {
public:
  NotifySocket() {
    std::string pattern = (fs::temp_directory_path() / "kvr-notify-XXXXXX").string();
    directory_ = mkdtemp(pattern.data());
    path_ = (directory_ / "notify").string();
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  bool Bound() const { return bound_; }
  std::string Environment() const { return "NOTIFY_SOCKET=" + path_; }
  // The next message, or "" after a generous wait.
  std::string Receive() const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) {
      return "";
    }
    char message[4096];
    const ssize_t size = recv(fd_, message, sizeof message, 0);
    return size > 0 ? std::string(message, static_cast<std::size_t>(size)) : "";
  }

private:
  fs::path directory_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(HostService, TellsTheManagerWhenReadyAndWhenStopping) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  HostProcess host({}, {manager.Environment()});
  ASSERT_TRUE(host.Running()) << host.Output();

  const std::string ready = manager.Receive();
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
  EXPECT_NE(ready.find("STATUS=listening on " + host.Url("")), std::string::npos) << ready;

  EXPECT_EQ(host.Stop(), 0) << host.Output();
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

} // namespace
} // namespace kvr::test
