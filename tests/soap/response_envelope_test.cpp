#include "extension/soap_answer.h"
#include "soap/response_envelope.h"

#include "base/base64.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kvr {
namespace {

constexpr const char* Head =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>"
    "<m:ReadWriteResponse xmlns:m=\"urn:orilux.com:service:halvorn:1\">"
    "<ppRdData xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"string\">";
constexpr const char* Tail =
    "</ppRdData></m:ReadWriteResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

TEST(BuildReadWriteResponseTest, WrapsTheTextExactly) {
  EXPECT_EQ(BuildReadWriteResponse("AAECAw=="), std::string(Head) + "AAECAw==" + Tail);
  EXPECT_EQ(BuildReadWriteResponse(""), std::string(Head) + Tail);
  EXPECT_NE(BuildReadWriteResponse("").find("\"string\"></ppRdData>"), std::string::npos);
  const std::string large(3 << 20, 'Q');
  EXPECT_EQ(BuildReadWriteResponse(large).size(),
            std::string(Head).size() + std::string(Tail).size() + large.size());
}

// The read buffer is encoded behind the envelope's head, every group phase included.
TEST(BuildReadWriteResponseTest, EncodesTheReadBufferInPlace) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"\0\x01\x02\x03"s, "AAECAw=="},
      {"\xff\xff\xff\xfb\xef", "////++8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(BuildReadWriteResponseOf(bytes), std::string(Head) + text + Tail)
        << "bytes of length " << bytes.size();
  }
  const std::string large((3 << 20) + 1, '\x5A');
  const std::string envelope = BuildReadWriteResponseOf(large);
  EXPECT_EQ(envelope.size(),
            std::string(Head).size() + std::string(Tail).size() + (large.size() + 2) / 3 * 4);
  EXPECT_EQ(envelope.substr(envelope.size() - std::string(Tail).size() - 4),
            "Wg==" + std::string(Tail));
}

// For calls that only the wider reading accepts: no annotation, ppRdData typed or not.
TEST(BuildReadWriteResponseTest, WsdlFormsCarryNoAnnotation) {
  EXPECT_EQ(BuildReadWriteResponse("AAECAw==", AnswerForm::Literal),
            test::LiteralResponseText("AAECAw=="));
  EXPECT_EQ(BuildReadWriteResponse("AAECAw==", AnswerForm::Typed),
            test::TypedResponseText("AAECAw=="));
  EXPECT_EQ(BuildReadWriteResponse("", AnswerForm::Literal), test::LiteralResponseText(""));
  EXPECT_EQ(BuildReadWriteResponseOf("\xff\xff\xff\xfb\xef", AnswerForm::Typed),
            test::TypedResponseText("////++8="));
  const std::string large((3 << 20) + 2, '\x5A');
  EXPECT_EQ(BuildReadWriteResponseOf(large, AnswerForm::Literal),
            test::LiteralResponseText(Base64Encode(large)));
  EXPECT_EQ(BuildReadWriteResponseOf(large, AnswerForm::Typed),
            test::TypedResponseText(Base64Encode(large)));
  test::FixtureEcb fixture;
  SendSoapReadBuffer(fixture.ecb, "foobar", AnswerForm::Literal);
  EXPECT_EQ(fixture.Body(), test::LiteralResponseText("Zm9vYmFy"));
  EXPECT_EQ(fixture.header, test::HeaderText("text/xml", fixture.Body().size()));
}

TEST(SendSoapResponseTest, GoesOutAsXml) {
  test::FixtureEcb fixture;
  SendSoapResponse(fixture.ecb, "Unhandled Exception");
  EXPECT_EQ(fixture.Body(), std::string(Head) + "Unhandled Exception" + Tail);
  EXPECT_EQ(fixture.header, "Content-Type: text/xml\r\nContent-Length: " +
                                std::to_string(fixture.Body().size()) + "\r\n\r\n");
}

TEST(SendSoapResponseTest, TheReadBufferGoesOutEncoded) {
  test::FixtureEcb fixture;
  SendSoapReadBuffer(fixture.ecb, "foobar");
  EXPECT_EQ(fixture.Body(), std::string(Head) + "Zm9vYmFy" + Tail);
  EXPECT_EQ(fixture.header, "Content-Type: text/xml\r\nContent-Length: " +
                                std::to_string(fixture.Body().size()) + "\r\n\r\n");
}

} // namespace
} // namespace kvr
