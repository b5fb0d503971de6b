#include "tests/devices/loopback_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvr {
namespace {

// Every wait is bounded so that a test never hangs on a client that went away.
constexpr int PollMs = 50;
constexpr int MaxIdlePolls = 100;

bool ReadSome(int connection, std::string& received) {
  for (int polls = 0; polls < MaxIdlePolls; ++polls) {
    pollfd entry{connection, POLLIN, 0};
    int ready = poll(&entry, 1, PollMs);
    if (ready > 0) {
      char chunk[4096];
      ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) {
        return false;
      }
      received.append(chunk, static_cast<size_t>(got));
      return true;
    }
  }
  return false;
}

size_t ContentLength(const std::string& head) {
  size_t at = head.find("Content-Length:");
  if (at == std::string::npos) {
    at = head.find("content-length:");
  }
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
}

} // namespace

LoopbackResponder::LoopbackResponder(Handler handler) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackResponder::~LoopbackResponder() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listener_ >= 0) {
    close(listener_);
  }
}

std::vector<std::string> LoopbackResponder::Heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

std::vector<std::string> LoopbackResponder::Bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void LoopbackResponder::Serve() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, PollMs) <= 0) {
      continue;
    }
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      connections_.emplace_back([this, connection] {
        Answer(connection);
        close(connection);
      });
    }
  }
  for (std::thread& thread : connections_) {
    thread.join();
  }
}

void LoopbackResponder::Answer(int connection) {
  // One request per connection keeps the responder simple; the answer says so.
  std::string received;
  size_t headEnd = std::string::npos;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadSome(connection, received)) {
      return;
    }
  }
  std::string head = received.substr(0, headEnd);
  size_t bodyLength = ContentLength(head);
  while (received.size() < headEnd + 4 + bodyLength) {
    if (!ReadSome(connection, received)) {
      return;
    }
  }
  std::string body = received.substr(headEnd + 4, bodyLength);
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
    bodies_.push_back(body);
  }
  LoopbackReply reply = handler_(body);
  auto until = std::chrono::steady_clock::now() + reply.delay;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                         " Status\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                         "Content-Length: " +
                         std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  size_t sent = 0;
  while (sent < response.size()) {
    ssize_t wrote = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) {
      return;
    }
    sent += static_cast<size_t>(wrote);
  }
}

} // namespace kvr
