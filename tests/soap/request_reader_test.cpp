#include "soap/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kvr {
namespace {

using namespace std::string_literals;
using NetId = std::array<uint8_t, 6>;

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

std::string Envelope(const std::string& parameters, const std::string& marker = "u:ReadWrite") {
  return "<?xml version=\"1.0\"?><s:Envelope><s:Body><" + marker + " xmlns:u=\"urn:x\">" +
         parameters + "</" + marker + "></s:Body></s:Envelope>";
}

std::string Parameters(const std::string& netId = "5.1.2.3.1.1", const std::string& nPort = "851",
                       const std::string& indexGroup = "61568",
                       const std::string& indexOffset = "2", const std::string& cbRdLen = "40",
                       const std::string& pwrData = "AAAA") {
  return Element("netId", netId) + Element("nPort", nPort) + Element("indexGroup", indexGroup) +
         Element("indexOffset", indexOffset) + Element("cbRdLen", cbRdLen) +
         Element("pwrData", pwrData);
}

TEST(ParseReadWriteRequestTest, ReadsAllSixParameters) {
  ReadWriteRequest request;
  ASSERT_EQ(ParseReadWriteRequest(Envelope(Parameters()), request), Success);
  EXPECT_EQ(request.netId, (NetId{5, 1, 2, 3, 1, 1}));
  EXPECT_EQ(request.nPort, 851);
  EXPECT_EQ(request.indexGroup, 0xF080u);
  EXPECT_EQ(request.indexOffset, 2);
  EXPECT_EQ(request.cbRdLen, 40);
  EXPECT_EQ(request.pwrData, "AAAA");
}

TEST(ParseReadWriteRequestTest, ReverseOrderAndDuplicatesReadAsUsual) {
  const std::string reversed = Element("pwrData", "AAAA") + Element("cbRdLen", "40") +
                               Element("indexOffset", "2") + Element("indexGroup", "61568") +
                               Element("nPort", "851") + Element("nPort", "9") +
                               Element("netId", "5.1.2.3.1.1");
  ReadWriteRequest inOrder;
  ReadWriteRequest inReverse;
  ASSERT_EQ(ParseReadWriteRequest(Envelope(Parameters()), inOrder), Success);
  ASSERT_EQ(ParseReadWriteRequest(Envelope(reversed), inReverse), Success);
  EXPECT_EQ(inReverse.netId, inOrder.netId);
  EXPECT_EQ(inReverse.nPort, 851);
  EXPECT_EQ(inReverse.indexGroup, inOrder.indexGroup);
  EXPECT_EQ(inReverse.indexOffset, inOrder.indexOffset);
  EXPECT_EQ(inReverse.cbRdLen, inOrder.cbRdLen);
  EXPECT_EQ(inReverse.pwrData, inOrder.pwrData);
}

std::string Without(const std::string& name, std::string text = Parameters()) {
  const size_t start = text.find("<" + name + ">");
  const size_t end = text.find("</" + name + ">") + name.size() + 3;
  return text.erase(start, end - start);
}

TEST(ParseReadWriteRequestTest, MissingParametersGiveTheirCodes) {
  const std::string all = Parameters();
  const std::pair<std::string, ResultCode> cases[] = {
      {Envelope(Without("netId")), InvalidSoapMessage},
      {Envelope(Without("nPort")), InvalidSoapMessage},
      {Envelope(Without("indexGroup")), InvalidSoapMessage},
      {Envelope(Without("indexOffset")), InvalidSoapMessage},
      {Envelope(Without("cbRdLen")), InvalidSoapMessage},
      {Envelope(Without("pwrData")), InvalidWriteBuffer},
      // Any other missing parameter decides before pwrData does.
      {Envelope(Element("netId", "") + Element("nPort", "1")), InvalidSoapMessage},
      // The same codes when the operation carries another prefix.
      {Envelope(Without("nPort"), "ns0:ReadWrite"), InvalidSoapMessage},
      {Envelope(Without("pwrData"), "ReadWrite"), InvalidWriteBuffer},
      // No operation element: names that only begin or end like it, an end tag, a comment.
      {Envelope(all, "ReadWriteResponse"), InvalidSoapMessage},
      {Envelope(all, "x:ReadWrites"), InvalidSoapMessage},
      {Envelope(all, "a:b:ReadWrite"), InvalidSoapMessage},
      {Envelope(all, ":ReadWrite"), InvalidSoapMessage},
      {"<!--x:ReadWrite-->" + all, InvalidSoapMessage},
      {"<?x:ReadWrite?>" + all, InvalidSoapMessage},
      {all + "</ReadWrite>", InvalidSoapMessage},
      // Parameters before the operation do not count.
      {all + "<u:ReadWrite/>", InvalidSoapMessage},
      {all + "<ns1:ReadWrite/>", InvalidSoapMessage},
      // A comment or CDATA section that never ends hides the end tag.
      {Envelope(Without("pwrData") + "<pwrData>AA<!--AA</pwrData>", "x:ReadWrite"),
       InvalidWriteBuffer},
      {Envelope(Without("nPort") + "<nPort><![CDATA[1</nPort>", "x:ReadWrite"), InvalidSoapMessage},
      // An end tag inside a comment does not end the element.
      {Envelope("<pwrData>AA<!--</pwrData>-->" + Without("pwrData"), "x:ReadWrite"),
       InvalidWriteBuffer},
      // An end tag before its start tag, or one of another prefix, is not found.
      {Envelope("</pwrData><pwrData>" + Without("pwrData")), InvalidWriteBuffer},
      {Envelope("<a:pwrData>AAAA</b:pwrData>" + Without("pwrData")), InvalidWriteBuffer},
      {Envelope("<a:pwrData>AAAA</pwrData>" + Without("pwrData"), "x:ReadWrite"),
       InvalidWriteBuffer},
      // A start tag that another tag breaks off.
      {Envelope("<nPort a=\"<\">1</nPort>" + Without("nPort"), "x:ReadWrite"), InvalidSoapMessage},
  };
  for (const auto& [body, code] : cases) {
    ReadWriteRequest request;
    EXPECT_EQ(ParseReadWriteRequest(body, request), code) << body;
  }
}

TEST(ParseTaggedReadWriteRequestTest, OnlyTheMarkerAndBareStartTagsCount) {
  const std::string all = Parameters();
  const std::string bodies[] = {
      Envelope(all, "ReadWrite"),
      Envelope(all, "m:ReadWrite"),
      Envelope(all, "U:ReadWrite"),
      Envelope("<pwrData a=\"1\">AAAA</pwrData>" + Without("pwrData")),
      Envelope("<pwrData >AAAA</pwrData>" + Without("pwrData")),
      Envelope("<nPort >1</nPort>" + Without("nPort")),
      Envelope("<x:nPort>1</x:nPort>" + Without("nPort")),
  };
  for (const std::string& body : bodies) {
    ReadWriteRequest tagged;
    ReadWriteRequest wider;
    EXPECT_NE(ParseTaggedReadWriteRequest(body, tagged), Success) << body;
    EXPECT_EQ(ParseReadWriteRequest(body, wider), Success) << body;
  }
}

// The record of the element searches one by one, which the tagged reader must match.
ReadWriteRequest SearchedOneByOne(const std::string& body, bool& complete) {
  ReadWriteRequest request;
  int32_t indexGroup = 0;
  complete = ExtractNetId(body, request.netId) && ExtractNumber16(body, "nPort", request.nPort) &&
             ExtractNumber32(body, "indexGroup", indexGroup) &&
             ExtractNumber32(body, "indexOffset", request.indexOffset) &&
             ExtractNumber32(body, "cbRdLen", request.cbRdLen) &&
             ExtractElementText(body, "pwrData", request.pwrData);
  request.indexGroup = static_cast<uint32_t>(indexGroup);
  return request;
}

TEST(ParseTaggedReadWriteRequestTest, TakesEachElementWhereItsOwnSearchFindsIt) {
  const std::string all = Parameters();
  const std::string bodies[] = {
      Envelope(all),
      // Before the marker, an element does not count.
      Element("nPort", "7") + Envelope(all),
      Element("nPort", "7") + Envelope(Without("nPort")),
      // An end tag before the first start tag is passed over.
      Envelope("</nPort>" + all),
      // From the first start tag to the first end tag after it, whatever lies between.
      Envelope("<nPort>1<nPort>2</nPort>" + Without("nPort")),
      Envelope("<pwrData>AA<cbRdLen>9</cbRdLen>AA</pwrData>" + Without("pwrData")),
      Envelope("<cbRdLen>3<pwrData>AAAA</cbRdLen></pwrData>" +
               Without("pwrData", Without("cbRdLen"))),
      // Names that begin like a parameter's are other elements.
      Envelope("<nPortX>5</nPortX><nPor>6</nPor>" + all),
      Envelope(Without("indexOffset")),
      Envelope("<indexOffset>4" + Without("indexOffset")),
      Envelope(all).substr(0, Envelope(all).size() / 2),
  };
  for (const std::string& body : bodies) {
    bool complete = false;
    const ReadWriteRequest expected = SearchedOneByOne(body, complete);
    ReadWriteRequest tagged;
    EXPECT_EQ(ParseTaggedReadWriteRequest(body, tagged) == Success, complete) << body;
    if (complete) {
      EXPECT_EQ(tagged, expected) << body;
    }
  }
}

struct WiderForm {
  const char* name;
  std::string body;
};

void PrintTo(const WiderForm& form, std::ostream* out) {
  *out << form.name;
}

// The forms in which standard SOAP clients write the call of Parameters().
const WiderForm WiderForms[] = {
    {"default namespace", Envelope(Parameters(), "ReadWrite")},
    {"prefix ns0", Envelope(Parameters(), "ns0:ReadWrite")},
    {"operation name ending at a slash", "<ns1:ReadWrite/>" + Parameters()},
    {"operation name ending at a line break",
     "<ReadWrite\r\n xmlns=\"urn:x\">" + Parameters() + "</ReadWrite>"},
    {"typed parameters",
     Envelope("<netId xsi:type=\"xsd:string\">5.1.2.3.1.1</netId><nPort xsi:type=\"xsd:int\">"
              "851</nPort><indexGroup xsi:type='xsd:int'>61568</indexGroup><indexOffset "
              "xsi:type=\"xsd:int\">2</indexOffset><cbRdLen\txsi:type=\"xsd:int\">40</cbRdLen>"
              "<pwrData xsi:type=\"xsd:base64Binary\">AAAA</pwrData>",
              "ReadWrite")},
    {"white space before the close of tags",
     Envelope("<netId >5.1.2.3.1.1</netId ><nPort\n>851</nPort\r\n>" +
                  Without("nPort", Without("netId")),
              "ReadWrite")},
    {"attribute value holding a close",
     Envelope("<nPort a=\"x>y\" b='/>'>851</nPort>" + Without("nPort"), "a:ReadWrite")},
    {"prefixed parameters",
     Envelope("<u:netId>5.1.2.3.1.1</u:netId><u:nPort>851</u:nPort><u:indexGroup>61568</"
              "u:indexGroup><u:indexOffset>2</u:indexOffset><u:cbRdLen>40</u:cbRdLen>"
              "<u:pwrData>AAAA</u:pwrData>")},
    {"wrapped base64",
     Envelope(Parameters("5.1.2.3.1.1", "851", "61568", "2", "40", "\r\n  AA\tA\nA \r\n"),
              "ns1:ReadWrite")},
    {"parameters inside a comment",
     Envelope("<!--" + Parameters("9.9") + "-->" + Parameters(), "ns1:ReadWrite")},
};

class WiderFormTest : public testing::TestWithParam<WiderForm> {};

TEST_P(WiderFormTest, ReadsTheSameRecordAsTheTaggedForm) {
  ReadWriteRequest expected;
  ASSERT_EQ(ParseReadWriteRequest(Envelope(Parameters()), expected), Success);
  ReadWriteRequest request;
  ASSERT_EQ(ParseReadWriteRequest(GetParam().body, request), Success);
  EXPECT_EQ(request, expected);
}

INSTANTIATE_TEST_SUITE_P(ReadWrite, WiderFormTest, testing::ValuesIn(WiderForms));

// Empty-element tags, in the forms of the toolkits that write them for an empty value.
TEST(ParseReadWriteRequestTest, EmptyElementTagsAreEmptyValues) {
  const std::string withoutNetId = Without("netId");
  const std::string bodies[] = {
      Envelope("<netId/>" + withoutNetId, "ns1:ReadWrite"),
      Envelope("<netId xmlns=\"\" />" + withoutNetId, "ReadWrite"),
      Envelope("<netId xsi:type=\"xsd:string\" />" + withoutNetId, "ReadWrite"),
      // The tagged search finds no netId here, so the wider reading decides.
      Envelope("<netId/>" + withoutNetId),
  };
  for (const std::string& body : bodies) {
    ReadWriteRequest request;
    ASSERT_EQ(ParseReadWriteRequest(body, request), Success) << body;
    EXPECT_EQ(request.netId, (NetId{0, 0, 0, 0, 0, 0})) << body;
    EXPECT_EQ(request.pwrData, "AAAA") << body;
  }
  // The first element of the name is the parameter, empty or not.
  ReadWriteRequest request;
  ASSERT_EQ(ParseReadWriteRequest(Envelope("<pwrData/>" + Parameters(), "ns1:ReadWrite"), request),
            Success);
  EXPECT_EQ(request.pwrData, "");
  ASSERT_EQ(ParseReadWriteRequest(Envelope("<pwrData a=\"1\"/>" + Without("pwrData")), request),
            Success);
  EXPECT_EQ(request.pwrData, "");
}

// The wider reading takes a value's text as XML reads it; one field of a case differs from
// Parameters().
TEST(ParseReadWriteRequestTest, WiderFormsReadTextsAsXmlDoes) {
  struct Case {
    std::string name;
    std::string text;
    ReadWriteRequest expected;
  };
  ReadWriteRequest usual;
  ASSERT_EQ(ParseReadWriteRequest(Envelope(Parameters()), usual), Success);
  const auto with = [&usual](auto set) {
    ReadWriteRequest request = usual;
    set(request);
    return request;
  };
  const auto pwrData = [&with](std::string text) {
    return with([&text](ReadWriteRequest& r) { r.pwrData = text; });
  };
  const Case cases[] = {
      {"cbRdLen", "<!-- bytes -->72", with([](ReadWriteRequest& r) { r.cbRdLen = 72; })},
      {"indexGroup", "&#54;1568", usual},
      // XML writes the x of a hexadecimal reference in lower case only.
      {"nPort", "&#x38;5&#X31;", with([](ReadWriteRequest& r) { r.nPort = 85; })},
      {"nPort", "<![CDATA[851]]>", usual},
      {"netId", "5.1<?pi 7.7?>.2.3.1.1", usual},
      {"netId", "<![CDATA[5.1.]]>2<!---->.3&#46;1.1", usual},
      {"pwrData", "<![CDATA[AAAA]]>", usual},
      {"pwrData", "AA&#xA;AA&#13;&#10;", usual},
      {"pwrData", "AA<!-- </pwrData> -->AA", usual},
      {"pwrData", "&lt;&gt;&amp;&quot;&apos;", pwrData("<>&\"'")},
      {"pwrData", "<![CDATA[&amp;</pwrData>]]>", pwrData("&amp;</pwrData>")},
      {"pwrData", "&#xE9;&#128512;", pwrData("\xC3\xA9\xF0\x9F\x98\x80")},
      // What XML would not read stays as it stands.
      {"pwrData", "&nbsp;&#0;&#xD800;&#x110000;&#;&#x;&#12a;&#99999999999;&amp&",
       pwrData("&nbsp;&#0;&#xD800;&#x110000;&#;&#x;&#12a;&#99999999999;&amp&")},
      {"pwrData", "A<b>A</b>", pwrData("A<b>A</b>")},
  };
  for (const Case& c : cases) {
    const std::string element = "<" + c.name + ">" + c.text + "</" + c.name + ">";
    const std::string body = Envelope(element + Without(c.name), "ns0:ReadWrite");
    ReadWriteRequest request;
    ASSERT_EQ(ParseReadWriteRequest(body, request), Success) << element;
    EXPECT_EQ(request, c.expected) << element << ": " << request.pwrData;
  }
}

TEST(ParseReadWriteRequestTest, AnswerFormSaysWhichReadingAcceptedTheCall) {
  const auto typed = [](const std::string& startTag) {
    return Envelope(startTag + "AAAA</pwrData>" + Without("pwrData"), "ns0:ReadWrite");
  };
  const std::tuple<std::string, ResultCode, AnswerForm> cases[] = {
      {Envelope(Parameters()), Success, AnswerForm::Annotated},
      {Envelope(Parameters(), "ns0:ReadWrite"), Success, AnswerForm::Literal},
      {Envelope("<netId/>" + Without("netId")), Success, AnswerForm::Literal},
      // The answer's data is typed as the call's was.
      {typed("<pwrData xsi:type=\"xsd:base64Binary\">"), Success, AnswerForm::Typed},
      {typed("<pwrData\n  a='1' s:type = 'b64'>"), Success, AnswerForm::Typed},
      {typed("<pwrData a=\"x:type='y'\" type=\"y\" typed:x=\"\" :type=\"\">"), Success,
       AnswerForm::Literal},
      {Envelope("<nPort xsi:type=\"xsd:int\">851</nPort>" + Without("nPort"), "ns0:ReadWrite"),
       Success, AnswerForm::Literal},
      // Not read: answered as always.
      {Envelope(Without("pwrData"), "ns0:ReadWrite"), InvalidWriteBuffer, AnswerForm::Annotated},
      {Envelope(Without("nPort")), InvalidSoapMessage, AnswerForm::Annotated},
  };
  for (const auto& [body, code, form] : cases) {
    ReadWriteRequest request;
    AnswerForm answered = form == AnswerForm::Literal ? AnswerForm::Typed : AnswerForm::Literal;
    EXPECT_EQ(ParseReadWriteRequest(body, request, answered), code) << body;
    EXPECT_EQ(answered, form) << body;
  }
}

TEST(ParseReadWriteRequestTest, TaggedFormKeepsItsBase64LineBreaks) {
  ReadWriteRequest request;
  const std::string body =
      Envelope(Parameters("5.1.2.3.1.1", "851", "61568", "2", "40", "AAAA\r\nAAAA"));
  ASSERT_EQ(ParseReadWriteRequest(body, request), Success);
  EXPECT_EQ(request.pwrData, "AAAA\r\nAAAA");
}

TEST(ParseReadWriteRequestTest, MarkerIsMatchedAsAPrefix) {
  ReadWriteRequest request;
  EXPECT_EQ(ParseReadWriteRequest(Envelope(Parameters(), "u:ReadWriteEx"), request), Success);
  // Elements after the marker count even outside the operation's element.
  EXPECT_EQ(ParseReadWriteRequest("<u:ReadWrite/>" + Parameters(), request), Success);
}

TEST(ParseReadWriteRequestTest, FieldsReadBeforeAFailureKeepTheirValues) {
  ReadWriteRequest request;
  request.pwrData = "stale";
  request.cbRdLen = 77;
  const std::string body =
      Envelope(Element("netId", "1.2") + Element("nPort", "3") + Element("indexGroup", "4"));
  EXPECT_EQ(ParseReadWriteRequest(body, request), InvalidSoapMessage);
  EXPECT_EQ(request.netId, (NetId{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(request.nPort, 3);
  EXPECT_EQ(request.indexGroup, 4u);
  EXPECT_EQ(request.cbRdLen, 0);
  EXPECT_EQ(request.pwrData, "");
}

TEST(ExtractElementTextTest, TextIsTakenByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"AAAA\r\nBBBB", "AAAA\r\nBBBB"},
      {"a &amp; b &#65;", "a &amp; b &#65;"},
      {"  spaced  ", "  spaced  "},
      {"<![CDATA[x]]>", "<![CDATA[x]]>"},
      {"", ""},
      {"\x80\xff", "\x80\xff"},
  };
  for (const auto& [inner, expected] : cases) {
    std::string text = "unset";
    ASSERT_TRUE(ExtractElementText(Envelope(Element("pwrData", inner)), "pwrData", text));
    EXPECT_EQ(text, expected);
  }
}

TEST(ExtractNumberTest, DecimalConversionRules) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"61568", 0xF080},
      {"0xF080", 0},
      {"851abc", 851},
      {"  \t\r\n\v\f851", 851},
      {"", 0},
      {"abc", 0},
      {"+12", 12},
      {"-1", 0xFFFFFFFF},
      {"- 1", 0},
      {"+-1", 0},
      {"007", 7},
      {"2147483647", 0x7FFFFFFF},
      {"-2147483648", 0x80000000},
      {"12 34", 12},
  };
  for (const auto& [text, expected] : cases) {
    int32_t field = 99;
    ASSERT_TRUE(ExtractNumber32(Envelope(Element("cbRdLen", text)), "cbRdLen", field)) << text;
    EXPECT_EQ(static_cast<uint32_t>(field), expected) << "\"" << text << "\"";
  }
}

