#include "webhost/request.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstring>

namespace kvr {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t KeptCapacity = 16 * 1024;
constexpr std::size_t KeptFields = 64;

} // namespace

const Request::Stored* Request::Find(http::field id) const {
  const auto found = std::find_if(fields_.begin(), fields_.end(),
                                  [id](const Stored& field) { return field.id == id; });
  return found == fields_.end() ? nullptr : &*found;
}

std::string_view Request::operator[](http::field id) const {
  if (const Stored* field = Find(id)) {
    return Text(field->value);
  }
  // The text begins with a NUL byte, which stands for every absent value.
  return {text_.data(), 0};
}

bool Request::Has(http::field id) const {
  return Find(id) != nullptr;
}

Request::Field Request::FieldAt(std::size_t index) const {
  const auto& field = fields_[index];
  return {field.id, Text(field.name), Text(field.value)};
}

void Request::Clear() {
  // A large request's room is not kept while the connection waits for the next one. Swapped
  // out: assigning an empty string would keep the room it was meant to give back.
  if (text_.capacity() > KeptCapacity) {
    std::string().swap(text_);
  }
  if (body_.capacity() > KeptCapacity) {
    DropBody();
  }
  if (fields_.capacity() > KeptFields) {
    fields_ = std::vector<Stored>();
  }
  text_.assign(1, '\0');
  fields_.clear();
  body_.clear();
  methodText_ = {};
  target_ = {};
  method_ = http::verb::unknown;
  version_ = 11;
  keepAlive_ = false;
}

// The head limit keeps the text far below 4 GiB.
Request::Span Request::Append(std::string_view text) {
  const Span span{static_cast<std::uint32_t>(text_.size()),
                  static_cast<std::uint32_t>(text.size())};
  text_.append(text);
  text_.push_back('\0');
  return span;
}

void RequestReader::on_request_impl(http::verb method, string_view methodText, string_view target,
                                    int version, error_code&) {
  request_.method_ = method;
  request_.methodText_ = request_.Append({methodText.data(), methodText.size()});
  request_.target_ = request_.Append({target.data(), target.size()});
  request_.version_ = static_cast<unsigned>(version);
}

void RequestReader::on_field_impl(http::field id, string_view name, string_view value,
                                  error_code&) {
  if (is_header_done()) {
    return;
  }
  auto& text = request_.text_;
  const auto at = static_cast<std::uint32_t>(text.size());
  // Both in one step, each followed by its NUL byte.
  text.append(name.size() + value.size() + 2, '\0');
  std::memcpy(text.data() + at, name.data(), name.size());
  std::memcpy(text.data() + at + name.size() + 1, value.data(), value.size());
  request_.fields_.push_back({id,
                              {at, static_cast<std::uint32_t>(name.size())},
                              {static_cast<std::uint32_t>(at + name.size() + 1),
                               static_cast<std::uint32_t>(value.size())}});
}

void RequestReader::on_header_impl(error_code&) {
  request_.keepAlive_ = keep_alive();
}

void RequestReader::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  // The parser has held the length to the body limit already.
  if (length) {
    request_.body_.reserve(static_cast<std::size_t>(*length));
  }
}

std::size_t RequestReader::on_body_impl(string_view body, error_code&) {
  request_.body_.append(body.data(), body.size());
  return body.size();
}

bool IsChunkExtensionText(std::string_view extensions) {
  return std::none_of(extensions.begin(), extensions.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
  });
}

void RequestReader::on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) {
  if (!IsChunkExtensionText({extensions.data(), extensions.size()})) {
    ec = http::error::bad_chunk_extension;
  }
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  request_.body_.append(body.data(), body.size());
  return body.size();
}

} // namespace kvr
