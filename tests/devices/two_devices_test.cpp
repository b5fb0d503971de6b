// Two devices as users run them, each a web host with the extension and the device
// libraries: A with remote access enabled and a route to B.
#include "soap/read_write_call.h"
#include "tests/devices/device_call.h"
#include "tests/devices/loopback_responder.h"
#include "tests/devices/temp_directory.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/wire_bytes.h"
#include "wire/buffer_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kvr {
namespace {

constexpr std::array<uint8_t, 6> NetIdOfB{10, 0, 0, 2, 1, 1};
constexpr std::array<uint8_t, 6> Local{};
constexpr int32_t TimeoutMsOfA = 1000;

using test::HostProcess;
using wire_bytes::Le32;

// One device as a user runs it: the web host with the extension and the device libraries.
HostProcess* StartDevice(const std::string& registryFile, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{
      "--extension",     "/KVRWebService.dll=" KVR_LIBRARY_DIR "/libKVRWebService.so",
      "--library-path",  KVR_LIBRARY_DIR,
      "--registry-file", registryFile};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return new HostProcess(arguments);
}

std::string ServiceUrl(const HostProcess& host) {
  return host.Url("/KVRWebService.dll");
}

// The ppRdData bytes of one command, or a failure naming what came back instead.
::testing::AssertionResult Command(const HostProcess& host, const std::array<uint8_t, 6>& netId,
                                   uint32_t indexGroup, int32_t count, int32_t readLength,
                                   const std::string& writeData, ByteString& readData) {
  const test::HttpResponse http =
      PostCommand(host, netId, indexGroup, count, readLength, writeData);
  if (http.status != 200) {
    return ::testing::AssertionFailure() << "HTTP status " << http.status;
  }
  ReadWriteAnswer answer = ParseReadWriteAnswer(http.body);
  if (answer.status != AnswerStatus::Data) {
    return ::testing::AssertionFailure() << "answer: " << http.body;
  }
  readData = std::move(answer.readData);
  return ::testing::AssertionSuccess();
}

std::string Hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string Registry(const std::string& name, const std::string& settings) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\r\n"
         "\"ParameterTable\"=\"table-" +
         name + ".txt\"\r\n\"ParameterStore\"=\"" + name +
         ".store\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\r\n"
         "\"HuxCommunicationEnabled\"=dword:00000001\r\n" +
         settings;
}

std::string ReadSite(const HostProcess& host, const std::array<uint8_t, 6>& netId) {
  ByteString data;
  EXPECT_TRUE(Command(host, netId, 0xF080, 1, 24, Record(0xF080, 0x2000, 1, 16), data));
  return data;
}

class TwoDevicesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    directory_ = new TempDirectory;
    directory_->Write("table-a.txt", "site 2000:01 text 16 rw \"device-a\"\n");
    directory_->Write("table-b.txt", "site 2000:01 text 16 rw \"device-b\"\n"
                                     "level 2000:02 u32 4 rw 5\n");
    b_ = StartDevice(directory_->Write("b.reg", Registry("b", "")));
    std::string routeToB = "\"HuxTimeoutMs\"=dword:" + Hex(TimeoutMsOfA) +
                           "\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n"
                           "\"10.0.0.2.1.1\"=\"" +
                           ServiceUrl(*b_) + "\"\r\n";
    a_ = StartDevice(directory_->Write("a.reg", Registry("a", routeToB)));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete directory_;
  }
  void SetUp() override {
    ASSERT_TRUE(b_->Running()) << b_->Output();
    ASSERT_TRUE(a_->Running()) << a_->Output();
  }

  static TempDirectory* directory_;
  static HostProcess* a_;
  static HostProcess* b_;
};

TempDirectory* TwoDevicesTest::directory_ = nullptr;
HostProcess* TwoDevicesTest::a_ = nullptr;
HostProcess* TwoDevicesTest::b_ = nullptr;

// A one-object read buffer as the extension packs it.
std::string ReadEntry(ResultCode result, const std::string& data) {
  ByteString buffer;
  AppendSubcommandReadResult(buffer, {result, static_cast<uint32_t>(data.size())});
  return buffer + data;
}

