// The request record a connection reads into and keeps from one request to the next.
#include "webhost/request.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

namespace http = boost::beast::http;

// Feeds the text to a fresh reader in pieces of at most step bytes, as reads may deliver it.
boost::beast::error_code Read(Request& request, std::string_view text, std::size_t step = 4096) {
  RequestReader reader(request);
  reader.eager(true);
  reader.body_limit(1024);
  std::string pending;
  boost::beast::error_code error;
  for (std::size_t at = 0; at < text.size() && !reader.is_done(); at += step) {
    // Bytes the reader did not consume stay at the front of pending and are offered again together
    // with the next piece, so a token cut in two by the step is still read whole.
    pending.append(text.substr(at, step));
    const std::size_t used = reader.put(boost::asio::buffer(pending), error);
    pending.erase(0, used);
    // Running short of bytes is normal between pieces. The code is cleared so that a request that
    // completes later returns no error.
    if (error == http::error::need_more) {
      error = {};
    } else if (error) {
      // A refusal returns before the check below, so a test can expect an error without failing on
      // an unfinished request.
      return error;
    }
  }
  // Text that stops too early is caught here: its need_more was cleared, so the returned error
  // alone would look like success.
  EXPECT_TRUE(reader.is_done());
  return error;
}

// The step of 5 bytes cuts through names, values and line ends, so the values must survive being
// put together from several reads.
TEST(RequestRecord, KeepsTheStartLineAndFieldsAsSentWithNulTerminatedValues) {
  Request request;
  ASSERT_FALSE(Read(request,
                    "POST /a/b?c HTTP/1.1\r\nHost: h:1\r\ncontent-TYPE: text/xml\r\n"
                    "X-Two: 1\r\nX-Two: 2\r\nContent-Length: 3\r\n\r\nabc",
                    5));
  EXPECT_EQ(request.Method(), http::verb::post);
  EXPECT_EQ(request.MethodText(), "POST");
  EXPECT_EQ(request.Target(), "/a/b?c");
  EXPECT_EQ(request.Version(), 11u);
  EXPECT_EQ(request[http::field::content_type], "text/xml");
  // Index 8 is just past the eight characters of "text/xml". It is read through data() because the
  // view's own length leaves the NUL out.
  EXPECT_EQ(request[http::field::content_type].data()[8], '\0');
  EXPECT_EQ(request.MethodText().data()[4], '\0');
  EXPECT_TRUE(request.Has(http::field::host));
  EXPECT_FALSE(request.Has(http::field::authorization));
  EXPECT_EQ(request[http::field::authorization], "");
  // An absent field still gives a pointer that can be read, to an empty NUL-terminated text, so
  // callers may pass it on as a C string.
  EXPECT_EQ(request[http::field::authorization].data()[0], '\0');
  // Host, content-TYPE, both X-Two and Content-Length: a repeated name takes an entry for each
  // line, neither merged nor overwritten, in the order sent.
  ASSERT_EQ(request.FieldCount(), 5u);
  EXPECT_EQ(request.FieldAt(1).name, "content-TYPE");
  EXPECT_EQ(request.FieldAt(2).value, "1");
  EXPECT_EQ(request.FieldAt(3).value, "2");
  EXPECT_EQ(request.Body(), "abc");
}

// HTTP/1.1 keeps the connection unless told to close it, HTTP/1.0 closes it unless asked to keep
// it.
TEST(RequestRecord, KeepAliveFollowsTheVersionAndConnectionField) {
  const struct {
    const char* head;
    bool keepAlive;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
  };
  Request request;
  for (const auto& row : cases) {
    ASSERT_FALSE(Read(request, row.head)) << row.head;
    EXPECT_EQ(request.KeepAlive(), row.keepAlive) << row.head;
  }
}

