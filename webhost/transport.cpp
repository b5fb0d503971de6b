/*
 * Implements Transport twice, over a bare socket and over a TLS stream, so that connection code
 * can run the same sequence on either: handshake, reads and writes, then ending the sending side.
 * Both wrap the accepted socket in a DeadlineSocket, and Socket() returns that object. Errors come
 * back through the error_code, except at shutdown, where they are dropped.
 */
#include "webhost/transport.h"

#include <boost/asio/write.hpp>

namespace kvr {

namespace {

class PlainTransport final : public Transport {
public:
  explicit PlainTransport(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // Plain TCP has nothing to negotiate; clearing the code reports success to a caller that does
  // not distinguish the two kinds.
  void Handshake(boost::system::error_code& ec) override { ec = {}; }
  std::size_t ReadSome(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) override {
    return socket_.read_some(buffer, ec);
  }
  void WriteAll(const std::vector<boost::asio::const_buffer>& buffers,
                boost::system::error_code& ec) override {
    // A single send may take only part of the data; asio's write repeats until all buffers are
    // sent or an error occurs.
    boost::asio::write(socket_, buffers, ec);
  }
  void ShutdownSend() override {
    // The peer may already have gone, and then shutdown fails with nothing left to do about it.
    boost::system::error_code ignored;
    socket_.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  }
  bool Secure() const override { return false; }
  DeadlineSocket& Socket() override { return socket_; }

private:
  DeadlineSocket socket_;
};

class TlsTransport final : public Transport {
public:
  // The DeadlineSocket lies beneath the TLS stream, so handshake traffic passes through it as
  // well.
  TlsTransport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
      : stream_(DeadlineSocket(std::move(socket)), context) {}

  void Handshake(boost::system::error_code& ec) override {
    stream_.handshake(boost::asio::ssl::stream_base::server, ec);
  }
  std::size_t ReadSome(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) override {
    // This can return bytes that the stream had already received, without new data arriving on the
    // socket.
    return stream_.read_some(buffer, ec);
  }
  void WriteAll(const std::vector<boost::asio::const_buffer>& buffers,
                boost::system::error_code& ec) override {
    boost::asio::write(stream_, buffers, ec);
  }
  void ShutdownSend() override {
    boost::system::error_code ignored;
    // No TLS close_notify exchange: it would wait for the peer's reply.
    stream_.next_layer().lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send,
                                                 ignored);
  }
  bool Secure() const override { return true; }
  DeadlineSocket& Socket() override { return stream_.next_layer(); }

private:
  boost::asio::ssl::stream<DeadlineSocket> stream_;
};

} // namespace

std::unique_ptr<Transport> MakePlainTransport(boost::asio::ip::tcp::socket socket) {
  return std::make_unique<PlainTransport>(std::move(socket));
}

std::unique_ptr<Transport> MakeTlsTransport(boost::asio::ip::tcp::socket socket,
                                            boost::asio::ssl::context& context) {
  return std::make_unique<TlsTransport>(std::move(socket), context);
}

} // namespace kvr