TEST(ExtractNumberTest, SixteenBitsKeepTheLowBits) {
  const std::pair<std::string, uint16_t> cases[] = {
      {"851", 851}, {"-1", 0xFFFF}, {"65535", 0xFFFF}, {"65536", 0}, {"65537", 1}, {"", 0},
  };
  for (const auto& [text, expected] : cases) {
    uint16_t field = 99;
    ASSERT_TRUE(ExtractNumber16(Envelope(Element("nPort", text)), "nPort", field));
    EXPECT_EQ(field, expected) << text;
  }
}

TEST(ExtractNumberTest, HugeMagnitudesStillSetTheField) {
  const std::string texts[] = {"4294967296", "99999999999999999999999999999999999",
                               "-99999999999999999999999999999", std::string(100000, '9')};
  for (const std::string& text : texts) {
    int32_t field32 = 0;
    uint16_t field16 = 0;
    EXPECT_TRUE(ExtractNumber32(Envelope(Element("n", text)), "n", field32));
    EXPECT_TRUE(ExtractNumber16(Envelope(Element("n", text)), "n", field16));
  }
  int32_t field = 5;
  EXPECT_FALSE(ExtractNumber32(Envelope(""), "n", field));
  EXPECT_EQ(field, 5);
}

TEST(ExtractNetIdTest, DottedParts) {
  const std::pair<std::string, NetId> cases[] = {
      {"5.1.2.3.1.1", {5, 1, 2, 3, 1, 1}},
      {"", {0, 0, 0, 0, 0, 0}},
      {"10.0", {10, 0, 0, 0, 0, 0}},
      {"1..2", {1, 0, 2, 0, 0, 0}},
      {"300.-1.abc", {44, 255, 0, 0, 0, 0}},
      {"1.2.3.4.5.6.7.8", {1, 2, 3, 4, 5, 6}},
      {"1.2.3.4.5.6.", {1, 2, 3, 4, 5, 6}},
      {"2147483648.2147483647", {0, 255, 0, 0, 0, 0}},
      {"-2147483648.-2147483649", {0, 0, 0, 0, 0, 0}},
      {"0x10.010", {0, 10, 0, 0, 0, 0}},
      {" 7. +8.9x", {7, 8, 9, 0, 0, 0}},
      {".", {0, 0, 0, 0, 0, 0}},
      {"99999999999999999999.3", {0, 3, 0, 0, 0, 0}},
  };
  for (const auto& [text, expected] : cases) {
    NetId netId{9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(ExtractNetId(Envelope(Element("netId", text)), netId));
    EXPECT_EQ(netId, expected) << "\"" << text << "\"";
  }
}

TEST(RequestReaderBadInputTest, AnyBytesEndWithoutCrash) {
  const std::string big(10 << 20, '<');
  const std::vector<std::string> bodies = {
      "",
      "\0\0\0"s,
      std::string(4096, '\xff'),
      "<u:ReadWrite",
      "xx<u:ReadWrite",
      "<u:ReadWrite<netId>",
      "<u:ReadWrite><netId>1.2.3</netId",
      "<u:ReadWrite><pwrData>AAAA",
      Envelope(Parameters()).substr(0, 120),
      big,
      "<u:ReadWrite>" + std::string(10 << 20, 'x') + "<netId>",
      "<u:ReadWrite>" + std::string(10 << 20, '9'),
  };
  for (const std::string& body : bodies) {
    ReadWriteRequest request;
    EXPECT_EQ(ParseReadWriteRequest(body, request), InvalidSoapMessage) << body.substr(0, 40);
  }
}

} // namespace
} // namespace kvr
