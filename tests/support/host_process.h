// Starts kvr-webhost as a child process on a free loopback port and stops it again.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {

class HostProcess {
public:
  // Adds "--listen 127.0.0.1:0" and waits until the host reports its port, or exits.
  explicit HostProcess(std::vector<std::string> arguments, std::vector<std::string> env = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Running() const { return port_ != 0; }
  unsigned short Port() const { return port_; }
  int Pid() const { return pid_; }
  std::string Url(const std::string& path, bool secure = false) const;
  // Sends SIGTERM and waits (bounded); the exit status, or -1 when it had to be killed.
  int Stop(std::chrono::milliseconds bound = std::chrono::seconds(15));
  // Sends a signal, as an operator or a service manager would.
  void Signal(int signal);
  // Freezes the host, as a device that stopped answering; Resume undoes it.
  void Pause();
  void Resume();
  // Exit status of a host that ended by itself (start-up refusal), waiting a bounded time.
  int WaitForExit(std::chrono::milliseconds bound = std::chrono::seconds(15));
  std::string Output();
  // The host writes its log on its own time: wait a bounded while for a text to show.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds bound = std::chrono::seconds(5));

private:
  int pid_ = -1;
  int exitStatus_ = -1;
  unsigned short port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// Runs a command line through the shell, feeding it input; returns its exit status.
int RunCommand(const std::string& command, const std::string& input = {});

} // namespace kvr::test