TEST(RequestRecord, ChunkedBodiesArriveWholeAndLimitsHold) {
  Request request;
  // Pieces of 7 bytes split the chunk heads as well as the data. The extension ";x=y" must not
  // reach the body.
  ASSERT_FALSE(Read(request,
                    "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n",
                    7));
  EXPECT_EQ(request.Body(), "abcde");
  // Read sets a limit of 1024, so 1025 is one byte over. No body follows the head: the declared
  // length alone is enough to refuse the request.
  EXPECT_EQ(Read(request, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1025\r\n\r\n"),
            http::error::body_limit);
}

// One byte at a time, as a slow client may send it: the last chunk and the trailer come in
// pieces, and the trailer's fields stay out of the record, so none stands in for the head's.
TEST(RequestRecord, TheTrailerIsLeftOutAndTheLastChunkMayComeInPieces) {
  Request request;
  ASSERT_FALSE(Read(request,
                    "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\nHost: other\r\nAuthorization: Basic eA==\r\n\r\n",
                    1));
  EXPECT_EQ(request.Body(), "abc");
  // The two are Host and Transfer-Encoding of the head. A trailer let in would make four, and its
  // Authorization would pass for a login sent with the head.
  EXPECT_EQ(request.FieldCount(), 2u);
  EXPECT_EQ(request[http::field::host], "h");
  EXPECT_FALSE(request.Has(http::field::authorization));
  ASSERT_FALSE(Read(
      request, "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1));
  EXPECT_EQ(request.Body(), "");
}

TEST(RequestRecord, ChunkExtensionsWithControlCharactersAreRefused) {
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The last text holds a NUL, so its length of 7 is given; without it the string would end at the
  // NUL and lose the closing quote.
  for (const std::string& extension :
       {std::string("1;a=\"\n\""), std::string("1;a=\"\x01\""), std::string("1;a=\"\0\"", 7)}) {
    Request request;
    RequestReader reader(request);
    reader.eager(true);
    // The chunk itself is well formed, one byte "x" for the size 1, which leaves the extension as
    // the only ground for refusal.
    const std::string text = head + extension + "\r\nx\r\n0\r\n\r\n";
    boost::beast::error_code error;
    reader.put(boost::asio::buffer(text), error);
    EXPECT_EQ(error, http::error::bad_chunk_extension) << extension;
  }
  // A tab is the control character that stays allowed, here inside a quoted value.
  EXPECT_TRUE(IsChunkExtensionText(";a=\"b\tc\";d"));
}

// The room of a large body goes back with the request, not with the connection.
TEST(RequestRecord, ALargeRequestsRoomIsGivenBack) {
  Request request;
  const std::string body(200 * 1024, 'b');
  {
    RequestReader reader(request);
    reader.eager(true);
    reader.body_limit(body.size());
    const std::string text =
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    boost::beast::error_code error;
    reader.put(boost::asio::buffer(text), error);
    ASSERT_TRUE(reader.is_done()) << error.message();
    ASSERT_GE(request.Body().capacity(), body.size());
  }
  // The room goes back in two ways, each tried here: by DropBody, and by the next reader made on
  // the record. The bound is 1024 and not 0 because an empty string may have some capacity of its
  // own.
  request.DropBody();
  EXPECT_LT(request.Body().capacity(), 1024u);
  request.ReserveBody(body.size());
  RequestReader next(request); // clears the record for the next request
  EXPECT_LT(request.Body().capacity(), 1024u);
}

// The second request is shorter, with fewer fields and no body, so anything left of the first
// would show in the count, the lookups or the body.
TEST(RequestRecord, TheNextRequestKeepsNothingOfThePreviousOne) {
  Request request;
  const std::string big(1000, 'x');
  ASSERT_FALSE(Read(request, "POST /first HTTP/1.1\r\nHost: h\r\nAuthorization: Basic eA==\r\n"
                             "X-Big: " +
                                 big + "\r\nContent-Length: 4\r\n\r\nbody"));
  ASSERT_FALSE(Read(request, "GET /second HTTP/1.1\r\nHost: other\r\n\r\n"));
  EXPECT_EQ(request.Target(), "/second");
  EXPECT_EQ(request[http::field::host], "other");
  EXPECT_FALSE(request.Has(http::field::authorization));
  EXPECT_EQ(request.FieldCount(), 1u);
  EXPECT_EQ(request.Body(), "");
}

} // namespace
} // namespace kvr
