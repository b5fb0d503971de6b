/*
 * Makes a non-blocking socket block until a fixed point in time: reads and writes try the socket
 * first, and on would_block call Wait and try again.
 */
#include "webhost/deadline_socket.h"

#include <poll.h>

#include <cerrno>

namespace kvr {

DeadlineSocket::DeadlineSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  socket_.non_blocking(true);
  // Head and body leave in separate calls of the extension; Nagle would hold the second.
  socket_.set_option(boost::asio::ip::tcp::no_delay(true));
}

bool DeadlineSocket::Wait(bool forRead, boost::system::error_code& ec) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline_) {
      ec = boost::asio::error::timed_out;
      return false;
    }
    // Rounded up: 0.4 ms left polls for 1 ms instead of spinning with a timeout of 0.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
    pollfd fds[2] = {{socket_.native_handle(), static_cast<short>(forRead ? POLLIN : POLLOUT), 0},
                     {wakeFd_, POLLIN, 0}};
    // The default deadline would overflow poll's int; after a capped 60 s the loop reads the clock
    // again.
    const int timeout = remaining > 60000 ? 60000 : static_cast<int>(remaining);
    const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return false;
    }
    if (ready > 0 && wakeFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      ec = boost::asio::error::operation_aborted;
      return false;
    }
    // Errors and hang-ups count as ready too, since the retried read or write reports them.
    if (ready > 0 && fds[0].revents != 0) {
      return true;
    }
  }
}

} // namespace kvr
