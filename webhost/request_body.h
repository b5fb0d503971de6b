// The body of one request, read from the connection only as far as someone asks for it.
#pragma once

#include "webhost/transport.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <optional>

namespace kvr {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

class RequestBody {
public:
  RequestBody(Transport& transport, boost::beast::flat_buffer& buffer, RequestParser& parser);

  // Stores up to size bytes; 0 at the end of the body, when the client has gone, or when
  // the request deadline has passed.
  std::size_t Read(void* data, std::size_t size);
  // Reads until size bytes are stored or the body ends; returns the count.
  std::size_t ReadFull(void* data, std::size_t size);
  // Reads and drops what is left when that is at most limit bytes; true when the body is
  // then complete, so the connection can serve another request.
  bool Discard(std::size_t limit);

  // What the head announced: a Content-Length, or a chunked body of unknown length.
  std::optional<std::uint64_t> ContentLength() const {
    const auto length = parser_.content_length();
    return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
  }
  bool Chunked() const { return parser_.chunked(); }
  bool Announced() const { return Chunked() || ContentLength().value_or(0) != 0; }
  bool Complete() const { return parser_.is_done(); }
  bool Failed() const { return failed_; }

private:
  void SendContinue();

  Transport& transport_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool continueSent_ = false;
  bool failed_ = false;
};

} // namespace kvr
