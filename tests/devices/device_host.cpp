#include "tests/devices/device_host.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvr {
namespace {

// The kernel picks a free port; the host binds it right after. Another process could take it
// in between, which Running() then shows.
uint16_t FreeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe >= 0) {
    close(probe);
  }
  return port;
}

bool Accepts(uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected =
      client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (client >= 0) {
    close(client);
  }
  return connected;
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

} // namespace

DeviceHost::DeviceHost(const std::string& registryFile, const std::string& logFile) {
  port_ = FreeLoopbackPort();
  std::vector<std::string> arguments = {
      KVR_WEBHOST,
      "--listen",
      "127.0.0.1:" + std::to_string(port_),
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
  for (int attempt = 0; attempt < 200 && pid_ > 0; ++attempt) {
    if (Accepts(port_)) {
      return;
    }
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
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(easy) == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return answer;
}

} // namespace kvr
