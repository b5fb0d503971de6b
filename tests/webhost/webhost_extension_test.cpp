// The host serving the real extension and local device library over TCP, from a copy of
// the shipped library directory so that the device's stored values stay the test's own.
#include "base/base64.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/answer_texts.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/wire_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

using wire_bytes::Le32;

std::string Record(uint32_t indexOffset, uint32_t length) {
  return wire_bytes::Record(0x4020, indexOffset, length);
}

class RealExtension : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* file : {KVR_EXTENSION_LIBRARY, KVR_DEVICE_LIBRARY, KVR_DEVICE_PARAMETERS}) {
      fs::copy_file(file, dir_ / fs::path(file).filename());
    }
    // A registry without keys: remote access off, the device's files beside its library.
    std::ofstream(dir_ / "empty.reg") << "Windows Registry Editor Version 5.00\n";
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{
        "--extension", (dir_ / fs::path(KVR_EXTENSION_LIBRARY).filename()).string(),
        "--library-path", dir_.string(), "--registry-file", (dir_ / "empty.reg").string()});
    ASSERT_TRUE(host_->Running()) << host_->Output();
  }
  void TearDown() override { host_.reset(); }

  HttpResponse Call(const std::string& body, const std::string& contentType = "text/xml",
                    bool chunked = false) {
    HttpRequest request{"POST",
                        host_->Url("/KVRWebService.dll"),
                        body,
                        {"Content-Type: " + contentType, "SOAPAction: \"ReadWrite\""}};
    request.chunked = chunked;
    return client_.Send(request);
  }

  // The decoded ppRdData of a successful answer.
  static std::string ReadBuffer(const HttpResponse& response) {
    const std::string open = "dt:dt=\"string\">";
    const auto start = response.body.find("<ppRdData");
    if (start == std::string::npos) {
      ADD_FAILURE() << response.body;
      return {};
    }
    const auto text = response.body.find(open, start) + open.size();
    return Base64Decode(response.body.substr(text, response.body.find("</ppRdData>") - text));
  }

  doubles::TemporaryDirectory directory_;
  const fs::path dir_ = directory_.Path();
  std::unique_ptr<HostProcess> host_;
  HttpClient client_;
};

TEST_F(RealExtension, GetGivesTheInformationPageWithOnlyItsTwoHeaders) {
  const auto response = client_.Send({"GET", host_->Url("/KVRWebService.dll")});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.head, "HTTP/1.1 200 OK\r\n" + HeaderText("text/html", 556));
  EXPECT_EQ(response.body, InformationPageText);
}

TEST_F(RealExtension, FaultsTravelAsOkAnswersOnTheSameConnection) {
  const auto wrongType = Call(ReadWriteBody(Base64Encode(Record(0x20040001, 2))), "text/plain");
  EXPECT_EQ(wrongType.status, 200);
  EXPECT_EQ(wrongType.body, FaultText(0xA03D0004, "Invalid content-type (text/xml required)"));
  const auto noOperation = Call("<Envelope/>");
  EXPECT_EQ(noOperation.body, FaultText(0xA03D0003, "Invalid SOAP message"));
  EXPECT_EQ(client_.Connects(), 1);
}

TEST_F(RealExtension, SumWriteThenSumReadRoundTrip) {
  // control.mode (2001:02, u8) and control.limit.high (2001:03, i32) of the local device.
  const std::string writeData = Record(0x20010002, 1) + Record(0x20010003, 4) + "\x02" + Le32(4321);
  const auto written = Call(ReadWriteBody(Base64Encode(writeData), "0.0.0.0.0.0", 0xF081, 2, 8));
  EXPECT_EQ(ReadBuffer(written), Le32(0) + Le32(0));

  const std::string readRecords = Record(0x20010002, 1) + Record(0x20010003, 4);
  const auto read = Call(ReadWriteBody(Base64Encode(readRecords), "0.0.0.0.0.0", 0xF080, 2, 64));
  EXPECT_EQ(ReadBuffer(read), Le32(0) + Le32(1) + Le32(0) + Le32(4) + "\x02" + Le32(4321));
}

TEST_F(RealExtension, ChunkedSumWriteOfAMegabyteIsRunWhole) {
  // One record, then trailing bytes that the sum write ignores, up to a 1 MB body.
  std::string writeData = Record(0x20010003, 4) + Le32(98765);
  writeData.resize(768 * 1024, '\x5a');
  const std::string body = ReadWriteBody(Base64Encode(writeData), "0.0.0.0.0.0", 0xF081, 1, 4);
  ASSERT_GT(body.size(), 1024u * 1024u);
  const auto written = Call(body, "text/xml", true);
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(ReadBuffer(written), Le32(0));

  const auto read =
      Call(ReadWriteBody(Base64Encode(Record(0x20010003, 4)), "0.0.0.0.0.0", 0xF080, 1, 64));
  EXPECT_EQ(ReadBuffer(read), Le32(0) + Le32(4) + Le32(98765));
}

} // namespace
} // namespace kvr::test
