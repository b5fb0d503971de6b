// The host at its bytes: raw requests over TCP, and every byte that comes back, in order, up to
// the host's end of the connection. Each exchange ends in a request that asks to close, so what
// follows an answer on the same connection is seen too.
#include "tests/support/case_name.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

// A request the host has to answer or refuse before it, hidden in a body or read as one.
const std::string Smuggled = "GET /SMUGGLED HTTP/1.1\r\nHost: x\r\n\r\n";
// Its Connection: close is what ends an exchange, so the read in the test body can run to the end
// of the connection. Where an expected answer lacks LastAnswer, the host closed earlier and left
// this request without an answer.
const std::string LastRequest =
    "GET /test.dll?echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
// The test extension's answer to LastRequest.
const std::string LastAnswer =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Content-Length: 0\r\n\r\n";

// Builds a refusal byte for byte. The body is the reason plus a line feed, hence the + 1: "Bad
// Request" has 11 characters, so the Content-Length is 12.
std::string Refused(const std::string& status, const std::string& reason) {
  return "HTTP/1.1 " + status + " " + reason +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(reason.size() + 1) +
         "\r\nConnection: close\r\n\r\n" + reason + "\n";
}

// Each field passed in must bring its own CRLF, because only the blank line after the head is
// added here. No length or coding is filled in, and the body goes out as given, so a case can hold
// framing that contradicts itself or bytes beyond the body.
std::string Post(const std::string& fields, const std::string& body) {
  return "POST /test.dll?echo HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body;
}

struct WireCase {
  const char* what;
  // One or more requests back to back, written in a single Send before anything is read.
  std::string sent;
  std::string answered; // every byte, up to the host's close
};

// GoogleTest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const WireCase& c, std::ostream* out) {
  *out << c.what;
}

