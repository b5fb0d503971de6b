/*
 * Runs a web host as a child process and posts SOAP envelopes to it. The constructor forks, sends
 * the child's output to the log file and polls that file until the host names its port; Url() then
 * builds on that port. The process id is the shared state: it is above 0 while there is a child to
 * signal or reap, and Stop, which the destructor also calls, sets it to -1. PostReadWrite stands
 * apart and needs just a URL.
 */
#include "tests/devices/device_host.h"

#include <chrono>
#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvr {
namespace {

// The port the host reports once it listens, from the log lines written after offset; 0 until
// then. The host binds port 0 itself, so no other process can take the port in between.
uint16_t ListeningPort(const std::string& logFile, std::streamoff offset) {
  std::ifstream log(logFile, std::ios::binary);
  log.seekg(offset);
  const std::string written{std::istreambuf_iterator<char>(log), {}};
  // The line break belongs to the pattern, so a port still being written, such as 401 of 40123,
  // does not match yet.
  static const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+)\n)");
  std::smatch match;
  if (!std::regex_search(written, match, listening)) {
    return 0;
  }
  return static_cast<uint16_t>(std::stoi(match[1].str()));
}

// libcurl takes a returned count other than the one it passed as an error and ends the transfer.
size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

} // namespace

DeviceHost::DeviceHost(const std::string& registryFile, const std::string& logFile) {
  std::error_code noLog;
  // Measured before the fork, because the log is appended to and an earlier host's line would give
  // its old port. With no log yet, file_size sets the error and its result is unusable, so reading
  // starts at 0.
  const auto logStart = static_cast<std::streamoff>(std::filesystem::file_size(logFile, noLog));
  std::vector<std::string> arguments = {
      KVR_WEBHOST,
      "--listen",
      "127.0.0.1:0",
      "--extension",
      "/KVRWebService.dll=" KVR_LIBRARY_DIR "/libKVRWebService.so",
      "--library-path",
      KVR_LIBRARY_DIR,
      "--registry-file",
      registryFile,
  };
  // Everything the child needs is prepared here: after fork it only redirects and execs.
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Sanitized builds on a loaded machine start slowly; the bound only stops a hang.
  for (int attempt = 0; attempt < 1200 && pid_ > 0; ++attempt) {
    port_ = ListeningPort(logFile, noLog ? 0 : logStart);
    if (port_ != 0) {
      return;
    }
    // A host that exited early is reaped here, and -1 keeps Stop from signalling an id the system
    // may have given to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Stop();
}

DeviceHost::~DeviceHost() {
  Stop();
}

std::string DeviceHost::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/KVRWebService.dll";
}

void DeviceHost::Pause() {
  if (pid_ > 0) {
    kill(pid_, SIGSTOP);
  }
}

void DeviceHost::Resume() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
  }
}

void DeviceHost::Stop() {
  if (pid_ <= 0) {
    return;
  }
  // A paused process does not act on SIGTERM until it continues. After 200 waits of 25 ms, about 5
  // seconds, SIGKILL ends it.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

SoapAnswer PostReadWrite(const std::string& url, const std::string& envelope, long timeoutMs) {
  SoapAnswer answer;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    return answer;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying, so envelope must outlive the perform call.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(easy) == CURLE_OK) {
    // A transfer that fails leaves status at 0, which no HTTP answer has.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return answer;
}

} // namespace kvr
