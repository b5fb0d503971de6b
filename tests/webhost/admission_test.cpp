// Which connections and heads the host takes on, without a host process.
#include "tests/support/case_name.h"
#include "tests/webhost/read_request.h"
#include "webhost/admission.h"

#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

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
    EXPECT_EQ(refusal.reason, ""); // a bad head is not logged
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
};

INSTANTIATE_TEST_SUITE_P(Heads, HeadAdmission, testing::ValuesIn(HeadCases), test::CaseName());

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
