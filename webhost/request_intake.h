// Reads a connection's requests one after another from the bytes it has received: the head,
// held to its limit and admitted (admission.h), then, once the connection has let it, the body,
// de-chunked into the request. What is left in the buffer after a request is the start of the
// next one. No I/O: the connection reads, this decides what the bytes are.
#pragma once

#include "webhost/admission.h"
#include "webhost/request.h"

#include <boost/beast/core/flat_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvr {

class RequestIntake {
public:
  enum class Step {
    More,    // the buffer holds no more of the request: read on
    Head,    // the head is read and admitted; the body waits for ReadBody
    Done,    // the whole request is read
    Refused, // the request is turned away, and with it the connection
    Room,    // a body without a length needs more room than LimitBody gave
  };

  RequestIntake(const Admission& admission, Request& request)
      : admission_(admission), request_(request) {}

  // Starts on the next request, forgetting the last one.
  void Begin();
  // Takes from the buffer what belongs to the request, up to the next step.
  Step Read(boost::beast::flat_buffer& buffer);
  // After Head: the body is read as it comes, in whole pieces.
  void ReadBody() { parser_->eager(true); }
  // The body's length, when the head gives one.
  std::optional<std::uint64_t> BodyLength() const;
  // How far a body without a length may grow before Read asks for more room (Step::Room).
  void LimitBody(std::size_t room);

  bool HeadRead() const { return parser_ && parser_->is_header_done(); }
  bool Done() const { return parser_ && parser_->is_done(); }
  // Where the admitted request points; valid from Head on.
  RequestTarget& Target() { return target_; }
  // Why the request was turned away; valid once Read has said Refused.
  const Refusal& Refused() const { return refusal_; }

private:
  Step Refuse(Refusal refusal);

  const Admission& admission_;
  Request& request_;
  std::optional<RequestReader> parser_;
  std::size_t headBytes_ = 0;
  std::size_t bodyRoom_ = 0;
  RequestTarget target_;
  Refusal refusal_;
};

} // namespace kvr
