// Standard SOAP toolkits against kvr-webhost serving the shipped extension and device
// libraries, each built from the WSDL that the host publishes, with the toolkit's defaults.
// Each reads the device's name and gets it as a plain value (bytes, or the base64 text where
// the toolkit hands base64Binary over as text), writes and reads back, reads the local device
// by the empty netId and gets a fault with its code and text.
#include "base/base64.h"
#include "soap/service_description.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/answer_texts.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/wire_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

struct CommandRun {
  int exit = -1;
  std::string output;
};

// Runs a command line with its standard error joined to its output; a client that hangs is
// stopped after a generous bound, so that the test fails instead.
CommandRun RunJoined(const std::string& command) {
  CommandRun run;
  std::FILE* pipe = popen(("timeout 300 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    run.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SoapClientTest : public testing::Test {
protected:
  void SetUp() override {
    for (const char* file :
         {KVR_EXTENSION_LIBRARY, KVR_DEVICE_LIBRARY, KVR_REMOTE_LIBRARY, KVR_DEVICE_PARAMETERS}) {
      fs::copy_file(file, dir_ / fs::path(file).filename());
    }
    std::ofstream(dir_ / "device.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"
                                          "\"DeviceName\"=\""
                                       << DeviceName << "\"\n";
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{
        "--extension", (dir_ / fs::path(KVR_EXTENSION_LIBRARY).filename()).string(),
        "--library-path", dir_.string(), "--registry-file", (dir_ / "device.reg").string()});
    ASSERT_TRUE(host_->Running()) << host_->Output();
    url_ = host_->Url("/KVRWebService.dll");
  }

  void TearDown() override { host_.reset(); }

  // The client is given the address and the device's name.
  void ExpectClientPasses(const std::string& command, const std::string& address) {
    const std::string line = command + " '" + address + "' '" + DeviceName + "'";
    const CommandRun run = RunJoined(line);
    EXPECT_EQ(run.exit, 0) << line << "\n" << run.output << host_->Output();
  }

  static constexpr const char* DeviceName = "press-hall-7";

  doubles::TemporaryDirectory directory_;
  const fs::path dir_ = directory_.Path();
  std::unique_ptr<HostProcess> host_;
  std::string url_;
};

// The Python clients share a module beside them; its compiled form stays out of the sources.
const std::string Python = std::string(KVR_SYSTEM_PYTHON) + " -B";

TEST_F(SoapClientTest, ZeepFromTheWsdlUrl) {
  ExpectClientPasses(Python + " " + KVR_CLIENTS_DIR + "/zeep_client.py", url_ + "?wsdl");
}

TEST_F(SoapClientTest, SudsFromTheWsdlUrl) {
  ExpectClientPasses(Python + " " + KVR_CLIENTS_DIR + "/suds_client.py", url_ + "?wsdl");
}

TEST_F(SoapClientTest, PhpSoapClientFromTheWsdlUrl) {
  ExpectClientPasses(std::string(KVR_PHP) + " " + KVR_CLIENTS_DIR + "/php_client.php",
                     url_ + "?wsdl");
}

TEST_F(SoapClientTest, NodeSoapFromTheWsdlUrl) {
  ExpectClientPasses(std::string(KVR_NODE) + " " + KVR_CLIENTS_DIR + "/node/node_soap_client.mjs",
                     url_ + "?wsdl");
}

TEST_F(SoapClientTest, SoapLiteWithAndWithoutTheWsdl) {
  ExpectClientPasses(std::string(KVR_PERL) + " " + KVR_CLIENTS_DIR + "/soaplite_client.pl",
                     url_ + "?wsdl");
}

TEST_F(SoapClientTest, GsoapProxyGeneratedFromTheWsdl) {
  ExpectClientPasses(KVR_GSOAP_CLIENT, url_);
}

TEST_F(SoapClientTest, Wsdl2hReadsTheServedWsdlWithoutComplaint) {
  const fs::path header = dir_ / "service.h";
  const CommandRun run =
      RunJoined(std::string(KVR_WSDL2H) + " -o " + header.string() + " '" + url_ + "?wsdl'");
  EXPECT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(run.output.find("Warning"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("rror"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(header));
}

TEST_F(SoapClientTest, ServedWsdlNamesTheAddressTheClientUsed) {
  HttpClient client;
  for (const char* query : {"?wsdl", "?WSDL", "?Wsdl"}) {
    const HttpResponse answer = client.Send({.url = url_ + query});
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_NE(answer.head.find("Content-Type: text/xml"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.body, BuildServiceDescription(url_)) << query;
  }
  const HttpResponse named =
      client.Send({.url = url_ + "?wsdl", .headers = {"Host: device-7.plant.example:8443"}});
  EXPECT_EQ(named.body,
            BuildServiceDescription("http://device-7.plant.example:8443/KVRWebService.dll"));
}

// HTTP/1.0 may leave Host out; the address is then the one the host listens on.
TEST_F(SoapClientTest, WsdlWithoutHostNamesTheListeningAddress) {
  RawSocket socket(host_->Port());
  ASSERT_TRUE(socket.Connected());
  socket.Send("GET /KVRWebService.dll?wsdl HTTP/1.0\r\n\r\n");
  const RawExchange exchange = socket.ReadUntilClosed(std::chrono::seconds(10));
  const std::string description = BuildServiceDescription(url_);
  EXPECT_EQ(exchange.received, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                               "Content-Length: " +
                                   std::to_string(description.size()) +
                                   "\r\nConnection: close\r\n\r\n" + description);
  EXPECT_TRUE(exchange.closedByHost);
}

// The host hands the extension the body as it came: one in a coding is refused before it is
// read, and the answer names the coding the host takes.
TEST_F(SoapClientTest, BodyInACodingIsRefusedWith415) {
  const std::string body = ReadWriteBody(Base64Encode(wire_bytes::Record(0xF080, 0x10000002, 64)));
  for (const char* coding : {"gzip", "identity, deflate", "x-compress"}) {
    RawSocket socket(host_->Port());
    ASSERT_TRUE(socket.Connected());
    socket.Send("POST /KVRWebService.dll HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n"
                "Content-Encoding: " +
                std::string(coding) + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
    const RawExchange exchange = socket.ReadUntilClosed(std::chrono::seconds(10));
    EXPECT_EQ(exchange.received,
              "HTTP/1.1 415 Unsupported Media Type\r\nContent-Type: text/plain\r\n"
              "Content-Length: 23\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"
              "Unsupported Media Type\n")
        << coding;
    EXPECT_TRUE(exchange.closedByHost) << coding;
  }
  HttpClient client;
  const HttpResponse identity =
      client.Send({.method = "POST",
                   .url = url_,
                   .body = body,
                   .headers = {"Content-Type: text/xml", "Content-Encoding: identity"}});
  EXPECT_EQ(identity.status, 200);
  EXPECT_EQ(identity.body,
            ResponseText(Base64Encode(wire_bytes::Le32(0) + wire_bytes::Le32(7) + "1.1.0.5")));
}

TEST_F(SoapClientTest, ForgedHostGetsNoWsdl) {
  HttpClient client;
  for (const char* host : {"a\"/><x y=\"", "evil.example/x", "h:99999", "[::1", "a b", "h:"}) {
    const HttpResponse answer =
        client.Send({.url = url_ + "?wsdl", .headers = {std::string("Host: ") + host}});
    EXPECT_EQ(answer.status, 400) << host;
    EXPECT_EQ(answer.body.find("wsdl:definitions"), std::string::npos) << host;
  }
}

// Sixteen parameters of 64 KiB, so that one sum write carries a mebibyte.
constexpr int BlobCount = 16;
constexpr uint32_t BlobSize = 65536;

std::string BlobRecords(uint32_t group) {
  std::string records;
  for (int i = 1; i <= BlobCount; ++i) {
    records += wire_bytes::Record(group, 0x50000000u + static_cast<uint32_t>(i), BlobSize);
  }
  return records;
}

// Java toolkits send large bodies chunked; the host hands the extension the whole body.
TEST_F(SoapClientTest, ChunkedSumWriteOfAMebibyte) {
  std::ofstream table(dir_ / "device_parameters.txt", std::ios::app);
  for (int i = 1; i <= BlobCount; ++i) {
    table << "test.blob." << i << " 5000:0" << std::hex << i << std::dec << " bytes " << BlobSize
          << " rw " << std::string(2 * BlobSize, '0') << "\n";
  }
  table.close();
  std::string data;
  for (uint32_t i = 0; i < BlobCount * BlobSize; ++i) {
    data += static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  HttpClient client;
  const HttpResponse written =
      client.Send({.method = "POST",
                   .url = url_,
                   .body = ReadWriteBody(Base64Encode(BlobRecords(0xF081) + data), "0.0.0.0.0.0",
                                         0xF081, BlobCount, 4 * BlobCount),
                   .headers = {"Content-Type: text/xml"},
                   .chunked = true,
                   .timeoutSeconds = 120});
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.body, ResponseText(Base64Encode(std::string(4 * BlobCount, '\0'))));

  const HttpResponse read = client.Send(
      {.method = "POST",
       .url = url_,
       .body = ReadWriteBody(Base64Encode(BlobRecords(0xF080)), "0.0.0.0.0.0", 0xF080, BlobCount,
                             static_cast<int32_t>(8 * BlobCount + data.size())),
       .headers = {"Content-Type: text/xml"},
       .timeoutSeconds = 120});
  std::string results;
  for (int i = 0; i < BlobCount; ++i) {
    results += wire_bytes::Le32(0) + wire_bytes::Le32(BlobSize);
  }
  // A mebibyte does not print well: the sizes, then whether the bytes agree.
  const std::string expected = ResponseText(Base64Encode(results + data));
  EXPECT_EQ(read.body.size(), expected.size());
  EXPECT_TRUE(read.body == expected) << "the values read back differ from those written";
}

// libxml2 compiles the WSDL's types and holds the requests of the toolkits against them; the
// form of a toolkit that ignores the WSDL (qualified, typed parameters) is refused.
TEST_F(SoapClientTest, WsdlTypesDescribeWhatTheToolkitsSend) {
  const std::string check = std::string(KVR_SYSTEM_PYTHON) + " " + KVR_CLIENTS_DIR +
                            "/wsdl_schema_check.py '" + url_ + "?wsdl' ";
  std::string valid;
  for (const char* name :
       {"zeep_read", "php_read", "gsoap_read", "gsoap_empty_netid", "suds_read", "suds_empty_netid",
        "nodesoap_read", "nodesoap_empty_netid", "soaplite_wsdl_read"}) {
    valid += std::string(KVR_CAPTURED_REQUESTS) + "/" + name + ".xml ";
  }
  const CommandRun validRun = RunJoined(check + valid);
  EXPECT_EQ(validRun.exit, 0) << validRun.output;
  const CommandRun foreign =
      RunJoined(check + std::string(KVR_CAPTURED_REQUESTS) + "/soaplite_write.xml");
  EXPECT_NE(foreign.exit, 0) << foreign.output;
  EXPECT_NE(foreign.output.find("not expected"), std::string::npos) << foreign.output;
}

// The answers in the WSDL's terms are valid against its types; the annotated answer to the
// service's own form is not, and stays as it was.
TEST_F(SoapClientTest, WsdlTypesDescribeTheAnswersInTheirTerms) {
  const std::string record = Base64Encode(wire_bytes::Record(0xF080, 0x10000001, 64));
  const std::string toolkit = ToolkitReadWriteBody(record, "", 0xF080, 1, 72);
  std::string typed = toolkit;
  typed.replace(typed.find("<pwrData>"), 9, "<pwrData xsi:type=\"xsd:base64Binary\">");
  const std::string check = std::string(KVR_SYSTEM_PYTHON) + " " + KVR_CLIENTS_DIR +
                            "/wsdl_schema_check.py '" + url_ + "?wsdl' ";
  const auto answerFile = [&](const std::string& name, const std::string& body) {
    HttpClient client;
    const HttpResponse answer = client.Send(
        {.method = "POST", .url = url_, .body = body, .headers = {"Content-Type: text/xml"}});
    const fs::path file = dir_ / (name + ".xml");
    std::ofstream(file, std::ios::binary) << answer.body;
    return file.string() + " ";
  };
  const CommandRun valid =
      RunJoined(check + answerFile("literal", toolkit) + answerFile("typed", typed));
  EXPECT_EQ(valid.exit, 0) << valid.output;
  const CommandRun annotated =
      RunJoined(check + answerFile("annotated", ReadWriteBody(record, "", 0xF080, 1, 72)));
  EXPECT_NE(annotated.exit, 0) << annotated.output;
  EXPECT_NE(annotated.output.find("dt"), std::string::npos) << annotated.output;
}

} // namespace
} // namespace kvr::test
