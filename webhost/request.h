// A request as the host holds it once read: its start line, its fields as they came and its
// body. The text sits in buffers that a connection keeps from one request to the next, so a
// kept-alive connection reads its requests without an allocation per field; every name and
// value ends in a NUL byte, so the control block hands them on without a copy.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class Request {
public:
  struct Field {
    boost::beast::http::field id;
    std::string_view name;
    std::string_view value;
  };

  boost::beast::http::verb Method() const { return method_; }
  std::string_view MethodText() const { return Text(methodText_); }
  std::string_view Target() const { return Text(target_); }
  unsigned Version() const { return version_; }
  bool KeepAlive() const { return keepAlive_; }
  const std::string& Body() const { return body_; }

  // The value of the first field of that name; empty, and still NUL-terminated, when none.
  std::string_view operator[](boost::beast::http::field id) const;
  bool Has(boost::beast::http::field id) const;
  std::size_t FieldCount() const { return fields_.size(); }
  Field FieldAt(std::size_t index) const;

  // Forgets the request and keeps the buffers' room for the next one.
  void Clear();
  // Room for a body of this size, taken at once, so that it grows no further as it comes.
  void ReserveBody(std::size_t bytes) { body_.reserve(bytes); }
  // Gives the body's memory back once it is no longer needed.
  void DropBody() { std::string().swap(body_); }

private:
  friend class RequestReader;

  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Stored {
    boost::beast::http::field id;
    Span name;
    Span value;
  };

  // The first field of that name, or null.
  const Stored* Find(boost::beast::http::field id) const;
  std::string_view Text(Span span) const { return {text_.data() + span.offset, span.size}; }
  Span Append(std::string_view text);

  std::string text_;
  std::vector<Stored> fields_;
  std::string body_;
  Span methodText_;
  Span target_;
  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  unsigned version_ = 11;
  bool keepAlive_ = false;
};

// Whether a chunk's extensions hold no control character: a bare line feed among them would end
// the chunk's line for a reader that takes one as a line's end, and the two would part ways.
bool IsChunkExtensionText(std::string_view extensions);

// Reads one request into a Request with Beast's parser; a fresh reader for each request.
// Fields of a trailer are left out: the head has been admitted without them, and none of
// them may stand in for one of the head's.
class RequestReader final : public boost::beast::http::basic_parser<true> {
public:
  explicit RequestReader(Request& request) : request_(request) { request_.Clear(); }

private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field id, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
};

} // namespace kvr
