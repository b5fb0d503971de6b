#include "webhost/request_intake.h"

#include "webhost/body_budget.h"

#include <boost/beast/http/error.hpp>

#include <variant>

namespace kvr {

void RequestIntake::Begin() {
  parser_.emplace(request_);
  admission_.Limit(*parser_);
  headBytes_ = 0;
  bodyRoom_ = SmallBody;
}

std::optional<std::uint64_t> RequestIntake::BodyLength() const {
  const auto length = parser_->content_length();
  return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
}

void RequestIntake::LimitBody(std::size_t room) {
  bodyRoom_ = room;
  request_.ReserveBody(room);
}

RequestIntake::Step RequestIntake::Refuse(Refusal refusal) {
  refusal_ = std::move(refusal);
  return Step::Refused;
}

RequestIntake::Step RequestIntake::Read(boost::beast::flat_buffer& buffer) {
  while (buffer.size() != 0 && !parser_->is_done()) {
    const bool headDone = parser_->is_header_done();
    // The buffered bytes are at least as many as the body they hold.
    if (headDone && !parser_->content_length() && bodyRoom_ < admission_.BodyLimit() &&
        request_.Body().size() + buffer.size() > bodyRoom_) {
      return Step::Room;
    }
    boost::beast::error_code error;
    const std::size_t used = parser_->put(buffer.data(), error);
    buffer.consume(used);
    if (!headDone) {
      headBytes_ += used;
    }
    if (error == boost::beast::http::error::need_more) {
      // A chunk's line and the trailer, too, are taken only whole, and are held to the head's
      // limit: without it a line that never ends would grow the buffer until the deadline.
      if (headDone && used == 0 && admission_.HeadOverflows(buffer.size())) {
        return Refuse({400, "a chunk line or trailer longer than --max-header-bytes"});
      }
      break;
    }
    if (error) {
      return Refuse(Admission::RefusalOfUnreadable(error));
    }
    if (!headDone && parser_->is_header_done()) {
      auto verdict = admission_.AdmitHead(request_, headBytes_);
      if (auto* refusal = std::get_if<Refusal>(&verdict)) {
        return Refuse(std::move(*refusal));
      }
      target_ = std::move(std::get<RequestTarget>(verdict));
      return Step::Head;
    }
  }
  if (parser_->is_done()) {
    return Step::Done;
  }
  // The parser takes a head only whole, so the buffer holds what has come of it.
  if (!parser_->is_header_done() && admission_.HeadOverflows(buffer.size())) {
    return Refuse({431, {}});
  }
  return Step::More;
}

} // namespace kvr
