// The byte stream of one connection, plain TCP or TLS, with the deadline of its socket.
#pragma once

#include "webhost/deadline_socket.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <vector>

namespace kvr {

class Transport {
public:
  virtual ~Transport() = default;

  virtual void Handshake(boost::system::error_code& ec) = 0;
  virtual std::size_t ReadSome(boost::asio::mutable_buffer buffer,
                               boost::system::error_code& ec) = 0;
  // Writes every byte of the buffers, gathered into as few sends as the stream allows.
  virtual void WriteAll(const std::vector<boost::asio::const_buffer>& buffers,
                        boost::system::error_code& ec) = 0;
  // Ends the sending side, so that the client sees the response end before the close.
  virtual void ShutdownSend() = 0;
  virtual bool Secure() const = 0;
  virtual DeadlineSocket& Socket() = 0;

  // Beast's sync parser reads through these.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    const auto first = boost::asio::buffer_sequence_begin(buffers);
    if (first == boost::asio::buffer_sequence_end(buffers)) {
      ec = {};
      return 0;
    }
    return ReadSome(*first, ec);
  }
  template <class MutableBuffers> std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    boost::asio::detail::throw_error(ec, "read_some");
    return n;
  }
};

std::unique_ptr<Transport> MakePlainTransport(boost::asio::ip::tcp::socket socket);
std::unique_ptr<Transport> MakeTlsTransport(boost::asio::ip::tcp::socket socket,
                                            boost::asio::ssl::context& context);

} // namespace kvr
