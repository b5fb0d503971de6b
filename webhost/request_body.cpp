/*
 * Pulls a request's body through the parser into memory the caller lends for one call. ReadFull
 * and Discard both go through Read, which first answers an Expect header and then waits for bytes.
 * A failed read or write sets failed_ for good, after which Read returns 0 without touching the
 * connection.
 */
#include "webhost/request_body.h"

#include <boost/beast/http/read.hpp>

#include <array>
#include <string_view>

namespace kvr {

namespace http = boost::beast::http;

RequestBody::RequestBody(Transport& transport, boost::beast::flat_buffer& buffer,
                         RequestParser& parser)
    : transport_(transport), buffer_(buffer), parser_(parser) {}

void RequestBody::SendContinue() {
  if (continueSent_) {
    return;
  }
  // Set before the header is looked at, so later reads skip the check whether or not an interim
  // answer was due.
  continueSent_ = true;
  const auto expect = parser_.get()[http::field::expect];
  if (!boost::beast::iequals(expect, "100-continue")) {
    return;
  }
  static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
  boost::system::error_code ec;
  transport_.WriteAll({boost::asio::buffer(interim.data(), interim.size())}, ec);
  failed_ = failed_ || static_cast<bool>(ec);
}

std::size_t RequestBody::Read(void* data, std::size_t size) {
  if (size == 0 || failed_ || parser_.is_done()) {
    return 0;
  }
  SendContinue();
  auto& body = parser_.get().body();
  body.data = data;
  body.size = size;
  // The parser lowers body.size as it stores. A pass may take only chunk framing and store
  // nothing, so the loop goes on until a byte arrives; 0 then means the end or a failure.
  while (body.size == size && !parser_.is_done() && !failed_) {
    boost::system::error_code ec;
    http::read_some(transport_, buffer_, parser_, ec);
    // need_buffer only says that the caller's memory is full, not that the connection failed.
    if (ec && ec != http::error::need_buffer) {
      failed_ = true;
    }
  }
  const std::size_t stored = size - body.size;
  body.data = nullptr;
  body.size = 0;
  return stored;
}

std::size_t RequestBody::ReadFull(void* data, std::size_t size) {
  std::size_t stored = 0;
  while (stored < size) {
    const std::size_t n = Read(static_cast<char*>(data) + stored, size - stored);
    if (n == 0) {
      break;
    }
    stored += n;
  }
  return stored;
}

bool RequestBody::Discard(std::size_t limit) {
  if (parser_.is_done()) {
    return true;
  }
  const auto announced = parser_.content_length_remaining();
  // A client still waiting for "100 Continue" has not sent the body: closing is cheaper.
  const bool awaitingContinue =
      !continueSent_ && boost::beast::iequals(parser_.get()[http::field::expect], "100-continue");
  if (failed_ || awaitingContinue || (announced && *announced > limit)) {
    return false;
  }
  std::array<char, 8192> scratch;
  std::size_t dropped = 0;
  // A chunked body announces no length, so the limit is checked on the way: with a limit of 10000,
  // two full reads of 8192 reach 16384 and end the loop.
  while (!parser_.is_done() && dropped <= limit) {
    const std::size_t n = Read(scratch.data(), scratch.size());
    if (n == 0 && !parser_.is_done()) {
      return false;
    }
    dropped += n;
  }
  return parser_.is_done();
}

} // namespace kvr
