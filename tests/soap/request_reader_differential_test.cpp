// The reader accepts more than the tagged search, never less: every body that the tagged search
// reads gives the very same record and code, over envelopes of the tests, requests captured
// from real SOAP clients and variants made from both.
#include "soap/request_reader.h"
#include "tests/support/answer_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kvr {
namespace {

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::ifstream file(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return texts;
}

std::vector<std::string> CapturedRequests() {
  return FilesIn(KVR_CAPTURED_REQUESTS);
}

std::vector<std::string> Corpus() {
  std::vector<std::string> corpus = CapturedRequests();
  for (const char* directory : {KVR_READER_SEEDS, KVR_PIPELINE_SEEDS}) {
    const auto seeds = FilesIn(directory);
    corpus.insert(corpus.end(), seeds.begin(), seeds.end());
  }
  corpus.push_back(test::ReadWriteBody("gPAAAAEAAAAEAAAA"));
  corpus.push_back(test::ReadWriteBody("AAAA\r\nAAAA", "5.1.2.3.1.1", 0xF081, 2, 8));
  corpus.push_back(test::ReadWriteBody("", "", 0, -1, 0));
  return corpus;
}

// Checks the superset property on one body; returns whether the tagged search read it.
bool ExpectSameRecordWhereTaggedReads(const std::string& body) {
  ReadWriteRequest tagged;
  if (ParseTaggedReadWriteRequest(body, tagged) != Success) {
    return false;
  }
  ReadWriteRequest mended;
  EXPECT_EQ(ParseReadWriteRequest(body, mended), Success) << body;
  EXPECT_EQ(mended, tagged) << body;
  return true;
}

TEST(RequestReaderDifferentialTest, CorpusBodiesReadAsBefore) {
  size_t taggedReads = 0;
  for (const std::string& body : Corpus()) {
    taggedReads += ExpectSameRecordWhereTaggedReads(body) ? 1 : 0;
  }
  EXPECT_GT(taggedReads, 5u);
}

// Every toolkit writes the call in a form of its own, answered in the WSDL's terms; only
// SOAP::Lite types pwrData, and gets ppRdData typed.
TEST(RequestReaderDifferentialTest, CapturedClientRequestsAreReadAndAnsweredInTheWsdlsTerms) {
  size_t captured = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KVR_CAPTURED_REQUESTS)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    ReadWriteRequest request;
    AnswerForm form = AnswerForm::Annotated;
    EXPECT_EQ(ParseReadWriteRequest(body, request, form), Success) << name;
    EXPECT_EQ(form, name.starts_with("soaplite") ? AnswerForm::Typed : AnswerForm::Literal) << name;
    ++captured;
  }
  EXPECT_GE(captured, 13u);
}

// Pieces that move a body across the borders of both searches.
const std::string Fragments[] = {"<u:ReadWrite",
                                 "<ns0:ReadWrite ",
                                 "<ReadWrite>",
                                 "</u:ReadWrite>",
                                 "<netId>",
                                 "</netId>",
                                 "<nPort xsi:type=\"xsd:int\">",
                                 "</nPort >",
                                 "<a:pwrData>",
                                 "</a:pwrData>",
                                 "<pwrData/>",
                                 "<pwrData>",
                                 "</pwrData>",
                                 " ",
                                 "\r\n",
                                 ">",
                                 "/",
                                 ":",
                                 "\"",
                                 "<",
                                 "<!--",
                                 "-->",
                                 "<![CDATA[",
                                 "]]>",
                                 "&#54;",
                                 "&amp;",
                                 "<netId/>",
                                 "<cbRdLen xsi:type=\"xsd:int\" />",
                                 "9"};

std::string Mutate(std::string body, std::mt19937& random) {
  const auto below = [&](size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound)(random);
  };
  const size_t steps = 1 + below(3);
  for (size_t step = 0; step < steps; ++step) {
    const size_t at = below(body.size());
    switch (below(3)) {
    case 0:
      body.insert(at, Fragments[below(std::size(Fragments) - 1)]);
      break;
    case 1:
      body.erase(at, below(16));
      break;
    default:
      if (at < body.size()) {
        body[at] = static_cast<char>(below(255));
      }
    }
  }
  return body;
}

