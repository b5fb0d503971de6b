/*
 * Runs the web host as a child process and captures its standard error through a pipe. The
 * constructor forks, reads lines until one names the port, then leaves the stream to a reader
 * thread that appends to output_ under mutex_. Stop and WaitForExit collect the child and store
 * its exit status. Once a status is stored, Signal, Pause and Resume do nothing, because the
 * system may give the process id to another process.
 */
#include "tests/support/host_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace kvr::test {

HostProcess::HostProcess(std::vector<std::string> arguments, std::vector<std::string> env) {
  // The program path goes first because it becomes argv[0]. Port 0 lets the system pick a free
  // port, so the log line is how the test learns it.
  arguments.insert(arguments.begin(), {KVR_WEBHOST_BIN, "--listen", "127.0.0.1:0"});
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    for (const auto& setting : env) {
      // putenv keeps the pointer itself; env lives until execv replaces the process.
      putenv(const_cast<char*>(setting.c_str()));
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test.
    _exit(127);
  }
  // While the parent held a write end, reading would never reach the end of the stream, even after
  // the host exits.
  close(pipeFds[1]);
  std::FILE* stream = fdopen(pipeFds[0], "r");
  // Read until the port shows; then a thread keeps draining so the host never blocks.
  const std::regex listening(R"(listening on https?://127\.0\.0\.1:(\d+))");
  char line[4096];
  while (std::fgets(line, sizeof line, stream) != nullptr) {
    {
      std::lock_guard lock(mutex_);
      output_ += line;
    }
    std::cmatch match;
    if (std::regex_search(line, match, listening)) {
      port_ = static_cast<unsigned short>(std::stoi(match[1].str()));
      break;
    }
  }
  reader_ = std::thread([this, stream] {
    char more[4096];
    while (std::fgets(more, sizeof more, stream) != nullptr) {
      std::lock_guard lock(mutex_);
      output_ += more;
    }
    std::fclose(stream);
  });
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && exitStatus_ == -1) {
    Stop();
  }
  if (reader_.joinable()) {
    // The reader ends when the pipe's write end closes, so the host is stopped before this join.
    reader_.join();
  }
}

std::string HostProcess::Url(const std::string& path, bool secure) const {
  return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

int HostProcess::WaitForExit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A host ended by SIGTERM, signal 15, reports 143.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (reader_.joinable()) {
        // After the join, Output holds everything the host wrote.
        reader_.join();
      }
      return exitStatus_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  exitStatus_ = -1;
  return -1;
}

int HostProcess::Stop(std::chrono::milliseconds bound) {
  if (exitStatus_ != -1) {
    return exitStatus_;
  }
  // A paused host must run again to hear the stop.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  return WaitForExit(bound);
}

void HostProcess::Signal(int signal) {
  if (pid_ > 0 && exitStatus_ == -1) {
    kill(pid_, signal);
  }
}

namespace {

// A stop signal is taken by one thread, which then stops the others; until then the rest run on,
// so a host under load could still answer. Stopped means every thread shows state T.
bool AllThreadsStopped(pid_t pid) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The thread name stands in parentheses and may contain some itself, so the last one counts:
    // in "7 (a) b) T 1" the state is two characters after it.
    const auto afterName = line.rfind(')');
    if (afterName == std::string::npos || afterName + 2 >= line.size() ||
        line[afterName + 2] != 'T') {
      return false;
    }
  }
  // A task directory that cannot be opened counts as not stopped.
  return !error;
}

} // namespace

void HostProcess::Pause() {
  if (pid_ > 0 && exitStatus_ == -1) {
    kill(pid_, SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!AllThreadsStopped(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void HostProcess::Resume() {
  if (pid_ > 0 && exitStatus_ == -1) {
    kill(pid_, SIGCONT);
  }
}

std::string HostProcess::Output() {
  std::lock_guard lock(mutex_);
  return output_;
}

bool HostProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Output copies the text under the lock and releases it, so the reader can append between
  // rounds. The text is looked for once even with a bound of zero.
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int RunCommand(const std::string& command, const std::string& input) {
  std::FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) {
    return -1;
  }
  std::fwrite(input.data(), 1, input.size(), pipe);
  // Closes the command's input, so it sees the end, then waits for it to exit.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kvr::test
