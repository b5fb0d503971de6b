/*
 * Runs whole requests through ProcessRequest against a scripted control block and a scripted
 * engine, and compares the answers as text. A test sets body, method and content type in the
 * fixture, and the engine's result, read buffer or exception in the thread's script; the script
 * then shows the request that got through, or none if the pipeline answered by itself. Some
 * requests have several things wrong, which pins the order of the checks: announced size, empty
 * body, complete body, method, then the call itself. The script is kept per thread and carries
 * over between requests until it is cleared.
 */
#include "extension/request_pipeline.h"

#include "base/base64.h"
#include "tests/extension/scripted_engine.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using namespace std::string_literals;
using test::FixtureEcb;
using test::ThreadScript;

// Group 0xF080, offset 1 and length 4, each a little-endian 32-bit number, 12 bytes in all; the s
// suffix keeps the zeros among them.
const std::string Record = "\x80\xF0\0\0\x01\0\0\0\x04\0\0\0"s;

class RequestPipelineTest : public ::testing::Test {
protected:
  // Also called by hand in tests that send several requests, because GoogleTest runs it only once
  // per test.
  void SetUp() override { ThreadScript() = {}; }

  // Runs the request and checks what every answer shares: one "200 OK" header call that
  // keeps the connection, one body write, and the connection kept on return.
  std::string Answer() {
    EXPECT_EQ(ProcessRequest(fixture_.ecb, test::BuildScriptedCommand),
              static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
    EXPECT_EQ(fixture_.headerCalls, 1);
    EXPECT_EQ(fixture_.status, "200 OK");
    EXPECT_EQ(fixture_.keepConn, TRUE);
    EXPECT_EQ(fixture_.bodies.size(), 1u);
    EXPECT_EQ(ThreadScript().commandsAlive, 0);
    const std::string body = fixture_.Body();
    // The expected type follows from the body itself: the information page is HTML, responses and
    // faults are XML.
    const std::string type = body.starts_with("<html>") ? "text/html" : "text/xml";
    EXPECT_EQ(fixture_.header, test::HeaderText(type, body.size()));
    return body;
  }

  static std::string Fault(ResultCode code, const std::string& message) {
    return test::FaultText(code, message);
  }

  FixtureEcb fixture_;
};

TEST_F(RequestPipelineTest, SuccessAnswersWithTheEncodedReadBuffer) {
  ThreadScript().readBuffer = "\0\0\0\0\x04\0\0\0\x01\x02\x03\xFF"s;
  fixture_.SetBody(test::ReadWriteBody(Base64Encode(Record), "5.1.2.3.1.1", 0xF080, 1, 12));
  std::optional<int> aliveAtWrite;
  // The hook runs during the body write, the one moment that shows whether the command still
  // exists then; after the return the count is 0 in either case.
  fixture_.onWrite = [&] { aliveAtWrite = ThreadScript().commandsAlive; };

  EXPECT_EQ(Answer(), test::ResponseText("AAAAAAQAAAABAgP/"));
  EXPECT_EQ(aliveAtWrite, 1) << "the command lives until its answer has been sent";
  ASSERT_TRUE(ThreadScript().request);
  const ReadWriteRequest& request = *ThreadScript().request;
  EXPECT_EQ(request.netId, (std::array<uint8_t, 6>{5, 1, 2, 3, 1, 1}));
  EXPECT_EQ(request.nPort, 851);
  EXPECT_EQ(request.indexGroup, 0xF080u);
  EXPECT_EQ(request.indexOffset, 1);
  EXPECT_EQ(request.cbRdLen, 12);
  EXPECT_EQ(request.pwrData, Record);
}

TEST_F(RequestPipelineTest, PositiveResultIsSuccessWithWhateverTheBufferHolds) {
  // Only codes with the top bit set are faults, so 7 counts as success, and the buffer left empty
  // gives an empty response.
  ThreadScript().result = 7;
  fixture_.SetBody(test::ReadWriteBody(Base64Encode(Record)));
  EXPECT_EQ(Answer(), test::ResponseText(""));
}

TEST_F(RequestPipelineTest, NegativeRoutingResultIsItsFault) {
  // 0x80000000 is the lowest code that counts as a fault; codes without a text of their own share
  // one message.
  const std::pair<ResultCode, const char*> cases[] = {
      {InvalidArgument, "Invalid argument"},
      {0xECAF0421, "Unknown error"},
      {0x80000000, "Unknown error"},
  };
  for (const auto& [code, message] : cases) {
    SetUp();
    FixtureEcb fixture;
    fixture.SetBody(test::ReadWriteBody(Base64Encode(Record)));
    ThreadScript().result = code;
    // Must not appear in the answer: a fault replaces the read buffer.
    ThreadScript().readBuffer = "ignored";
    std::optional<int> aliveAtWrite;
    fixture.onWrite = [&] { aliveAtWrite = ThreadScript().commandsAlive; };
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    EXPECT_EQ(fixture.Body(), Fault(code, message));
    EXPECT_EQ(aliveAtWrite, 1);
    EXPECT_EQ(ThreadScript().commandsAlive, 0);
  }
}

TEST_F(RequestPipelineTest, ExceptionFromTheEngineIsTheUnhandledAnswer) {
  // Throws once while routing, with a command already built, and once while building it. Both give
  // the same answer, an ordinary response with plain text in place of Base64, and not a fault.
  for (const bool inRouting : {true, false}) {
    SetUp();
    FixtureEcb fixture;
    fixture.SetBody(test::ReadWriteBody(Base64Encode(Record)));
    ThreadScript().routeThrows = inRouting;
    ThreadScript().buildThrows = !inRouting;
    std::optional<int> aliveAtWrite;
    fixture.onWrite = [&] { aliveAtWrite = ThreadScript().commandsAlive; };
    EXPECT_EQ(ProcessRequest(fixture.ecb, test::BuildScriptedCommand),
              static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
    EXPECT_EQ(fixture.Body(), test::ResponseText("Unhandled Exception"));
    EXPECT_EQ(aliveAtWrite, 0) << "the command is released before the answer";
  }
}

TEST_F(RequestPipelineTest, AnnouncedSizeAboveTheLimitIsRefusedUnread) {
  fixture_.SetBody(test::ReadWriteBody(Base64Encode(Record)), 0);
  fixture_.ecb.cbTotalBytes = MaxSoapMessageLength + 1;
  EXPECT_EQ(Answer(), Fault(0xA03D0005, "Maximum length of SOAP message reached"));
  EXPECT_EQ(fixture_.readCalls, 0);
  EXPECT_FALSE(ThreadScript().request);

  // Before the empty-body test, too: a bodiless GET announcing a chunked body.
  FixtureEcb chunked;
  chunked.ecb.cbTotalBytes = 0xFFFFFFFF;
  ProcessRequest(chunked.ecb, test::BuildScriptedCommand);
  EXPECT_EQ(chunked.Body(), Fault(0xA03D0005, "Maximum length of SOAP message reached"));
}

TEST_F(RequestPipelineTest, BodyOfExactlyTheLimitIsReadInChunks) {
  std::string body = test::ReadWriteBody(Base64Encode(Record));
  body.resize(MaxSoapMessageLength, ' ');
  // 48 KiB come with the request and the rest in reads of 1024 bytes, so the count leaves out what
  // was there from the start. The trailing spaces don't disturb the call.
  fixture_.SetBody(body, 48 * 1024);
  EXPECT_EQ(Answer(), test::ResponseText(""));
  EXPECT_EQ(fixture_.readCalls, (MaxSoapMessageLength - 48 * 1024) / 1024);
  for (const DWORD room : fixture_.readRooms) {
    ASSERT_EQ(room, ReadChunkLength);
  }
}

TEST_F(RequestPipelineTest, EmptyBodyGetsTheInformationPageWhateverTheRequest) {
  // Empty means no text ahead of the first zero byte in what came with the request. The page wins
  // over the checks of method and content type, as DELETE with image/png shows.
  std::vector<std::function<void(FixtureEcb&)>> setups = {
      [](FixtureEcb&) {},
      [](FixtureEcb& f) { f.SetBody(""); },
      [](FixtureEcb& f) { f.SetBody("\0<u:ReadWrite>"s); },
      [](FixtureEcb& f) {
        f.SetBody("\0x"s);
        f.SetMethod("DELETE");
        f.SetContentType("image/png");
      },
      // Nothing read ahead: no body is read, whatever is announced.
      [](FixtureEcb& f) { f.SetBody(test::ReadWriteBody("AAAA"), 0); },
      [](FixtureEcb& f) { f.SetMethod(std::nullopt); },
  };
  for (size_t i = 0; i < setups.size(); ++i) {
    FixtureEcb fixture;
    setups[i](fixture);
    EXPECT_EQ(ProcessRequest(fixture.ecb, test::BuildScriptedCommand),
              static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
    EXPECT_EQ(fixture.Body(), test::InformationPageText) << "case " << i;
    EXPECT_EQ(fixture.header, test::HeaderText("text/html", 556)) << "case " << i;
    EXPECT_EQ(fixture.readCalls, 0) << "case " << i;
  }
}

TEST_F(RequestPipelineTest, ZeroByteInsideTheBodyEndsTheTextButNotTheReading) {
  const std::string text = test::ReadWriteBody(Base64Encode(Record));
  // The text behind the zero byte names port 1 and must be ignored, so the engine still sees 851.
  // 100 bytes come with the request and the rest in pieces of 700, and the zero doesn't excuse the
  // reads after it.
  const std::string body = text + "\0<u:ReadWrite><nPort>1</nPort>"s + std::string(3000, 'z');
  fixture_.SetBody(body, 100, 700);
  EXPECT_EQ(Answer(), test::ResponseText(""));
  ASSERT_TRUE(ThreadScript().request);
  EXPECT_EQ(ThreadScript().request->nPort, 851);
  EXPECT_TRUE(fixture_.reads.empty());

  // The bytes after the zero still have to arrive.
  FixtureEcb cut;
  cut.SetBody(body, 100, 700);
  // Drops the last piece, which holds only filler, and the complete call before the zero is still
  // refused.
  cut.reads.pop_back();
  ProcessRequest(cut.ecb, test::BuildScriptedCommand);
  EXPECT_EQ(cut.Body(), Fault(0xA03D0005, "Maximum length of SOAP message reached"));
}

TEST_F(RequestPipelineTest, ShortBodyIsRefusedAndReadingNeverSpins) {
  const std::string body = test::ReadWriteBody(Base64Encode(Record));
  for (const test::ReadEnd end : {test::ReadEnd::Fail, test::ReadEnd::ZeroBytes}) {
    FixtureEcb fixture;
    fixture.SetBody(body, 50, 100);
    // Two reads of 100 bytes are left, so the third call meets the end, either a failure or a
    // success with zero bytes. A count of 3 shows that neither is tried again.
    fixture.reads.resize(2);
    fixture.readEnd = end;
    // A short body is refused before the method is looked at.
    fixture.SetMethod("GET");
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    EXPECT_EQ(fixture.Body(), Fault(0xA03D0005, "Maximum length of SOAP message reached"));
    EXPECT_EQ(fixture.readCalls, 3);
  }
  FixtureEcb failing;
  failing.SetBody(body, 50, 100);
  // The second read fails with more still to come, and no third is made.
  failing.reads[1].succeeds = false;
  ProcessRequest(failing.ecb, test::BuildScriptedCommand);
  EXPECT_EQ(failing.Body(), Fault(0xA03D0005, "Maximum length of SOAP message reached"));
  EXPECT_EQ(failing.readCalls, 2);
}

TEST_F(RequestPipelineTest, NothingBeyondTheAnnouncedTotalIsStored) {
  // The announced body ends before pwrData; the bytes past it must not complete the request.
  const std::string full = test::ReadWriteBody(Base64Encode(Record));
  // Ends the announced body inside the opening tag of pwrData, five characters in.
  const DWORD announced = static_cast<DWORD>(full.find("<pwrData>") + 5);

  fixture_.SetBody(full);
  fixture_.ecb.cbTotalBytes = announced;
  EXPECT_EQ(Answer(), Fault(0xA03D0102, "Invalid writebuffer"));

  FixtureEcb overReported;
  overReported.SetBody(full, 40, 2048);
  overReported.ecb.cbTotalBytes = announced;
  // The read claims 5000 bytes, more than the announced total; only the bytes up to that total may
  // count, or the call would be complete.
  overReported.reads.front().reported = 5000;
  ProcessRequest(overReported.ecb, test::BuildScriptedCommand);
  EXPECT_EQ(overReported.Body(), Fault(0xA03D0102, "Invalid writebuffer"));
  EXPECT_EQ(overReported.readCalls, 1);
  EXPECT_FALSE(ThreadScript().request);
}

TEST_F(RequestPipelineTest, MethodMustBeExactlyPost) {
  // nullopt stands for a missing method, which is refused like a wrong one; the comparison covers
  // letter case and length.
  const std::optional<std::string> methods[] = {"post", "Post", "POSTX",     "POS",
                                                "",     "GET",  std::nullopt};
  for (const auto& method : methods) {
    FixtureEcb fixture;
    fixture.SetBody(test::ReadWriteBody(Base64Encode(Record)));
    fixture.SetMethod(method);
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    EXPECT_EQ(fixture.Body(), Fault(0xA03D0002, "Invalid HTTP method (POST required)"))
        << method.value_or("(null)");
  }
}

TEST_F(RequestPipelineTest, ContentTypeMustContainTextXml) {
  // A case-sensitive search for the text anywhere in the type. A missing type passes, while an
  // empty one is refused.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"text/xml", true},
      {"text/xml; charset=utf-8", true},
      {"application/text/xmlish", true},
      {std::nullopt, true},
      {"TEXT/XML", false},
      {"application/soap+xml", false},
      {"", false},
      {"text/xm", false},
  };
  for (const auto& [type, passes] : cases) {
    ThreadScript() = {};
    FixtureEcb fixture;
    fixture.SetBody(test::ReadWriteBody(Base64Encode(Record)));
    fixture.SetContentType(type);
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    EXPECT_EQ(fixture.Body(), passes
                                  ? test::ResponseText("")
                                  : Fault(0xA03D0004, "Invalid content-type (text/xml required)"))
        << type.value_or("(null)");
  }
}

TEST_F(RequestPipelineTest, ReaderFailuresAreTheirFaults) {
  // The first body has lost the first 200 characters of its envelope; the second differs only in
  // the letter case of its opening tag, which is enough for the write buffer not to be found.
  const std::pair<std::string, std::string> cases[] = {
      {"<ReadWrite>" + test::ReadWriteBody("AAAA").substr(200), "Invalid SOAP message"},
      {test::ReadWriteBody("AAAA").replace(test::ReadWriteBody("AAAA").find("<pwrData>"), 9,
                                           "<pwrdata>"),
       "Invalid writebuffer"},
  };
  for (const auto& [body, message] : cases) {
    FixtureEcb fixture;
    fixture.SetBody(body);
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    // Compares the message alone, up to the start of the closing tag, so a longer text with the
    // same beginning doesn't match.
    EXPECT_NE(fixture.Body().find("<faultstring xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" "
                                  "dt:dt=\"string\">" +
                                  message + "<"),
              std::string::npos);
    EXPECT_FALSE(ThreadScript().request);
  }
}

// A call in the service's own form is answered as always; one that only the wider reading
// accepts, in the WSDL's terms; anything answered before a call has been read, as always.
TEST_F(RequestPipelineTest, AnswerFollowsTheFormOfTheCall) {
  struct Case {
    const char* name;
    std::string body;
    ResultCode routed;
    std::string expected;
    const char* method = "POST";
  };
  const std::string record = Base64Encode(Record);
  const std::string toolkit = test::ToolkitReadWriteBody(record);
  const std::string emptyNetId = "<netId>0.0.0.0.0.0</netId>";
  // Changes the first occurrence only, and from has to be present: otherwise find gives npos and
  // replace throws. With pwrData> this renames the opening tag and leaves the closing one.
  const auto replaced = [](std::string body, const std::string& from, const std::string& to) {
    return body.replace(body.find(from), from.size(), to);
  };
  const Case cases[] = {
      {"own form", test::ReadWriteBody(record), Success, test::ResponseText("EREREQ==")},
      {"own form, fault", test::ReadWriteBody(record), InvalidArgument,
       Fault(InvalidArgument, "Invalid argument")},
      {"toolkit", toolkit, Success, test::LiteralResponseText("EREREQ==")},
      {"toolkit typing its values",
       replaced(toolkit, "<pwrData>", "<pwrData xsi:type=\"xsd:base64Binary\">"), Success,
       test::TypedResponseText("EREREQ==")},
      {"toolkit, routing fault", toolkit, MaxSubcommandsReached,
       test::WsdlFaultText(MaxSubcommandsReached, "Maximum amount of subcommands reached")},
      {"toolkit, write buffer too long",
       test::ToolkitReadWriteBody(Base64Encode(std::string(MaxWriteBufferLength + 1, 'x'))),
       Success, test::WsdlFaultText(0xA03D0107, "Maximum length of writebuffer reached")},
      {"empty-element netId in the own form's envelope",
       replaced(test::ReadWriteBody(record), emptyNetId, "<netId/>"), Success,
       test::LiteralResponseText("EREREQ==")},
      // Not read as a call at all: the reader's fault as always.
      {"toolkit without pwrData", replaced(toolkit, "pwrData>", "pwrDatum>"), Success,
       Fault(InvalidWriteBuffer, "Invalid writebuffer")},
      {"toolkit, wrong method", toolkit, Success,
       Fault(InvalidHttpMethod, "Invalid HTTP method (POST required)"), "GET"},
  };
  for (const Case& c : cases) {
    ThreadScript() = {};
    ThreadScript().result = c.routed;
    // Four bytes of 0x11 encode to EREREQ==; the calls expecting a fault must not show it.
    ThreadScript().readBuffer = "\x11\x11\x11\x11";
    FixtureEcb fixture;
    fixture.SetBody(c.body);
    fixture.SetMethod(c.method);
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    EXPECT_EQ(fixture.Body(), c.expected) << c.name;
  }
}

TEST_F(RequestPipelineTest, WriteBufferLimitIsCheckedBeforeTheEngine) {
  // The limit is inclusive and counts bytes before encoding: the longest allowed buffer reaches
  // the engine whole, one byte more is refused without it.
  for (const uint32_t length : {MaxWriteBufferLength, MaxWriteBufferLength + 1}) {
    ThreadScript() = {};
    FixtureEcb fixture;
    fixture.SetBody(test::ReadWriteBody(Base64Encode(std::string(length, '\x5A'))));
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    if (length == MaxWriteBufferLength) {
      EXPECT_EQ(fixture.Body(), test::ResponseText(""));
      ASSERT_TRUE(ThreadScript().request);
      EXPECT_EQ(ThreadScript().request->pwrData.size(), length);
    } else {
      EXPECT_EQ(fixture.Body(), Fault(0xA03D0107, "Maximum length of writebuffer reached"));
      EXPECT_FALSE(ThreadScript().request);
    }
  }
}

TEST_F(RequestPipelineTest, UndecodableWriteBufferReachesTheEngineEmpty) {
  // The line break inside the Base64 text makes it undecodable. That is no fault at this point:
  // the request goes on with an empty buffer.
  fixture_.SetBody(test::ReadWriteBody("AAAA\r\nAAAA"));
  Answer();
  ASSERT_TRUE(ThreadScript().request);
  EXPECT_EQ(ThreadScript().request->pwrData, "");
}

TEST_F(RequestPipelineTest, RequestsOnSeveralThreadsShareNothing) {
  std::vector<std::thread> workers;
  // Sized before the threads start, and each thread touches only its own element, so no lock is
  // needed; it is read after all have been joined.
  std::vector<int> mismatches(4, 0);
  for (size_t worker = 0; worker < mismatches.size(); ++worker) {
    workers.emplace_back([worker, &mismatches] {
      // Workers get 1, 8, 15 and 22 bytes of a, b, c and d, so an answer mixed up between threads
      // can't match.
      const std::string readBuffer(worker * 7 + 1, static_cast<char>('a' + worker));
      for (int i = 0; i < 50; ++i) {
        ThreadScript() = {};
        ThreadScript().readBuffer = readBuffer;
        FixtureEcb fixture;
        fixture.SetBody(test::ReadWriteBody(Base64Encode(Record)), 40, 64);
        ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
        if (fixture.Body() != test::ResponseText(Base64Encode(readBuffer))) {
          ++mismatches[worker];
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
} // namespace kvr
