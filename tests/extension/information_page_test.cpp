/*
 * Compares the information page byte for byte with the expected text, both as built around a
 * version and as sent through the control block.
 */
#include "extension/information_page.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(InformationPageTest, PageIsByteExact) {
  EXPECT_EQ(ExtensionVersionText(), "v1.1.0.5");
  const std::string page = BuildInformationPage(ExtensionVersionText());
  EXPECT_EQ(page.size(), 556u);
  EXPECT_EQ(page, test::InformationPageText);
  // The version takes the eight bytes from 516 to 523, so the page goes on at 524 in the splice
  // below.
  EXPECT_EQ(page.find("v1.1.0.5"), 516u);
  // The version text is inserted as given.
  EXPECT_EQ(BuildInformationPage("<x&>"), page.substr(0, 516) + "<x&>" + page.substr(524));
}

TEST(InformationPageTest, SentAsHtml) {
  test::FixtureEcb fixture;
  SendInformationPage(fixture.ecb);
  EXPECT_EQ(fixture.status, "200 OK");
  EXPECT_EQ(fixture.header, "Content-Type: text/html\r\nContent-Length: 556\r\n\r\n");
  EXPECT_EQ(fixture.Body(), test::InformationPageText);
}

} // namespace
} // namespace kvr
