// The host's own answer heads, byte for byte: what its routes, its refusals and the interim
// answer put on the wire.
#include "tests/doubles/test_environment.h"
#include "tests/webhost/read_request.h"
#include "webhost/answer_head.h"
#include "webhost/host_context.h"
#include "webhost/host_routes.h"
#include "webhost/static_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

using test::ReadRequest;

TEST(AnswerHeads, PlainAnswersCarryTheReasonAsTheirBody) {
  struct Case {
    Answer answer;
    std::string bytes;
  };
  const Case cases[] = {
      {PlainAnswer(403, false, false),
       "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
       "Content-Length: 10\r\nConnection: close\r\n\r\nForbidden\n"},
      {PlainAnswer(503, false, false),
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
       "Content-Length: 20\r\nConnection: close\r\n\r\nService Unavailable\n"},
      {PlainAnswer(404, true, false), "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                      "Content-Length: 10\r\n\r\nNot Found\n"},
      // HEAD: the length of the body that a GET would get, and no body.
      {PlainAnswer(431, false, true),
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
       "Content-Length: 32\r\nConnection: close\r\n\r\n"},
      {PlainAnswer(405, true, false, "Allow: GET, HEAD\r\n"),
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
       "Allow: GET, HEAD\r\n\r\nMethod Not Allowed\n"},
      {MakeAnswer(200, "text/xml", "<a/>", true, false, "Cache-Control: no-store\r\n"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n"
       "Cache-Control: no-store\r\n\r\n<a/>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.bytes, c.bytes);
  }
  EXPECT_EQ(cases[3].answer.outcome.bodyBytes, 0u);
  EXPECT_EQ(cases[0].answer.outcome.bodyBytes, 10u);
  EXPECT_FALSE(cases[0].answer.outcome.keepAlive);
  EXPECT_TRUE(cases[2].answer.outcome.keepAlive);
}

TEST(AnswerHeads, InterimAndReasonPhrases) {
  EXPECT_EQ(InterimHead(100), "HTTP/1.1 100 Continue\r\n\r\n");
  for (const auto& [status, reason] : {std::pair{400u, "Bad Request"},
                                       {401u, "Unauthorized"},
                                       {408u, "Request Timeout"},
                                       {413u, "Payload Too Large"},
                                       {500u, "Internal Server Error"}}) {
    EXPECT_EQ(ReasonPhrase(status), reason);
  }
}

TEST(AnswerHeads, StaticFilesGoWithTheirHeadAndLength) {
  doubles::TemporaryDirectory root;
  root.Write("page.html", "<p>hello</p>");
  Config config;
  config.documentRoot = root.Path().string();
  ErrorLog errors((root.Path() / "error.log").string());
  AccessLog access("");
  HostContext host{config, errors, access, {}, {}};
  AddHostRoutes(host.router, host);
  const std::string expectedHead =
      "Content-Type: text/html\r\nContent-Length: 12\r\n" + std::string(StaticFileHeaders);
  struct Case {
    std::string request;
    std::string bytes;
  };
  const Case cases[] = {
      {"GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n" + expectedHead + "\r\n"},
      {"GET /page.html HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + expectedHead + "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Request request;
    ReadRequest(c.request, request);
    RequestInfo info;
    info.path = "/page.html";
    Route* route = host.router.Find(request, info);
    ASSERT_NE(route, nullptr);
    const Answer answer = route->Serve(request, info);
    EXPECT_EQ(answer.bytes, c.bytes) << c.request;
    EXPECT_EQ(answer.fileBytes, 12u);
  }
}

} // namespace
} // namespace kvr
