// Which connections and heads the host takes on, without a host process.
#include "tests/support/case_name.h"
#include "tests/webhost/read_request.h"
#include "webhost/admission.h"

#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kvr {
namespace {

using boost::asio::ip::make_address;
namespace http = boost::beast::http;

Config Limits() {
  Config config;
  config.allow = {"127.0.0.0/8"};
  config.deny = {"127.0.0.9"};
  config.maxConnections = 2;
  config.maxConnectionsPerAddress = 1;
  config.maxHeaderBytes = 200;
  config.maxBodyBytes = 10;
  return config;
}

TEST(ConnectionAdmission, AccessListFirstThenTheCaps) {
  const Config config = Limits();
  ConnectionTable table(config.maxConnections, config.maxConnectionsPerAddress);
  Admission admission(config, table);
  const auto admit = [&](const char* address) {
    return admission.AdmitConnection(make_address(address), address);
  };
  const auto denied = admit("10.0.0.1");
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->status, 403u);
  EXPECT_EQ(denied->reason, "by the access list");
  EXPECT_EQ(admit("127.0.0.9")->status, 403u); // deny wins over allow
  EXPECT_FALSE(admit("127.0.0.1").has_value());
  const auto fromAddress = admit("127.0.0.1");
  ASSERT_TRUE(fromAddress.has_value());
  EXPECT_EQ(fromAddress->status, 503u);
  EXPECT_EQ(fromAddress->reason,
            "too many connections from this address (--max-connections-per-address 1)");
  EXPECT_FALSE(admit("127.0.0.2").has_value());
  const auto full = admit("127.0.0.3");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->reason, "too many connections (--max-connections 2)");
  // A refused connection holds no place; a released one gives its place back.
  EXPECT_EQ(table.Open(), 2u);
  table.Release("127.0.0.1");
  EXPECT_FALSE(admit("127.0.0.3").has_value());
}

// A connection of the table's that records what the table asks of it.
struct RecordedConnection : OpenConnection {
  void Shut() override {}
  void Evict() override { ++evicted; }
  int evicted = 0;
};

// At the cap the longest idle connection is closed to admit a newcomer, never one with a request
// under way; an address that holds many may fill only nine tenths of the cap, and closes none.
TEST(ConnectionAdmission, AtTheCapTheLongestIdleMakesRoomAndATenthIsKeptForFew) {
  ConnectionTable table(10, 64);
  std::vector<std::shared_ptr<RecordedConnection>> open;
  const auto connect = [&](const std::string& address) {
    const TableAdmission admission = table.Admit(address);
    if (admission == TableAdmission::Admitted) {
      open.push_back(std::make_shared<RecordedConnection>());
      table.Register(open.back().get(), open.back());
    }
    return admission;
  };
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(connect("198.51.100.1"), TableAdmission::Admitted) << i;
  }
  EXPECT_EQ(connect("198.51.100.1"), TableAdmission::TooMany);  // its part is full
  EXPECT_EQ(connect("198.51.100.2"), TableAdmission::Admitted); // the part kept for few
  EXPECT_EQ(connect("198.51.100.3"), TableAdmission::TooMany);  // nothing idle to close
  open[3]->MarkIdle(200);
  open[5]->MarkIdle(100);
  EXPECT_EQ(connect("198.51.100.1"), TableAdmission::TooMany); // only a newcomer makes room
  EXPECT_EQ(open[5]->evicted, 0);
  EXPECT_EQ(connect("198.51.100.3"), TableAdmission::Admitted);
  EXPECT_EQ(open[5]->evicted, 1);
  EXPECT_EQ(open[3]->evicted, 0);
  // Its request came before it closed: it stays, and the next newcomer takes the next idle one.
  open[5]->MarkBusy();
  table.Spared(open[5].get());
  EXPECT_EQ(connect("198.51.100.4"), TableAdmission::Admitted);
  EXPECT_EQ(open[3]->evicted, 1);
  EXPECT_EQ(open[5]->evicted, 1);
  EXPECT_EQ(connect("198.51.100.5"), TableAdmission::TooMany);
  // The chosen one closes: its place is the newcomer's, already counted.
  table.Unregister(open[3].get());
  table.Release("198.51.100.1");
  EXPECT_EQ(table.Open(), 11u);
  EXPECT_EQ(connect("198.51.100.5"), TableAdmission::TooMany);
}

