// The record of an answer: its access-log line and its figures in the metrics.
#include "tests/doubles/test_environment.h"
#include "tests/webhost/read_request.h"
#include "webhost/answer_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace kvr {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(AnswerRecords, EachAnswerIsOneLogLineAndOneCount) {
  doubles::TemporaryDirectory directory;
  const auto file = directory.Path() / "access.log";
  HostMetrics metrics;
  {
    AccessLog log(file.string());
    AnswerRecord record(log, metrics);
    Request request;
    test::ReadRequest("GET /a?b HTTP/1.0\r\n\r\n", request);
    record.HeadRead(request);
    record.Answered("192.0.2.1", "alice", {200, 5, true}, 2ms);
    // The next request's head was never read: "-", and no body is "-" too.
    record.Answered("192.0.2.1", "", {400, 0, false}, 1ms);
  }
  const auto lines = Lines(file);
  ASSERT_EQ(lines.size(), 2u);
  const std::string stamp = R"( \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("192\\.0\\.2\\.1 - alice" + stamp + "\"GET /a\\?b HTTP/1\\.0\" 200 5")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("192\\.0\\.2\\.1 - -" + stamp + "\"-\" 400 -")))
      << lines[1];
  const std::string text = metrics.Render();
  EXPECT_NE(text.find("\nkvr_http_requests_total{code=\"200\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkvr_http_requests_total{code=\"400\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkvr_http_request_duration_seconds_count 2\n"), std::string::npos) << text;
}

TEST(AnswerRecords, WithTheLogOffTheMetricsStillCount) {
  HostMetrics metrics;
  AccessLog off("");
  AnswerRecord record(off, metrics);
  Request request;
  test::ReadRequest("GET / HTTP/1.1\r\nHost: x\r\n\r\n", request);
  record.HeadRead(request);
  record.Answered("192.0.2.1", "", {404, 10, true}, 1ms);
  EXPECT_NE(metrics.Render().find("\nkvr_http_requests_total{code=\"404\"} 1\n"),
            std::string::npos);
}

} // namespace
} // namespace kvr