TEST_F(TwoDevicesTest, ASumReadThroughAReturnsTheObjectsOfB) {
  EXPECT_EQ(ReadSite(*a_, NetIdOfB), ReadEntry(0, "device-b"));
  EXPECT_EQ(ReadSite(*a_, Local), ReadEntry(0, "device-a"));

  ByteString data;
  std::string records = Record(0xF080, 0x2000, 2, 4) + Record(0xF080, 0x2000, 9, 4);
  ASSERT_TRUE(Command(*a_, NetIdOfB, 0xF080, 2, 64, records, data));
  // B's own per-object results travel unchanged: the second object is unknown there.
  EXPECT_EQ(data, Le32(0) + Le32(4) + Le32(0xECA60201) + Le32(0) + Le32(5));
}

TEST_F(TwoDevicesTest, ASumWriteThroughAChangesTheParametersOfB) {
  std::string command =
      Record(0xF081, 0x2000, 1, 7) + Record(0xF081, 0x2000, 2, 2) + "changed" + "\x01\x02";
  ByteString results;
  ASSERT_TRUE(Command(*a_, NetIdOfB, 0xF081, 2, 8, command, results));
  EXPECT_EQ(results, Le32(0) + Le32(0xECA60203));
  EXPECT_EQ(ReadSite(*b_, Local), ReadEntry(0, "changed"));
  EXPECT_EQ(ReadSite(*a_, Local), ReadEntry(0, "device-a"));

  std::string restore = Record(0xF081, 0x2000, 1, 8) + "device-b";
  ASSERT_TRUE(Command(*a_, NetIdOfB, 0xF081, 1, 4, restore, results));
  EXPECT_EQ(results, Le32(0));
}

