#include "tests/devices/loopback_responder.h"

#include <algorithm>

namespace kvr {

using namespace loopback;

namespace {

// Every wait is bounded so that a test never hangs on a client that went away.
constexpr int PollMs = 50;
constexpr int MaxIdlePolls = 100;

enum class ReadResult { Data, Closed, Idle };

ReadResult ReadSome(Socket connection, std::string& received, const std::atomic<bool>& stopping) {
  for (int polls = 0; polls < MaxIdlePolls && !stopping; ++polls) {
    if (WaitReadable(connection, PollMs)) {
      char chunk[4096];
      const int got = Receive(connection, chunk, sizeof chunk);
      if (got <= 0) {
        return ReadResult::Closed;
      }
      received.append(chunk, static_cast<size_t>(got));
      return ReadResult::Data;
    }
  }
  return ReadResult::Idle;
}

size_t ContentLength(const std::string& head) {
  size_t at = head.find("Content-Length:");
  if (at == std::string::npos) {
    at = head.find("content-length:");
  }
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
}

} // namespace

LoopbackResponder::LoopbackResponder(Handler handler, bool keepAlive)
    : handler_(std::move(handler)), keepAlive_(keepAlive) {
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

int LoopbackResponder::Connections() const {
  std::lock_guard lock(mutex_);
  return connectionCount_;
}

int LoopbackResponder::ClosedByClient() const {
  std::lock_guard lock(mutex_);
  return closedByClient_;
}

void LoopbackResponder::Serve() {
  while (!stopping_) {
    if (!WaitReadable(listener_, PollMs)) {
      continue;
    }
    const Socket connection = AcceptConnection(listener_);
    if (connection != NoSocket) {
      {
        std::lock_guard lock(mutex_);
        ++connectionCount_;
      }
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
  std::string received;
  while (!stopping_ && AnswerOne(connection, received) && keepAlive_) {
  }
}

bool LoopbackResponder::AnswerOne(Socket connection, std::string& received) {
  const auto read = [&] {
    const ReadResult result = ReadSome(connection, received, stopping_);
    if (result == ReadResult::Closed) {
      std::lock_guard lock(mutex_);
      ++closedByClient_;
    }
    return result == ReadResult::Data;
  };
  size_t headEnd = std::string::npos;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (!read()) {
      return false;
    }
  }
  std::string head = received.substr(0, headEnd);
  size_t bodyLength = ContentLength(head);
  while (received.size() < headEnd + 4 + bodyLength) {
    if (!read()) {
      return false;
    }
  }
  std::string body = received.substr(headEnd + 4, bodyLength);
  received.erase(0, headEnd + 4 + bodyLength);
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
    bodies_.push_back(body);
  }
  LoopbackReply reply = handler_(body);
  if (reply.closeUnanswered) {
    return false;
  }
  auto until = std::chrono::steady_clock::now() + reply.delay;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string response =
      "HTTP/1.1 " + std::to_string(reply.status) +
      " Status\r\nContent-Type: text/xml\r\nConnection: " + (keepAlive_ ? "keep-alive" : "close") +
      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  size_t sent = 0;
  while (sent < response.size()) {
    const int wrote = Send(connection, response.data() + sent,
                           static_cast<int>(std::min<size_t>(response.size() - sent, 1 << 20)));
    if (wrote <= 0) {
      return false;
    }
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

} // namespace kvr