TEST(ConnectionAdmission, MalformedRulesAreRefusedAtTheStart) {
  Config config;
  config.deny = {"127.0.0.1/33"};
  ConnectionTable table(1, 1);
  EXPECT_THROW(Admission(config, table), std::invalid_argument);
}

struct HeadCase {
  const char* what;
  std::string head;
  unsigned status; // 0: admitted
  std::string path;
  std::string query;
  std::string reason = {}; // what the refusal log hears; empty: nothing
};

void PrintTo(const HeadCase& c, std::ostream* out) {
  *out << c.what;
}

class HeadAdmission : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadAdmission, TargetHostAndSize) {
  const Config config = Limits();
  ConnectionTable table(1, 1);
  const Admission admission(config, table);
  const HeadCase& c = GetParam();
  Request request;
  test::ReadRequest(c.head, request);
  const auto verdict = admission.AdmitHead(request, c.head.size());
  if (c.status != 0) {
    ASSERT_TRUE(std::holds_alternative<Refusal>(verdict));
    const Refusal& refusal = std::get<Refusal>(verdict);
    EXPECT_EQ(refusal.status, c.status);
    EXPECT_EQ(refusal.reason, c.reason);
    EXPECT_EQ(RefusalFields(refusal), c.status == 415 ? "Accept-Encoding: identity\r\n" : "");
    return;
  }
  ASSERT_TRUE(std::holds_alternative<RequestTarget>(verdict));
  EXPECT_EQ(std::get<RequestTarget>(verdict).path, c.path);
  EXPECT_EQ(std::get<RequestTarget>(verdict).query, c.query);
}