TEST_F(TwoDevicesTest, WithBNotAnsweringAAnswersEmptyWithinItsTimeoutAndServesItself) {
  b_->Pause();
  auto started = std::chrono::steady_clock::now();
  ByteString data = "unset";
  EXPECT_TRUE(Command(*a_, NetIdOfB, 0xF080, 1, 24, Record(0xF080, 0x2000, 1, 16), data));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(data, "");
  EXPECT_GE(waited, std::chrono::milliseconds(TimeoutMsOfA - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(TimeoutMsOfA + 4000));
  EXPECT_EQ(ReadSite(*a_, Local), ReadEntry(0, "device-a"));
  b_->Resume();
  // A's log says which route failed, how and with which code.
  EXPECT_TRUE(a_->WaitForOutput("RnHuxDllCe error: route 10.0.0.2.1.1 (" + ServiceUrl(*b_) + "): "))
      << a_->Output();
  EXPECT_TRUE(a_->WaitForOutput("[0xECA80103 timeout]")) << a_->Output();
}

TEST_F(TwoDevicesTest, WithBStoppedAAnswersEmptyAndServesItself) {
  b_->Stop();
  ByteString data = "unset";
  EXPECT_TRUE(Command(*a_, NetIdOfB, 0xF080, 1, 24, Record(0xF080, 0x2000, 1, 16), data));
  EXPECT_EQ(data, "");
  std::string write = Record(0xF081, 0x2000, 1, 1) + "x";
  EXPECT_TRUE(Command(*a_, NetIdOfB, 0xF081, 1, 4, write, data));
  EXPECT_EQ(data, "");
  EXPECT_EQ(ReadSite(*a_, Local), ReadEntry(0, "device-a"));
  EXPECT_TRUE(a_->WaitForOutput("[0xECA80102 connect_failed]")) << a_->Output();
  // A counts its routed calls by route and outcome.
  test::HttpClient client;
  const std::string metrics = client.Send({.url = a_->Url("/metrics")}).body;
  EXPECT_NE(
      metrics.find("kvr_routed_calls_total{route=\"10.0.0.2.1.1\",outcome=\"connect_failed\"} 2"),
      std::string::npos)
      << metrics;
}

// A's calls to a device that accepts and never answers stay within the library's caps, so A's
// workers are left for its own objects.
TEST(TwoDevicesBehindABlackHole, LocalReadsAnswerWhileCallsToTheBlackHoleAreInFlight) {
  auto blackHole = std::make_unique<LoopbackResponder>([](const std::string&) {
    return LoopbackReply{200, "", std::chrono::hours(1)};
  });
  TempDirectory directory;
  directory.Write("table-a.txt", "site 2000:01 text 16 rw \"device-a\"\n");
  // Far longer than the test waits: without the caps the calls would hold every worker.
  const std::string routeToBlackHole =
      "\"HuxTimeoutMs\"=dword:000493e0\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n\"10.0.0.2.1.1\"=\"" +
      blackHole->Url() + "\"\r\n";
  // More calls than the host has workers (32 by default).
  constexpr int RemoteReads = 48;
  std::unique_ptr<HostProcess> a(
      StartDevice(directory.Write("a.reg", Registry("a", routeToBlackHole))));
  ASSERT_TRUE(a->Running()) << a->Output();

  std::atomic<int> answered = 0;
  std::vector<std::thread> remoteReads;
  for (int i = 0; i < RemoteReads; ++i) {
    remoteReads.emplace_back([&] {
      ByteString data = "unset";
      EXPECT_TRUE(Command(*a, NetIdOfB, 0xF080, 1, 24, Record(0xF080, 0x2000, 1, 16), data));
      EXPECT_EQ(data, "");
      ++answered;
    });
  }
  // The route's cap (4 by default) lets that many reach the black hole; the rest fail at once.
  constexpr int RouteCap = 4;
  for (int i = 0; i < 6000 && (answered < RemoteReads - RouteCap ||
                               blackHole->Bodies().size() < size_t{RouteCap});
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered, RemoteReads - RouteCap);
  EXPECT_EQ(blackHole->Bodies().size(), size_t{RouteCap});

  EXPECT_EQ(ReadSite(*a, Local), ReadEntry(0, "device-a"));
  EXPECT_TRUE(a->WaitForOutput("[0xECA80109 route_busy]")) << a->Output();

  // Closing the black hole ends the calls still in flight.
  blackHole.reset();
  for (std::thread& read : remoteReads) {
    read.join();
  }
}

// B serves HTTPS with a certificate of its own, which A's route trusts through its CA file.
TEST(TwoDevicesOverTls, AnHttpsRouteIsVerifiedWithItsOwnCaFile) {
  TempDirectory directory;
  const std::string cert = directory.Path() + "/b.crt";
  const std::string key = directory.Path() + "/b.key";
  ASSERT_EQ(test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=b "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                             key + " -out " + cert + " 2>/dev/null"),
            0);
  const std::string registryOfB = "Windows Registry Editor Version 5.00\r\n";
  std::unique_ptr<HostProcess> b(
      StartDevice(directory.Write("b.reg", registryOfB), {"--tls-cert", cert, "--tls-key", key}));
  ASSERT_TRUE(b->Running()) << b->Output();
  const std::string route = "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\r\n"
                            "\"HuxCommunicationEnabled\"=dword:00000001\r\n"
                            // A handshake under the sanitizers on a loaded machine takes time.
                            "\"HuxConnectTimeoutMs\"=dword:00004e20\r\n"
                            "\"HuxTimeoutMs\"=dword:00007530\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n"
                            "\"10.0.0.2.1.1\"=\"" +
                            b->Url("/KVRWebService.dll", true) + "\"\r\n";
  const std::string trusted = route +
                              "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\RouteCaFiles]\r\n"
                              "\"10.0.0.2.1.1\"=\"b.crt\"\r\n";
  const std::string registryOfA = directory.Write("a.reg", trusted);
  std::unique_ptr<HostProcess> a(StartDevice(registryOfA));
  ASSERT_TRUE(a->Running()) << a->Output();

  // The device name: B's host name, the same machine's as A's, but read through the route.
  const std::string nameRecord = Record(0xF080, 0x1000, 1, 64);
  ByteString data;
  ASSERT_TRUE(Command(*a, NetIdOfB, 0xF080, 1, 72, nameRecord, data));
  ASSERT_GE(data.size(), 8u);
  EXPECT_EQ(data.substr(0, 4), Le32(0));

  // Without the CA file the system's store decides, and it knows nothing of B.
  directory.Write("a.reg", route);
  ASSERT_TRUE(Command(*a, NetIdOfB, 0xF080, 1, 72, nameRecord, data));
  EXPECT_EQ(data, "");
  EXPECT_TRUE(a->WaitForOutput("[0xECA80107 transport_error]")) << a->Output();
  EXPECT_NE(a->Output().find("certificate"), std::string::npos) << a->Output();
}

} // namespace
} // namespace kvr
