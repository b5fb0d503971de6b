#include "tests/devices/loopback_responder.h"

#include <algorithm>

namespace kvr {

using namespace loopback;

namespace {

// Every wait is bounded so that a test never hangs on a client that went away.
constexpr int PollMs = 50;
constexpr int MaxIdlePolls = 100;

bool ReadSome(Socket connection, std::string& received) {
  for (int polls = 0; polls < MaxIdlePolls; ++polls) {
    if (WaitReadable(connection, PollMs)) {
      char chunk[4096];
      const int got = Receive(connection, chunk, sizeof chunk);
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
  listener_ = ListenOnLoopback(port_);
  if (listener_ == NoSocket) {
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

LoopbackResponder::~LoopbackResponder() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listener_ != NoSocket) {
    CloseSocket(listener_);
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
    if (!WaitReadable(listener_, PollMs)) {
      continue;
    }
    const Socket connection = AcceptConnection(listener_);
    if (connection != NoSocket) {
      connections_.emplace_back([this, connection] {
        Answer(connection);
        CloseSocket(connection);
      });
    }
  }
  for (std::thread& thread : connections_) {
    thread.join();
  }
}

void LoopbackResponder::Answer(Socket connection) {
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
    const int wrote = Send(connection, response.data() + sent,
                           static_cast<int>(std::min<size_t>(response.size() - sent, 1 << 20)));
    if (wrote <= 0) {
      return;
    }
    sent += static_cast<size_t>(wrote);
  }
}

} // namespace kvr
