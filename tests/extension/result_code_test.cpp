#include "extension/result_code_text.h"
#include "extension/soap_answer.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

struct CodeCase {
  ResultCode code;
  const char* decimal;
  const char* message;
};

constexpr CodeCase CodeTable[] = {
    {0xA03D0001, "-1606615039", "Unspecific error"},
    {0xA03D0002, "-1606615038", "Invalid HTTP method (POST required)"},
    {0xA03D0003, "-1606615037", "Invalid SOAP message"},
    {0xA03D0004, "-1606615036", "Invalid content-type (text/xml required)"},
    {0xA03D0005, "-1606615035", "Maximum length of SOAP message reached"},
    {0xA03D0100, "-1606614784", "Out of memory"},
    {0xA03D0101, "-1606614783", "Readbuffer too small"},
    {0xA03D0102, "-1606614782", "Invalid writebuffer"},
    {0xA03D0103, "-1606614781", "Out of range"},
    {0xA03D0104, "-1606614780", "Invalid argument"},
    {0xA03D0105, "-1606614779", "Maximum amount of subcommands reached"},
    {0xA03D0106, "-1606614778", "Maximum length of readbuffer reached"},
    {0xA03D0107, "-1606614777", "Maximum length of writebuffer reached"},
    {0xA03D0201, "-1606614527", "Write access denied for this user"},
    // Codes of other spaces and the neighbours of the table's codes are unknown.
    {0xECAF0421, "-324074463", "Unknown error"},
    {0xA03D0006, "-1606615034", "Unknown error"},
    {0xA03D0000, "-1606615040", "Unknown error"},
    {0xA03D0108, "-1606614776", "Unknown error"},
    {0x80000000, "-2147483648", "Unknown error"},
    {0xFFFFFFFF, "-1", "Unknown error"},
    {1, "1", "Unknown error"},
};

TEST(ResultCodeTextTest, TableAndUnknownValues) {
  EXPECT_EQ(ResultCodeText(0), "Success");
  for (const CodeCase& entry : CodeTable) {
    EXPECT_EQ(ResultCodeText(entry.code), entry.message) << std::hex << entry.code;
  }
}

TEST(BuildSoapFaultTest, CarriesSignedDecimalAndMessage) {
  for (const CodeCase& entry : CodeTable) {
    EXPECT_EQ(BuildSoapFault(entry.code), test::FaultText(entry.decimal, entry.message))
        << std::hex << entry.code;
  }
}

// For calls that only the wider reading accepts: the same code and text, no annotation.
TEST(BuildSoapFaultTest, WsdlFormCarriesThePlainCodeAndText) {
  for (const CodeCase& entry : CodeTable) {
    for (const AnswerForm form : {AnswerForm::Literal, AnswerForm::Typed}) {
      EXPECT_EQ(BuildSoapFault(entry.code, form), test::WsdlFaultText(entry.decimal, entry.message))
          << std::hex << entry.code;
    }
  }
  test::FixtureEcb fixture;
  SendSoapFault(fixture.ecb, 0xECAF0421, AnswerForm::Literal);
  EXPECT_EQ(fixture.Body(), test::WsdlFaultText("-324074463", "Unknown error"));
  EXPECT_EQ(fixture.status, "200 OK");
}

TEST(BuildSoapFaultTest, FixedPiecesHaveTheirLengths) {
  const std::string fault = BuildSoapFault(UnspecificError);
  const size_t code = fault.find("-1606615039");
  ASSERT_NE(code, std::string::npos);
  EXPECT_EQ(code, 270u);
  const size_t message = fault.find("Unspecific error");
  EXPECT_EQ(message - code - 11, 87u);
  EXPECT_EQ(fault.size() - message - 16, 67u);
  EXPECT_EQ(fault.substr(fault.size() - 67, 1), "<");
}

TEST(SendSoapFaultTest, FaultGoesOutAsOrdinaryXmlAnswer) {
  test::FixtureEcb fixture;
  SendSoapFault(fixture.ecb, 0xECAF0421);
  const std::string expected = test::FaultText("-324074463", "Unknown error");
  EXPECT_EQ(fixture.status, "200 OK");
  EXPECT_EQ(fixture.keepConn, TRUE);
  EXPECT_EQ(fixture.header, test::HeaderText("text/xml", expected.size()));
  EXPECT_EQ(fixture.Body(), expected);
}

} // namespace
} // namespace kvr
