// The web host's way from a connection's bytes to its answers: requests one after another
// through the intake (the request record, the de-chunker, the limits and the admission of the
// head), each answered as the connection would, an echo of its body standing in for a route.
// The bytes arrive in pieces of a size the first byte chooses, as reads would bring them.
//
// Beside it, the same bytes go through Beast's own request parser, request after request: the
// host's request record must read every request the same way, and fail where Beast fails.
#include "webhost/authentication.h"
#include "webhost/request_intake.h"
#include "webhost/route.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

constexpr std::size_t HeadLimit = 4096;
constexpr std::size_t BodyLimit = 16384;

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// A request as either reader read it, or where it failed.
struct Read {
  std::string method;
  std::string target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool keepAlive = false;
  error_code error; // set: the reading ended here
  bool operator==(const Read&) const = default;
};

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Feeds the bytes to a fresh parser per request, piece by piece, as the host's connection does:
// the head first, then the body as it comes.
template <class Parser> std::vector<Read> ReadAll(std::string_view bytes, std::size_t piece) {
  std::vector<Read> reads;
  boost::beast::flat_buffer buffer;
  std::size_t offset = 0;
  while (true) {
    Parser reader;
    auto& parser = reader.parser;
    parser.header_limit(HeadLimit);
    parser.body_limit(BodyLimit);
    Read read;
    error_code error;
    while (!parser.is_done()) {
      if (buffer.size() != 0) {
        const bool headDone = parser.is_header_done();
        buffer.consume(parser.put(buffer.data(), error));
        if (error && error != http::error::need_more) {
          break;
        }
        error = {};
        if (!headDone && parser.is_header_done()) {
          reader.ReadHead(read);
          parser.eager(true);
          continue;
        }
        if (parser.is_done()) {
          break;
        }
      }
      if (offset == bytes.size()) {
        return reads; // the rest never came
      }
      const std::size_t n = std::min(piece, bytes.size() - offset);
      auto room = buffer.prepare(n);
      std::memcpy(room.data(), bytes.data() + offset, n);
      buffer.commit(n);
      offset += n;
    }
    reader.ReadBody(read);
    read.error = error;
    // Beast's fields put a repeated name beside its first; the order within a name is kept.
    std::stable_sort(read.fields.begin(), read.fields.end(),
                     [](const auto& a, const auto& b) { return Lower(a.first) < Lower(b.first); });
    reads.push_back(read);
    if (error || !read.keepAlive) {
      return reads;
    }
  }
}

// Beast's own parser, with the host's rule for chunk extensions; the fields as they were at the
// end of the head, as the host's record leaves a trailer's out.
struct BeastParser {
  BeastParser() { parser.on_chunk_header(checkExtensions); }
  void ReadHead(Read& read) const {
    const auto& message = parser.get();
    read.method = std::string(message.method_string());
    read.target = std::string(message.target());
    read.version = message.version();
    for (const auto& field : message) {
      read.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    read.keepAlive = parser.keep_alive();
  }
  void ReadBody(Read& read) const { read.body = parser.get().body(); }

  // The parser holds on to it by reference.
  std::function<void(std::uint64_t, boost::beast::string_view, error_code&)> checkExtensions =
      [](std::uint64_t, boost::beast::string_view extensions, error_code& ec) {
        if (!kvr::IsChunkExtensionText({extensions.data(), extensions.size()})) {
          ec = http::error::bad_chunk_extension;
        }
      };
  http::request_parser<http::string_body> parser;
};

struct RecordParser {
  void ReadHead(Read& read) const {
    read.method = std::string(request.MethodText());
    read.target = std::string(request.Target());
    read.version = request.Version();
    read.keepAlive = request.KeepAlive();
  }
  void ReadBody(Read& read) const {
    if (!parser.is_header_done()) {
      return;
    }
    for (std::size_t i = 0; i < request.FieldCount(); ++i) {
      const auto field = request.FieldAt(i);
      read.fields.emplace_back(std::string(field.name), std::string(field.value));
      // Every name and value ends in a NUL byte for the extension's control block.
      Check(field.name.data()[field.name.size()] == '\0' &&
                field.value.data()[field.value.size()] == '\0',
            "a field not NUL-terminated");
    }
    read.body = request.Body();
  }

