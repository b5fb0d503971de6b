// The listening side: the I/O threads that move every connection's bytes, the acceptors with
// their connection caps and access list, and the slots for blocking calls.
#pragma once

#include "webhost/admission.h"
#include "webhost/authentication.h"
#include "webhost/call_slots.h"
#include "webhost/connection.h"
#include "webhost/connection_table.h"
#include "webhost/host_context.h"
#include "webhost/io_lanes.h"
#include "webhost/login_throttle.h"
#include "webhost/refusal_log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kvr {

class Server {
public:
  // Binds every listening address; throws ConfigError naming the one that fails and why.
  // Reads the password file when the settings name one (throws std::runtime_error when that
  // fails) and the access list's rules (std::invalid_argument for one that is no CIDR).
  Server(HostContext& host, boost::asio::ssl::context* tls);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::vector<boost::asio::ip::tcp::endpoint> LocalEndpoints() const;
  void Start();
  // Stops accepting, closes idle and half-read connections at once, lets running calls finish
  // and their answers go. False when calls were still running after the grace time; their
  // threads are then left behind.
  bool Stop(std::chrono::milliseconds grace);

private:
  void Accept(std::size_t listener);
  void Accepted(std::size_t listener, LaneSocket socket);
  // Turns a connection away: the host's own answer when the socket has room for it, then close.
  void Refuse(LaneSocket& socket, const std::string& address, const Refusal& refusal);

  HostContext& host_;
  boost::asio::ssl::context* tls_;
  // Declared before the lanes: connections still queued in them when these go release their
  // place in the table and their call slot.
  ConnectionTable table_;
  RefusalLog refusals_;
  LoginThrottle logins_;
  Admission admission_;
  std::unique_ptr<Authentication> authentication_; // null: no login
  CallSlots calls_;
  ConnectionServices services_;
  IoLanes lanes_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  boost::asio::steady_timer acceptPause_;
  bool started_ = false;
  bool stopped_ = false;
};

} // namespace kvr
