#include "webhost/server.h"

#include "webhost/connection.h"

#include <boost/asio/ip/v6_only.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace kvr {

namespace asio = boost::asio;
using asio::ip::tcp;

Server::Server(HostContext& host, asio::ssl::context* tls) : host_(host), tls_(tls) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    throw std::runtime_error("cannot create the shutdown event");
  }
  for (const auto& listen : host_.config.listen) {
    const std::string where = listen.host + ":" + std::to_string(listen.port);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(listen.host, ec);
    if (ec) {
      throw std::runtime_error("cannot listen on " + where + ": not an IP address");
    }
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(address, listen.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) {
      acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
      if (address.is_v6()) {
        acceptor->set_option(asio::ip::v6_only(true), ec);
      }
      acceptor->bind(endpoint, ec);
    }
    if (!ec) {
      acceptor->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    }
    acceptor->non_blocking(true);
    acceptors_.push_back(std::move(acceptor));
  }
}

Server::~Server() {
  if (acceptor_.joinable() || !workers_.empty()) {
    Stop(std::chrono::milliseconds(0));
  }
  close(wakeFd_);
}

std::vector<tcp::endpoint> Server::LocalEndpoints() const {
  std::vector<tcp::endpoint> endpoints;
  for (const auto& acceptor : acceptors_) {
    endpoints.push_back(acceptor->local_endpoint());
  }
  return endpoints;
}

void Server::Start() {
  for (std::size_t i = 0; i < host_.config.threads; ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

bool Server::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  host_.stopRequested = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
  queued_.notify_all();
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  std::unique_lock lock(mutex_);
  const bool done = finished_.wait_for(lock, grace, [this] { return runningWorkers_ == 0; }) ||
                    runningWorkers_ == 0;
  lock.unlock();
  if (!done) {
    for (auto& worker : workers_) {
      worker.detach();
    }
    workers_.clear();
    return false;
  }
  for (auto& worker : workers_) {
    worker.join();
  }
  workers_.clear();
  return true;
}

void Server::AcceptLoop() {
  std::vector<pollfd> fds;
  for (const auto& acceptor : acceptors_) {
    fds.push_back({acceptor->native_handle(), POLLIN, 0});
  }
  fds.push_back({wakeFd_, POLLIN, 0});
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      continue;
    }
    if ((fds.back().revents & POLLIN) != 0) {
      break;
    }
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) {
        AcceptOne(*acceptors_[i]);
      }
    }
  }
  for (auto& acceptor : acceptors_) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
}

void Server::Refuse(tcp::socket& socket, std::string_view answer) {
  // Best effort: a refused client gets a reason when its socket has room, never a wait.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  if (tls_ == nullptr && !answer.empty()) {
    socket.write_some(asio::buffer(answer.data(), answer.size()), ec);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void Server::AcceptOne(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  tcp::socket socket(io_);
  acceptor.accept(socket, ec);
  if (ec) {
    return;
  }
  const auto remote = socket.remote_endpoint(ec);
  if (ec) {
    return;
  }
  if (!host_.accessList.Permits(remote.address())) {
    host_.errorLog.Write("refused " + remote.address().to_string() + " by the access list");
    Refuse(socket, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
                   "Content-Length: 10\r\nConnection: close\r\n\r\nForbidden\n");
    return;
  }
  std::lock_guard lock(mutex_);
  if (openConnections_ >= host_.config.maxConnections) {
    host_.errorLog.Write("refused " + remote.address().to_string() + ": too many connections");
    Refuse(socket, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                   "Content-Length: 20\r\nConnection: close\r\n\r\nService Unavailable\n");
    return;
  }
  ++openConnections_;
  queue_.push_back(std::move(socket));
  queued_.notify_one();
}

void Server::WorkerLoop() {
  std::unique_lock lock(mutex_);
  ++runningWorkers_;
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      break;
    }
    tcp::socket socket = std::move(queue_.front());
    queue_.pop_front();
    const bool serve = !stopping_;
    lock.unlock();
    if (serve) {
      try {
        auto transport = tls_ != nullptr ? MakeTlsTransport(std::move(socket), *tls_)
                                         : MakePlainTransport(std::move(socket));
        Connection(host_, std::move(transport), wakeFd_).Serve();
      } catch (const std::exception& error) {
        host_.errorLog.Write(std::string("connection failed: ") + error.what());
      }
    }
    lock.lock();
    --openConnections_;
  }
  --runningWorkers_;
  finished_.notify_all();
}

} // namespace kvr
