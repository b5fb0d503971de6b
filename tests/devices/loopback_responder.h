// A tiny HTTP server on 127.0.0.1 that plays another device's web service: every request is
// answered by the handler the test gives it, each connection on its own thread.
#pragma once

#include "tests/devices/loopback_socket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr {

struct LoopbackReply {
  int status = 200;
  std::string body;
  // Held back this long before anything is sent, to play a slow device.
  std::chrono::milliseconds delay{0};
  // Read the request, then close the connection without a word, as a device that died.
  bool closeUnanswered = false;
};

class LoopbackResponder {
public:
  // Called from the connections' threads, possibly at the same time.
  using Handler = std::function<LoopbackReply(const std::string& requestBody)>;

  // keepAlive: a connection carries request after request, as our web host's do; otherwise
  // each answer says Connection: close.
  explicit LoopbackResponder(Handler handler, bool keepAlive = false);
  ~LoopbackResponder();
  LoopbackResponder(const LoopbackResponder&) = delete;
  LoopbackResponder& operator=(const LoopbackResponder&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The heads (request line and headers) and bodies received so far.
  std::vector<std::string> Heads() const;
  std::vector<std::string> Bodies() const;
  // Connections accepted, and those the client closed.
  int Connections() const;
  int ClosedByClient() const;

private:
  void Serve();
  void Answer(loopback::Socket connection);
  // False when the connection is done with.
  bool AnswerOne(loopback::Socket connection, std::string& received);

  Handler handler_;
  bool keepAlive_ = false;
  int connectionCount_ = 0;
  int closedByClient_ = 0;
  loopback::Socket listener_ = loopback::NoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::string> bodies_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

} // namespace kvr