const HeadCase HeadCases[] = {
    {"origin form", "GET /a/b?c=d&e HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/a/b", "c=d&e"},
    {"origin form without query", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/a", ""},
    {"empty query", "GET /a? HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/a", ""},
    {"absolute form", "GET http://dev:80/a?q HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/a", "q"},
    {"absolute form in capitals", "GET HTTPS://DEV/A HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/A", ""},
    {"absolute form without path", "GET http://dev HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/", ""},
    {"absolute form with a query but no path", "GET http://dev?q HTTP/1.1\r\nHost: x\r\n\r\n", 400,
     "", ""},
    {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400, "", ""},
    {"other scheme", "GET ftp://dev/a HTTP/1.1\r\nHost: x\r\n\r\n", 400, "", ""},
    {"HTTP 1 1 without Host", "GET /a HTTP/1.1\r\n\r\n", 400, "", ""},
    {"HTTP 1 0 without Host", "GET /a HTTP/1.0\r\n\r\n", 0, "/a", ""},
    {"body in gzip", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n\r\n", 415, "", ""},
    {"a coding after identity",
     "POST /a HTTP/1.1\r\nHost: x\r\nContent-Encoding: identity , DEFLATE\r\n\r\n", 415, "", ""},
    {"a coding in a second field",
     "POST /a HTTP/1.1\r\nHost: x\r\nContent-Encoding: identity\r\nContent-Encoding: br\r\n\r\n",
     415, "", ""},
    {"identity is no coding",
     "POST /a HTTP/1.1\r\nHost: x\r\nContent-Encoding: Identity,, identity\r\n\r\n", 0, "/a", ""},
    {"empty coding", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Encoding: \r\n\r\n", 0, "/a", ""},
    {"head at its limit",
     "GET /a HTTP/1.1\r\nHost: x\r\nX: " + std::string(200 - 33, 'v') + "\r\n\r\n", 0, "/a", ""},
    {"head above its limit",
     "GET /a HTTP/1.1\r\nHost: x\r\nX: " + std::string(201 - 33, 'v') + "\r\n\r\n", 431, "", ""},
    {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0,
     "/a", ""},
    {"chunked in capitals among blanks and empty elements",
     "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: , CHUNKED ,\r\n\r\n0\r\n\r\n", 0, "/a", ""},
    {"two Host fields", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, "", "",
     "request framing: more than one Host"},
    {"two Host fields of one value", "GET /a HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400, "", "",
     "request framing: more than one Host"},
    {"a Host of two names", "GET /a HTTP/1.1\r\nHost: x y\r\n\r\n", 400, "", "",
     "request framing: a Host that is no host name or address"},
    {"a Host with a path", "GET /a HTTP/1.1\r\nHost: x/y\r\n\r\n", 400, "", "",
     "request framing: a Host that is no host name or address"},
    {"an IPv6 Host with a port", "GET /a HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 0, "/a", ""},
    {"an empty Host", "GET /a HTTP/1.1\r\nHost:\r\n\r\n", 0, "/a", ""},
    {"two Authorization fields",
     "GET /a HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YTpi\r\nAuthorization: Basic YzpkZA==\r\n"
     "\r\n",
     400, "", "", "request framing: more than one Authorization"},
};

INSTANTIATE_TEST_SUITE_P(Heads, HeadAdmission, testing::ValuesIn(HeadCases), test::CaseName());

// Each coding that does not end in chunked, and each mix with a length, whatever the parser
// made of it: the body's end is unclear, so the head is refused before any of it is read.
struct CodingCase {
  const char* what;
  std::string fields;
  unsigned status;
  std::string reason; // empty: the parser refuses it already
  const char* version = "1.1";
};

void PrintTo(const CodingCase& c, std::ostream* out) {
  *out << c.what;
}

class CodingAdmission : public testing::TestWithParam<CodingCase> {};

TEST_P(CodingAdmission, IsRefusedWithTheReasonLogged) {
  const Config config = Limits();
  ConnectionTable table(1, 1);
  const Admission admission(config, table);
  const CodingCase& c = GetParam();
  const std::string head =
      std::string("POST /a HTTP/") + c.version + "\r\nHost: x\r\n" + c.fields + "\r\n";
  Request request;
  RequestReader reader(request);
  boost::beast::error_code error;
  reader.put(boost::asio::buffer(head), error);
  if (c.reason.empty()) { // the parser's own refusal
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(Admission::RefusalOfUnreadable(error).status, c.status);
    return;
  }
  ASSERT_TRUE(reader.is_header_done()) << error.message();
  const auto verdict = admission.AdmitHead(request, head.size());
  ASSERT_TRUE(std::holds_alternative<Refusal>(verdict));
  EXPECT_EQ(std::get<Refusal>(verdict).status, c.status);
  EXPECT_EQ(std::get<Refusal>(verdict).reason, "request framing: " + c.reason);
}

const CodingCase CodingCases[] = {
    {"xchunked", "Transfer-Encoding: xchunked\r\n", 400,
     "Transfer-Encoding does not end in chunked"},
    {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", 400,
     "Transfer-Encoding does not end in chunked"},
    {"identity", "Transfer-Encoding: identity\r\n", 400,
     "Transfer-Encoding does not end in chunked"},
    {"gzip", "Transfer-Encoding: gzip\r\n", 400, "Transfer-Encoding does not end in chunked"},
    {"quoted chunked", "Transfer-Encoding: \"chunked\"\r\n", 400,
     "Transfer-Encoding does not end in chunked"},
    {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", 400,
     "Transfer-Encoding does not end in chunked"},
    {"empty", "Transfer-Encoding:\r\n", 400, "Transfer-Encoding does not end in chunked"},
    {"chunked then gzip in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
     400, ""},
    {"a length before chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400, ""},
    {"chunked before a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400, ""},
    {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n", 400,
     "chunked more than once in Transfer-Encoding"},
    {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", 501,
     "a transfer coding other than chunked"},
    {"gzip then chunked in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
     501, "a transfer coding other than chunked"},
    {"gzip before a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400,
     "both Transfer-Encoding and Content-Length"},
    // A 1.0 message cannot carry a coding: one that does has passed a hop that ignored it.
    {"chunked in HTTP 1 0", "Transfer-Encoding: chunked\r\n", 400,
     "Transfer-Encoding in an HTTP/1.0 request", "1.0"},
};

INSTANTIATE_TEST_SUITE_P(Codings, CodingAdmission, testing::ValuesIn(CodingCases),
                         test::CaseName());

TEST(HeadAdmissionLimits, TheParserIsHeldToTheLimitsAndItsFailuresAnswered) {
  const Config config = Limits();
  ConnectionTable table(1, 1);
  const Admission admission(config, table);
  Request request;
  RequestReader reader(request);
  admission.Limit(reader);
  const std::string text = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n";
  boost::beast::error_code error;
  reader.put(boost::asio::buffer(text), error);
  EXPECT_EQ(error, http::error::body_limit);
  EXPECT_EQ(Admission::RefusalOfUnreadable(error).status, 413u);
  EXPECT_EQ(Admission::RefusalOfUnreadable(http::error::header_limit).status, 431u);
  EXPECT_EQ(Admission::RefusalOfUnreadable(http::error::bad_method).status, 400u);
  EXPECT_FALSE(admission.HeadOverflows(199));
  EXPECT_TRUE(admission.HeadOverflows(200));
}

} // namespace
} // namespace kvr
