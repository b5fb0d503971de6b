/*
 * Checks that an answer goes out as one header call with type and length, followed by one write of
 * the body, using a scripted control block in place of a web server.
 */
#include "extension/http_response.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(SendHttpResponseTest, OneHeaderCallAndOneSynchronousWrite) {
  test::FixtureEcb fixture;
  SendHttpResponse(fixture.ecb, "<a/>", "text/xml");
  EXPECT_EQ(fixture.headerCalls, 1);
  EXPECT_EQ(fixture.status, "200 OK");
  EXPECT_EQ(fixture.header, "Content-Type: text/xml\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(fixture.keepConn, TRUE);
  ASSERT_EQ(fixture.bodies.size(), 1u);
  EXPECT_EQ(fixture.bodies[0], "<a/>");
  // Zero sets no flag, so the write isn't asynchronous.
  EXPECT_EQ(fixture.writeFlags[0], 0u);
}

// The bodies consist of zero bytes, so a length taken up to the first zero would come out as 0 in
// every case.
TEST(SendHttpResponseTest, LengthIsTheFullByteCount) {
  const std::pair<size_t, const char*> cases[] = {
      {0, "0"}, {9, "9"}, {10, "10"}, {1000000, "1000000"}, {6990516, "6990516"}};
  for (const auto& [size, digits] : cases) {
    test::FixtureEcb fixture;
    SendHttpResponse(fixture.ecb, std::string(size, '\0'), "text/html");
    EXPECT_EQ(fixture.header,
              std::string("Content-Type: text/html\r\nContent-Length: ") + digits + "\r\n\r\n");
    ASSERT_EQ(fixture.bodies.size(), 1u) << "an empty body is written too";
    EXPECT_EQ(fixture.bodies[0].size(), size);
  }
}

} // namespace
} // namespace kvr