TEST(RequestReaderDifferentialTest, FuzzedVariantsReadAsBefore) {
  std::mt19937 random(20261230);
  size_t taggedReads = 0;
  for (const std::string& body : Corpus()) {
    for (int variant = 0; variant < 2000; ++variant) {
      taggedReads += ExpectSameRecordWhereTaggedReads(Mutate(body, random)) ? 1 : 0;
    }
  }
  // The variants must reach both sides of the border to show anything.
  EXPECT_GT(taggedReads, 1000u);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string WrapLines(const std::string& base64) {
  std::string wrapped;
  for (size_t at = 0; at < base64.size(); at += 76) {
    wrapped += base64.substr(at, 76) + "\r\n";
  }
  return wrapped;
}

// The same calls as clients of other toolkits write them.
std::vector<std::string> ClientForms(const std::string& pwrData) {
  const std::string body = test::ReadWriteBody(pwrData, "5.1.2.3.1.1", 0xF081, 3, 24);
  const std::string names[] = {"netId", "nPort", "indexGroup", "indexOffset", "cbRdLen", "pwrData"};
  std::string typed = ReplaceAll(body, "u:ReadWrite", "ReadWrite");
  std::string prefixed = ReplaceAll(body, "u:ReadWrite", "ns1:ReadWrite");
  for (const std::string& name : names) {
    typed = ReplaceAll(typed, "<" + name + ">", "<" + name + " xsi:type=\"xsd:string\">");
    prefixed = ReplaceAll(prefixed, "<" + name + ">", "<ns1:" + name + ">");
    prefixed = ReplaceAll(prefixed, "</" + name + ">", "</ns1:" + name + ">");
  }
  return {ReplaceAll(body, "u:ReadWrite", "ns0:ReadWrite"), typed, prefixed,
          ReplaceAll(typed, pwrData, WrapLines(pwrData))};
}

TEST(RequestReaderDifferentialTest, ClientFormsReadLikeTheTaggedForm) {
  const std::string pwrData(400, 'Q');
  ReadWriteRequest expected;
  ASSERT_EQ(ParseTaggedReadWriteRequest(test::ReadWriteBody(pwrData, "5.1.2.3.1.1", 0xF081, 3, 24),
                                        expected),
            Success);
  for (const std::string& body : ClientForms(pwrData)) {
    ReadWriteRequest tagged;
    ReadWriteRequest request;
    EXPECT_NE(ParseTaggedReadWriteRequest(body, tagged), Success) << body;
    ASSERT_EQ(ParseReadWriteRequest(body, request), Success) << body;
    EXPECT_EQ(request, expected) << body;
  }
}

// Only the wider reading reads a value as XML does; in the tagged form the same texts stand as
// they are, or the element is missing, exactly as before.
TEST(RequestReaderDifferentialTest, XmlFormsAreDecodedOnlyOutsideTheTaggedForm) {
  struct Case {
    std::string from;
    std::string to;
    std::function<void(ReadWriteRequest&)> tagged;
  };
  const std::string plain = test::ReadWriteBody("gPAAAAEAAAAEAAAA", "5.1.2.3.1.1", 0xF080, 1, 72);
  const Case cases[] = {
      {"<cbRdLen>72", "<cbRdLen><!-- bytes -->72", [](auto& r) { r.cbRdLen = 0; }},
      {"<indexGroup>61568", "<indexGroup>&#54;1568", [](auto& r) { r.indexGroup = 0; }},
      {"<nPort>851", "<nPort><![CDATA[851]]>", [](auto& r) { r.nPort = 0; }},
      {"<pwrData>gPAA", "<pwrData><![CDATA[gPAA]]>",
       [](auto& r) { r.pwrData = "<![CDATA[gPAA]]>AAEAAAAEAAAA"; }},
      {"<pwrData>gPAA", "<pwrData>gPAA&#xA;", [](auto& r) { r.pwrData = "gPAA&#xA;AAEAAAAEAAAA"; }},
      {"<netId>5.1", "<netId>5&#46;1", [](auto& r) { r.netId = {5, 2, 3, 1, 1, 0}; }},
  };
  ReadWriteRequest expected;
  ASSERT_EQ(ParseTaggedReadWriteRequest(plain, expected), Success);
  for (const Case& c : cases) {
    const std::string tagged = ReplaceAll(plain, c.from, c.to);
    ReadWriteRequest taggedRecord = expected;
    c.tagged(taggedRecord);
    ReadWriteRequest request;
    ASSERT_EQ(ParseReadWriteRequest(tagged, request), Success) << tagged;
    EXPECT_EQ(request, taggedRecord) << tagged;
    const std::string wider = ReplaceAll(tagged, "u:ReadWrite", "ns0:ReadWrite");
    ASSERT_EQ(ParseReadWriteRequest(wider, request), Success) << wider;
    EXPECT_EQ(request, expected) << wider;
  }
  // An empty-element tag is no element to the tagged search; the wider reading gives it the
  // empty value.
  const std::string empty = ReplaceAll(plain, "<netId>5.1.2.3.1.1</netId>", "<netId/>");
  ReadWriteRequest request;
  EXPECT_EQ(ParseTaggedReadWriteRequest(empty, request), InvalidSoapMessage);
  ASSERT_EQ(ParseReadWriteRequest(empty, request), Success);
  ReadWriteRequest local = expected;
  local.netId = {};
  EXPECT_EQ(request, local);
}

} // namespace
} // namespace kvr