// The cases of one instantiation share a host process. GoogleTest treats Answers and Refusals as
// separate suites, so the set-up and tear-down run for both and the statics are filled anew each
// time.
class Wire : public testing::TestWithParam<WireCase> {
protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs that overlap on one machine out of each other's logs.
    directory_ = fs::temp_directory_path() / ("kvr-wire-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    host_ = new HostProcess({"--extension", std::string("/test.dll=") + KVR_TEST_EXTENSION,
                             "--access-log", (directory_ / "access.log").string()});
  }
  static void TearDownTestSuite() {
    // The host goes first, since its access log lies in the directory removed below.
    delete host_;
    host_ = nullptr;
    // With an error code remove_all reports failure instead of throwing, so leftovers in the
    // temporary folder do not fail the suite.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  // Reads the file afresh on every call. A log that does not exist yet reads as an empty string,
  // which gives a starting offset of 0.
  static std::string AccessLog() {
    std::ifstream in(directory_ / "access.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static HostProcess* host_;
  static fs::path directory_;
};

HostProcess* Wire::host_ = nullptr;
fs::path Wire::directory_;

TEST_P(Wire, AnswersExactlyThisAndCloses) {
  // The host is shared, so one that died in an earlier case is reported here with its output, not
  // as a puzzling connection error.
  ASSERT_TRUE(host_->Running()) << host_->Output();
  const WireCase& c = GetParam();
  // Both logs still hold what earlier cases left. Their lengths are taken before the socket opens,
  // and the searches below start there: with 200 bytes already logged, the search begins at index
  // 200.
  const std::size_t logged = AccessLog().size();
  const std::size_t output = host_->Output().size();
  RawSocket socket(host_->Port());
  ASSERT_TRUE(socket.Connected());
  socket.Send(c.sent);
  const auto exchange = socket.ReadUntilClosed(std::chrono::seconds(10));
  // The whole stream is compared, so a surplus answer, a missing one or a body after HEAD all show
  // up as a difference.
  EXPECT_EQ(exchange.received, c.answered);
  // Matching bytes are not enough: the read may also stop at its ten second limit with the
  // connection still open.
  EXPECT_TRUE(exchange.closedByHost);
  // Nothing hidden behind a refusal reaches a route, the access log or the refusal log.
  EXPECT_EQ(AccessLog().find("SMUGGLED", logged), std::string::npos) << AccessLog().substr(logged);
  EXPECT_EQ(host_->Output().find("SMUGGLED", output), std::string::npos)
      << host_->Output().substr(output);
}

// The expected bytes show where one answer ends and the next begins. The HEAD of /nowhere still
// states length 10, for "Not Found" and a line feed, yet LastAnswer follows its head directly. The
// chunks "sec" and "ond" come back as six bytes, without the chunk extension or the trailer. In
// the HTTP/1.0 case the second request does not ask for keep-alive, so LastRequest gets no answer.
const WireCase Answers[] = {
    {"HEAD answer without the extension body, the next answer right after it",
     "HEAD /test.dll?noread HTTP/1.1\r\nHost: x\r\n\r\n" + LastRequest,
     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\n" + LastAnswer},
    {"HEAD of the host own answer", "HEAD /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + LastRequest,
     "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n" +
         LastAnswer},
    {"keep alive without a length ends the connection after the body",
     "GET /test.dll?nolength HTTP/1.1\r\nHost: x\r\n\r\n" + LastRequest,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\n"
     "ends with the connection"},
    {"pipelined requests with a length and chunked, answered in order",
     Post("Content-Length: 5\r\n", "first") +
         Post("Transfer-Encoding: chunked\r\n",
              "3\r\nsec\r\n3;ext=1\r\nond\r\n0\r\nTrailer: t\r\n\r\n") +
         LastRequest,
     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nfirst"
     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nsecond" +
         LastAnswer},
    {"HTTP 1 0 keeps alive only when asked",
     "GET /test.dll?echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
     "GET /test.dll?echo HTTP/1.0\r\n\r\n" +
         LastRequest,
     "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/plain\r\n"
     "Content-Length: 0\r\n\r\n"
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
     "0\r\n\r\n"},
    {"a kept alive request after an extension that closes is never read",
     "GET /test.dll?close HTTP/1.1\r\nHost: x\r\n\r\n" + LastRequest,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\n"
     "closing"},
};

// Runs as the suite Answers/Wire with a host of its own.
INSTANTIATE_TEST_SUITE_P(Answers, Wire, testing::ValuesIn(Answers), CaseName());

// Each refusal answers once and closes: what came behind the refused head, a body or a request,
// is never read as a request.
const WireCase Refusals[] = {
    {"xchunked", Post("Transfer-Encoding: xchunked\r\n", Smuggled) + LastRequest,
     Refused("400", "Bad Request")},
    {"chunked then identity", Post("Transfer-Encoding: chunked, identity\r\n", Smuggled),
     Refused("400", "Bad Request")},
    {"identity", Post("Transfer-Encoding: identity\r\n", Smuggled), Refused("400", "Bad Request")},
    {"gzip", Post("Transfer-Encoding: gzip\r\n", Smuggled), Refused("400", "Bad Request")},
    {"quoted chunked", Post("Transfer-Encoding: \"chunked\"\r\n", Smuggled),
     Refused("400", "Bad Request")},
    {"gzip then chunked", Post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + Smuggled),
     Refused("501", "Not Implemented")},
    {"chunked and a length",
     Post("Transfer-Encoding: chunked\r\nContent-Length: 40\r\n", "0\r\n\r\n" + Smuggled),
     Refused("400", "Bad Request")},
    {"a length and chunked",
     Post("Content-Length: 40\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + Smuggled),
     Refused("400", "Bad Request")},
    {"gzip and a length",
     Post("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", "abc" + Smuggled),
     Refused("400", "Bad Request")},
    {"a blank before the colon", Post("Transfer-Encoding : chunked\r\n", "0\r\n\r\n" + Smuggled),
     Refused("400", "Bad Request")},
    {"two lengths", Post("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd" + Smuggled),
     Refused("400", "Bad Request")},
    {"chunked in HTTP 1 0",
     "POST /test.dll?echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Smuggled,
     Refused("400", "Bad Request")},
    {"two Host fields", "GET /test.dll?echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + Smuggled,
     Refused("400", "Bad Request")},
    {"two Authorization fields",
     "GET /test.dll?echo HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YTpi\r\n"
     "Authorization: Basic YzpkZA==\r\n\r\n" +
         Smuggled,
     Refused("400", "Bad Request")},
    {"a chunk size that is no number", Post("Transfer-Encoding: chunked\r\n", "zz\r\n" + Smuggled),
     Refused("400", "Bad Request")},
    {"bare line feeds", "GET /test.dll?echo HTTP/1.1\nHost: x\n\n" + Smuggled,
     Refused("400", "Bad Request")},
    {"a line feed in a chunk extension",
     Post("Transfer-Encoding: chunked\r\n", "1;a=\"\n\"\r\nx\r\n0\r\n\r\n" + Smuggled),
     Refused("400", "Bad Request")},
    // Refused as soon as it outgrows the head's limit, not at the request's deadline.
    {"a chunk line that never ends",
     Post("Transfer-Encoding: chunked\r\n", "1;" + std::string(20000, 'a')),
     Refused("400", "Bad Request")},
};

// The expected text is one refusal and nothing more, so an answer to Smuggled would break the
// comparison. An unknown coding in front of a final chunked gets 501; the other cases here get
// 400.
INSTANTIATE_TEST_SUITE_P(Refusals, Wire, testing::ValuesIn(Refusals), CaseName());

// The refusal log names the framing that was refused, once per address and reason.
TEST(WireLog, FramingRefusalsAreLoggedWithTheirReason) {
  // A host of its own starts with an empty refusal log. On the shared one an earlier case could
  // have used up the single line for this address and reason.
  HostProcess host({"--extension", std::string("/test.dll=") + KVR_TEST_EXTENSION});
  ASSERT_TRUE(host.Running()) << host.Output();
  // The two fields fail for different reasons, so both lines are due although the address is the
  // same.
  for (const char* fields :
       {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: gzip, chunked\r\n"}) {
    // A refusal closes the connection, so the second request needs a new socket.
    RawSocket socket(host.Port());
    socket.Send(Post(fields, Smuggled));
    EXPECT_TRUE(socket.ReadUntilClosed(std::chrono::seconds(10)).closedByHost);
  }
  // The output comes from another process and may lag behind the close of the socket, so it is
  // waited for.
  EXPECT_TRUE(host.WaitForOutput(
      "refused 127.0.0.1: request framing: Transfer-Encoding does not end in chunked"))
      << host.Output();
  EXPECT_TRUE(host.WaitForOutput(
      "refused 127.0.0.1: request framing: a transfer coding other than chunked"))
      << host.Output();
}

} // namespace
} // namespace kvr::test
