// A TCP socket whose blocking reads and writes give up at a deadline, so that one deadline
// can cover a whole request however its bytes trickle in. It meets Asio's sync stream
// requirements, so the TLS stream can sit on top of it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

namespace kvr {

class DeadlineSocket {
public:
  using Clock = std::chrono::steady_clock;
  using lowest_layer_type = boost::asio::ip::tcp::socket;
  using executor_type = lowest_layer_type::executor_type;

  explicit DeadlineSocket(boost::asio::ip::tcp::socket socket);

  lowest_layer_type& lowest_layer() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  Clock::time_point Deadline() const { return deadline_; }
  // While set, a wait also ends (operation_aborted) when this descriptor becomes readable.
  void SetWakeDescriptor(int fd) { wakeFd_ = fd; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.read_some(buffers, ec);
      if (ec != boost::asio::error::would_block || !Wait(true, ec)) {
        return n;
      }
    }
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block || !Wait(false, ec)) {
        return n;
      }
    }
  }

  template <class Buffers> std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    boost::asio::detail::throw_error(ec, "read_some");
    return n;
  }

  template <class Buffers> std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    boost::asio::detail::throw_error(ec, "write_some");
    return n;
  }

private:
  // True when the socket is ready; false with ec set on timeout, wake-up or failure.
  bool Wait(bool forRead, boost::system::error_code& ec);

  boost::asio::ip::tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
  int wakeFd_ = -1;
};

} // namespace kvr