  kvr::Request request;
  kvr::RequestReader parser{request};
};

void Print(const char* reader, const std::vector<Read>& reads) {
  std::fprintf(stderr, "%s: %zu requests\n", reader, reads.size());
  for (const auto& read : reads) {
    std::fprintf(stderr, "  %s %s %u, %zu fields, %zu body bytes, keep-alive %d, %s\n",
                 read.method.c_str(), read.target.c_str(), read.version, read.fields.size(),
                 read.body.size(), read.keepAlive ? 1 : 0, read.error.message().c_str());
    for (const auto& [name, value] : read.fields) {
      std::fprintf(stderr, "    %s: %s\n", name.c_str(), value.c_str());
    }
  }
}

kvr::Config Limits() {
  kvr::Config config;
  config.maxHeaderBytes = HeadLimit;
  config.maxBodyBytes = BodyLimit;
  return config;
}

// The connection's way: the intake's steps, the credentials looked at, and an answer per
// request, until a request closes the connection or is refused.
void Serve(std::string_view bytes, std::size_t piece) {
  static const kvr::Config config = Limits();
  static kvr::ConnectionTable table(1, 1);
  static const kvr::Admission admission(config, table);
  kvr::Request request;
  kvr::RequestIntake intake(admission, request);
  boost::beast::flat_buffer buffer;
  std::size_t offset = 0;
  std::string answers;
  std::size_t bodyRoom = 0;
  intake.Begin();
  while (true) {
    switch (intake.Read(buffer)) {
    case kvr::RequestIntake::Step::More: {
      if (offset == bytes.size()) {
        return;
      }
      const std::size_t n = std::min(piece, bytes.size() - offset);
      auto room = buffer.prepare(n);
      std::memcpy(room.data(), bytes.data() + offset, n);
      buffer.commit(n);
      offset += n;
      break;
    }
    case kvr::RequestIntake::Step::Head: {
      Check(!intake.Target().path.empty() && intake.Target().path.front() == '/',
            "an admitted target without a path");
      Check(request.Version() != 11 || request.Has(http::field::host), "HTTP/1.1 without Host");
      Check(!request.Has(http::field::transfer_encoding) ||
                !request.Has(http::field::content_length),
            "a coding and a length admitted together");
      (void)kvr::Authentication::CredentialsOf(request);
      if (!intake.BodyLength()) {
        // A small first room, so that a chunked body grows it as on a connection.
        bodyRoom = 1024;
        intake.LimitBody(bodyRoom);
      }
      intake.ReadBody();
      break;
    }
    case kvr::RequestIntake::Step::Done: {
      Check(request.Body().size() <= BodyLimit, "a body above its limit");
      const bool head = request.Method() == http::verb::head;
      const auto answer =
          kvr::MakeAnswer(200, "text/plain", request.Body(), request.KeepAlive(), head);
      Check(answer.bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, "an answer without its status");
      answers += answer.bytes;
      if (!request.KeepAlive()) {
        return;
      }
      bodyRoom = 0;
      intake.Begin();
      break;
    }
    case kvr::RequestIntake::Step::Room: {
      // As the connection grows a chunked body's room, from a budget that never runs out.
      const std::size_t needed = request.Body().size() + buffer.size();
      bodyRoom = std::min(std::max(bodyRoom * 2, needed), BodyLimit);
      intake.LimitBody(bodyRoom);
      break;
    }
    case kvr::RequestIntake::Step::Refused: {
      const unsigned status = intake.Refused().status;
      Check(status == 400 || status == 413 || status == 431 || status == 501,
            "a refusal of an unexpected status");
      answers += kvr::PlainAnswer(status, false, false).bytes;
      return;
    }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // 0: everything at once; else pieces of 1 to 255 bytes.
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto beast = ReadAll<BeastParser>(bytes, piece);
  const auto record = ReadAll<RecordParser>(bytes, piece);
  if (beast != record) {
    Print("Beast", beast);
    Print("record", record);
  }
  Check(beast == record, "the request record reads otherwise than Beast's parser");
  Serve(bytes, piece);
  return 0;
}
