// The listening side: acceptor thread, connection limit and access list, and the pool of
// worker threads that serve accepted connections.
#pragma once

#include "webhost/host_context.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvr {

class Server {
public:
  // Binds every listening address; throws std::runtime_error naming the one that fails.
  Server(HostContext& host, boost::asio::ssl::context* tls);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::vector<boost::asio::ip::tcp::endpoint> LocalEndpoints() const;
  void Start();
  // Stops accepting, lets running requests finish, closes idle connections. False when
  // requests were still running after the grace time; the threads are then left behind.
  bool Stop(std::chrono::milliseconds grace);

private:
  void AcceptLoop();
  void AcceptOne(boost::asio::ip::tcp::acceptor& acceptor);
  void Refuse(boost::asio::ip::tcp::socket& socket, std::string_view answer);
  void WorkerLoop();

  HostContext& host_;
  boost::asio::ssl::context* tls_;
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  int wakeFd_ = -1;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<boost::asio::ip::tcp::socket> queue_;
  std::size_t openConnections_ = 0;
  std::size_t runningWorkers_ = 0;
  bool stopping_ = false;

  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

} // namespace kvr
