#include "base/base64.h"
#include "extension/soap_answer.h"
#include "interfaces/hux_api.h"
#include "interfaces/kvr_host.h"
#include "soap/response_envelope.h"
#include "tests/devices/loopback_responder.h"
#include "tests/devices/temp_directory.h"
#include "tests/support/case_name.h"
#include "tests/support/test_system.h"
#include "wire/device_results.h"
#include "wire/route_list.h"
#include "wire/sum_command_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// This test plays the web host: the library finds its log and metrics by name in the process.
namespace {
std::mutex hostMutex;
std::vector<std::string> hostLines;
std::map<std::string, int> hostRoutedCalls;
std::map<std::string, std::string> hostRouteStates;
} // namespace

extern "C" __attribute__((visibility("default"))) void KvrHostLog(int32_t level, const char* source,
                                                                  const char* message) {
  std::lock_guard lock(hostMutex);
  hostLines.push_back(std::to_string(level) + " " + source + " " + message);
}

extern "C" __attribute__((visibility("default"))) void KvrHostCountRoutedCall(const char* route,
                                                                              const char* outcome) {
  std::lock_guard lock(hostMutex);
  ++hostRoutedCalls[std::string(route) + " " + outcome];
}

extern "C" __attribute__((visibility("default"))) void KvrHostSetRouteState(const char* route,
                                                                            const char* state) {
  std::lock_guard lock(hostMutex);
  hostRouteStates[route] = state;
}

namespace kvr {
namespace {

std::vector<std::string> HostLines() {
  std::lock_guard lock(hostMutex);
  return hostLines;
}

std::string HostRouteState(const std::string& route) {
  std::lock_guard lock(hostMutex);
  const auto found = hostRouteStates.find(route);
  return found == hostRouteStates.end() ? "<none>" : found->second;
}

std::map<std::string, int> HostRoutedCalls() {
  std::lock_guard lock(hostMutex);
  return hostRoutedCalls;
}

constexpr TargetAddress Routed{{5, 1, 2, 3, 1, 1}, 851};
constexpr TargetAddress Unrouted{{5, 1, 2, 3, 1, 2}, 851};

// The element text of one parameter of the forwarded call.
std::string Element(const std::string& body, const std::string& name) {
  size_t start = body.find("<" + name + ">");
  size_t end = body.find("</" + name + ">");
  if (start == std::string::npos || end == std::string::npos) {
    return "<missing>";
  }
  start += name.size() + 2;
  return body.substr(start, end - start);
}

LoopbackReply Answer(const std::string& readData) {
  return {200, BuildReadWriteResponse(Base64Encode(readData)), {}};
}

class RemoteAccessTest : public ::testing::Test {
protected:
  void UseRegistry(const std::string& url, const std::string& extra = "") {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\r\n"
                       "\"HuxConnectTimeoutMs\"=dword:000003e8\r\n"
                       "\"HuxTimeoutMs\"=dword:000005dc\r\n" +
                       extra +
                       "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n"
                       "\"5.1.2.3.1.1\"=\"" +
                       url + "\"\r\n";
    files_.WriteRegistry(text);
  }

  struct Outcome {
    int32_t result;
    std::string readData;
    uint32_t bytesRead;
  };

  // One request on a fresh port; the read area starts filled with a marker so that bytes
  // placed by a failing request would show.
  static Outcome Request(const TargetAddress& target, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t readLength, const std::string& writeData) {
    int32_t port = HuxPortOpenEx();
    EXPECT_GT(port, 0);
    std::string readArea(readLength, '\x5a');
    uint32_t bytesRead = 0xFFFF;
    int32_t result = HuxSyncReadWriteReqEx2(
        port, &target, indexGroup, indexOffset, readLength, readArea.data(),
        static_cast<uint32_t>(writeData.size()), writeData.data(), &bytesRead);
    EXPECT_EQ(HuxPortCloseEx(port), 0);
    return {result, readArea, bytesRead};
  }

  RegistryDirectory files_;
};

const std::string ReadRecord("\x80\xf0\x00\x00\x01\x00\x00\x20\x04\x00\x00\x00", 12);

TEST_F(RemoteAccessTest, ASumReadGoesOutAsALocalSumReadOfTheOtherDevice) {
  const std::string peerAnswer("\x00\x00\x00\x00\x04\x00\x00\x00\xaa\xbb\xcc\xdd", 12);
  LoopbackResponder peer([&](const std::string&) { return Answer(peerAnswer); });
  UseRegistry(peer.Url());

  Outcome outcome = Request(Routed, RemoteSumReadGroup, 1, 100, ReadRecord);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.bytesRead, 12u);
  EXPECT_EQ(outcome.readData.substr(0, 12), peerAnswer);
  EXPECT_EQ(outcome.readData.substr(12), std::string(88, '\x5a'));

  ASSERT_EQ(peer.Bodies().size(), 1u);
  const std::string call = peer.Bodies()[0];
  EXPECT_NE(call.find("<u:ReadWrite"), std::string::npos);
  EXPECT_EQ(Element(call, "netId"), "0.0.0.0.0.0");
  EXPECT_EQ(Element(call, "nPort"), "851");
  EXPECT_EQ(Element(call, "indexGroup"), "61568");
  EXPECT_EQ(Element(call, "indexOffset"), "1");
  EXPECT_EQ(Element(call, "cbRdLen"), "100");
  EXPECT_EQ(Base64Decode(Element(call, "pwrData")), ReadRecord);
  const std::string head = peer.Heads()[0];
  EXPECT_EQ(head.rfind("POST / HTTP/1.1", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/xml"), std::string::npos) << head;
}

TEST_F(RemoteAccessTest, ASumWriteGoesOutAsALocalSumWriteAndReturnsItsResultWords) {
  const std::string words("\x00\x00\x00\x00\x02\x02\xa6\xec", 8);
  LoopbackResponder peer([&](const std::string&) { return Answer(words); });
  UseRegistry(peer.Url());
  const std::string command = std::string("\x81\xf0\0\0\x01\0\0\x20\x02\0\0\0", 12) +
                              std::string("\x81\xf0\0\0\x04\0\0\x20\0\0\0\0", 12) + "\x01\x02";

  int32_t port = HuxPortOpenEx();
  std::string results(8, '\0');
  // A sum write gives no bytes-read word.
  EXPECT_EQ(HuxSyncReadWriteReqEx2(port, &Routed, RemoteSumWriteGroup, 2, 8, results.data(),
                                   static_cast<uint32_t>(command.size()), command.data(), nullptr),
            0);
  EXPECT_EQ(HuxPortCloseEx(port), 0);
  EXPECT_EQ(results, words);
  ASSERT_EQ(peer.Bodies().size(), 1u);
  EXPECT_EQ(Element(peer.Bodies()[0], "indexGroup"), "61569");
  EXPECT_EQ(Element(peer.Bodies()[0], "indexOffset"), "2");
  EXPECT_EQ(Element(peer.Bodies()[0], "cbRdLen"), "8");
  EXPECT_EQ(Base64Decode(Element(peer.Bodies()[0], "pwrData")), command);
}

struct FailureCase {
  const char* what;
  LoopbackReply reply;
  uint32_t indexGroup;
  uint32_t readLength;
  ResultCode expected;
};

TEST_F(RemoteAccessTest, EachWayOfFailingHasItsOwnCodeAndPlacesNothing) {
  const std::string eight(8, '\x11');
  const FailureCase cases[] = {
      {"http error", {500, "oops", {}}, RemoteSumReadGroup, 64, HuxHttpError},
      {"not found", {404, BuildReadWriteResponse(""), {}}, RemoteSumReadGroup, 64, HuxHttpError},
      {"peer fault", {200, BuildSoapFault(0xA03D0104), {}}, RemoteSumReadGroup, 64, HuxPeerFault},
      {"timeout",
       {200, "late", std::chrono::milliseconds(20000)},
       RemoteSumReadGroup,
       64,
       HuxTimeout},
      {"no envelope", {200, "hello", {}}, RemoteSumReadGroup, 64, HuxBadAnswer},
      {"bad base64",
       {200, BuildReadWriteResponse("AAA*"), {}},
       RemoteSumReadGroup,
       64,
       HuxBadAnswer},
      {"unpadded", {200, BuildReadWriteResponse("AAA"), {}}, RemoteSumReadGroup, 64, HuxBadAnswer},
      {"longer than asked", Answer(eight + eight), RemoteSumReadGroup, 12, HuxBadAnswer},
      {"short write results", Answer(eight), RemoteSumWriteGroup, 12, HuxBadAnswer},
      {"empty write results", Answer(""), RemoteSumWriteGroup, 8, HuxBadAnswer},
      {"other index group", Answer(eight), 0xF080, 64, HuxUnsupportedIndexGroup},
  };
  for (const FailureCase& c : cases) {
    LoopbackResponder peer([&](const std::string&) { return c.reply; });
    UseRegistry(peer.Url());
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = Request(Routed, c.indexGroup, 1, c.readLength, ReadRecord);
    EXPECT_EQ(static_cast<ResultCode>(outcome.result), c.expected) << c.what;
    EXPECT_EQ(outcome.bytesRead, 0u) << c.what;
    EXPECT_EQ(outcome.readData, std::string(c.readLength, '\x5a')) << c.what;
    // The configured total timeout is 1.5 s, room for a slow but working peer on a loaded
    // machine; no failure may hold the caller much longer, nor as long as the late peer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << c.what;
  }
}

TEST_F(RemoteAccessTest, AnEmptyReadAnswerIsASuccessWithNoBytes) {
  LoopbackResponder peer([](const std::string&) { return Answer(""); });
  UseRegistry(peer.Url());
  Outcome outcome = Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.bytesRead, 0u);
}

TEST_F(RemoteAccessTest, UnreachableOrUnlistedDevicesAreRefusedQuickly) {
  uint16_t closedPort = 0;
  {
    LoopbackResponder gone([](const std::string&) { return Answer(""); });
    closedPort = gone.Port();
  }
  UseRegistry("http://127.0.0.1:" + std::to_string(closedPort) + "/");
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxConnectFailed);
  EXPECT_EQ(
      static_cast<ResultCode>(Request(Unrouted, RemoteSumReadGroup, 1, 16, ReadRecord).result),
      HuxNoRoute);
  UseRegistry("file:///etc/passwd");
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxTransportError);
  // A registry that lists no route at all.
  files_.WriteRegistry("Windows Registry Editor Version 5.00\r\n");
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxNoRoute);
}

TEST_F(RemoteAccessTest, PortsAreHandlesThatCloseOnce) {
  int32_t first = HuxPortOpenEx();
  int32_t second = HuxPortOpenEx();
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(HuxPortCloseEx(first), 0);
  EXPECT_EQ(static_cast<ResultCode>(HuxPortCloseEx(first)), HuxUnknownPort);
  EXPECT_EQ(static_cast<ResultCode>(HuxPortCloseEx(0)), HuxUnknownPort);
  EXPECT_EQ(static_cast<ResultCode>(HuxPortCloseEx(-1)), HuxUnknownPort);

  uint8_t read[16] = {};
  uint32_t bytesRead = 7;
  EXPECT_EQ(
      static_cast<ResultCode>(HuxSyncReadWriteReqEx2(first, &Routed, RemoteSumReadGroup, 1, 16,
                                                     read, 12, ReadRecord.data(), &bytesRead)),
      HuxUnknownPort);
  EXPECT_EQ(bytesRead, 0u);
  EXPECT_EQ(
      static_cast<ResultCode>(HuxSyncReadWriteReqEx2(second, nullptr, RemoteSumReadGroup, 1, 16,
                                                     read, 12, ReadRecord.data(), &bytesRead)),
      HuxInvalidArgument);
  EXPECT_EQ(
      static_cast<ResultCode>(HuxSyncReadWriteReqEx2(second, &Routed, RemoteSumReadGroup, 1, 16,
                                                     nullptr, 12, ReadRecord.data(), &bytesRead)),
      HuxInvalidArgument);
  EXPECT_EQ(HuxPortCloseEx(second), 0);
}

TEST_F(RemoteAccessTest, RequestsOnOnePortRunOneAfterTheOther) {
  std::atomic<int> inFlight = 0;
  std::atomic<int> mostInFlight = 0;
  LoopbackResponder peer([&](const std::string&) {
    int now = ++inFlight;
    mostInFlight = std::max(mostInFlight.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inFlight;
    return Answer("");
  });
  UseRegistry(peer.Url());
  auto requests = [&](int32_t port) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, port] {
        uint8_t read[16] = {};
        EXPECT_EQ(HuxSyncReadWriteReqEx2(port, &Routed, RemoteSumReadGroup, 1, 16, read, 12,
                                         ReadRecord.data(), nullptr),
                  0);
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  };
  int32_t port = HuxPortOpenEx();
  requests(port);
  EXPECT_EQ(mostInFlight, 1);
  EXPECT_EQ(peer.Bodies().size(), 3u);
  EXPECT_EQ(HuxPortCloseEx(port), 0);
}

uint16_t ClosedPort() {
  LoopbackResponder gone([](const std::string&) { return Answer(""); });
  return gone.Port();
}

TEST_F(RemoteAccessTest, EveryRoutedCallIsCountedAndFailuresLoggedOncePerMinuteAndRoute) {
  LoopbackResponder peer([](const std::string&) { return Answer(""); });
  UseRegistry(peer.Url());
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  EXPECT_TRUE(HostLines().empty());

  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  UseRegistry(closed);
  for (int i = 0; i < 3; ++i) {
    Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord);
  }
  Request(Unrouted, RemoteSumReadGroup, 1, 16, ReadRecord);
  LoopbackResponder refusing([](const std::string&) { return LoopbackReply{401, "no", {}}; });
  UseRegistry(refusing.Url());
  Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord);

  EXPECT_EQ(HostRoutedCalls(), (std::map<std::string, int>{{"5.1.2.3.1.1 ok", 1},
                                                           {"5.1.2.3.1.1 connect_failed", 3},
                                                           {"5.1.2.3.1.1 http_error", 1},
                                                           {"5.1.2.3.1.2 no_route", 1}}));
  const std::vector<std::string> lines = HostLines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("3 RnHuxDllCe route 5.1.2.3.1.1 (" + closed + "): ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("[0xECA80102 connect_failed]"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "3 RnHuxDllCe route 5.1.2.3.1.2: no route names 5.1.2.3.1.2 under "
                      "SOFTWARE\\Trelvon\\KVR\\Routes [0xECA80101 no_route]");
  EXPECT_EQ(lines[2], "3 RnHuxDllCe route 5.1.2.3.1.1 (" + refusing.Url() +
                          "): HTTP status 401 [0xECA80104 http_error]");
}

TEST_F(RemoteAccessTest, ADeadDeviceIsCutOffWithoutHoldingItsCallers) {
  LoopbackResponder blackHole([](const std::string&) {
    return LoopbackReply{200, "late", std::chrono::seconds(60)};
  });
  UseRegistry(blackHole.Url(), "\"HuxMaxCallsPerRoute\"=dword:00000002\r\n"
                               "\"HuxSuspendFailures\"=dword:00000002\r\n");
  std::vector<std::thread> waiting;
  std::vector<int32_t> results(2);
  for (int32_t& result : results) {
    waiting.emplace_back(
        [&result] { result = Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result; });
  }
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (blackHole.Bodies().size() < 2 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both places on the route are taken: a third call is refused without going out.
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxRouteBusy);
  EXPECT_EQ(HostRouteState("5.1.2.3.1.1"), "ok");
  for (std::thread& thread : waiting) {
    thread.join();
  }
  EXPECT_EQ(results, (std::vector<int32_t>(2, static_cast<int32_t>(HuxTimeout))));
  // Two timeouts in a row suspend the route, and the host is told, for its metrics.
  EXPECT_EQ(HostRouteState("5.1.2.3.1.1"), "suspended");
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxRouteSuspended);
  EXPECT_EQ(HostRouteState("5.1.2.3.1.1"), "suspended");
  EXPECT_EQ(blackHole.Bodies().size(), 2u);
  const std::vector<std::string> lines = HostLines();
  const auto logged = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("(HuxMaxCallsPerRoute) [0xECA80109 route_busy]"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(logged("[0xECA8010A route_suspended]")) << ::testing::PrintToString(lines);
}

TEST_F(RemoteAccessTest, CallsToARouteShareKeptConnectionsBoundedByItsShare) {
  const std::string peerAnswer("\x00\x00\x00\x00\x00\x00\x00\x00", 8);
  LoopbackResponder peer([&](const std::string&) { return Answer(peerAnswer); },
                         /*keepAlive=*/true);
  UseRegistry(peer.Url(), "\"HuxMaxCallsPerRoute\"=dword:00000003\r\n");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  }
  EXPECT_EQ(peer.Connections(), 1);
  std::vector<std::thread> callers;
  std::atomic<int> failed = 0;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&failed] {
      for (int i = 0; i < 20; ++i) {
        failed += Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result != 0;
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(peer.Bodies().size(), 80u);
  // No more calls run at once than the route's share, so no more connections are opened.
  EXPECT_LE(peer.Connections(), 3);
}

TEST_F(RemoteAccessTest, AnIdleKeptConnectionIsClosedAfterHuxIdleConnectionMs) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP closes the idle connections of its session on its own schedule";
#endif
  LoopbackResponder peer([](const std::string&) { return Answer(""); }, /*keepAlive=*/true);
  UseRegistry(peer.Url(), "\"HuxIdleConnectionMs\"=dword:000000c8\r\n");
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(peer.ClosedByClient(), 0);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (peer.ClosedByClient() == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(peer.ClosedByClient(), 1);
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  EXPECT_EQ(peer.Connections(), 2);
}

// The pool's closer sleeps until the earliest idle connection's time; a connection given back
// with a shorter idle time than that one must still be closed on its own time.
TEST_F(RemoteAccessTest, AShorterIdleTimeIsKeptWhileALongerOneIsPending) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP closes the idle connections of its session on its own schedule";
#endif
  LoopbackResponder peer([](const std::string&) { return Answer(""); }, /*keepAlive=*/true);
  UseRegistry(peer.Url(), "\"HuxIdleConnectionMs\"=dword:0000ea60\r\n"); // 60 s
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  UseRegistry(peer.Url(), "\"HuxIdleConnectionMs\"=dword:000000c8\r\n"); // 200 ms
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  EXPECT_EQ(peer.Connections(), 1);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peer.ClosedByClient() == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(peer.ClosedByClient(), 1);
}

struct DeadConnectionCase {
  const char* what;
  uint32_t indexGroup;
  std::string writeData;
  uint32_t readLength;
  ResultCode secondResult;
  size_t requestsSeen;
};

void PrintTo(const DeadConnectionCase& row, std::ostream* out) {
  *out << row.what;
}

const std::string WriteRecord("\x81\xf0\x00\x00\x01\x00\x00\x20\x01\x00\x00\x00\x07", 13);

class KeptConnectionDeath : public RemoteAccessTest,
                            public ::testing::WithParamInterface<DeadConnectionCase> {};

TEST_P(KeptConnectionDeath, IsRetriedOnAFreshConnectionOnlyWhereThatIsSafe) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP decides on its own when it sends a request again";
#endif
  const DeadConnectionCase& row = GetParam();
  std::atomic<int> requests = 0;
  LoopbackResponder peer(
      [&](const std::string&) {
        LoopbackReply reply = Answer(std::string(row.readLength, '\0'));
        // The second request finds the device dead after reading it.
        reply.closeUnanswered = ++requests == 2;
        return reply;
      },
      /*keepAlive=*/true);
  UseRegistry(peer.Url());
  ASSERT_EQ(Request(Routed, row.indexGroup, 1, row.readLength, row.writeData).result, 0);
  EXPECT_EQ(static_cast<ResultCode>(
                Request(Routed, row.indexGroup, 1, row.readLength, row.writeData).result),
            row.secondResult);
  EXPECT_EQ(peer.Bodies().size(), row.requestsSeen);
}

INSTANTIATE_TEST_SUITE_P(
    RemoteAccess, KeptConnectionDeath,
    ::testing::Values(DeadConnectionCase{"ReadSentAgainAfterItWentOut", RemoteSumReadGroup,
                                         ReadRecord, 16, Success, 3},
                      DeadConnectionCase{"WriteNotSentTwice", RemoteSumWriteGroup, WriteRecord, 4,
                                         HuxTransportError, 2}),
    test::CaseName{});

// A device gone since its last call leaves a dead kept connection; what is reported is that no
// new connection could be made, whether libcurl saw the old one dead before it sent the
// request or only when it read no answer on it.
TEST_F(RemoteAccessTest, ADeviceGoneSinceItsLastCallIsReportedAsUnreachable) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP decides on its own when it sends a request again";
#endif
  auto peer = std::make_unique<LoopbackResponder>([](const std::string&) { return Answer(""); },
                                                  /*keepAlive=*/true);
  UseRegistry(peer->Url());
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  peer.reset();
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxConnectFailed);
  const std::vector<std::string> lines = HostLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("Couldn't connect to server [0xECA80102 connect_failed]"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("Recv failure"), std::string::npos) << lines[0];
}

TEST_F(RemoteAccessTest, TheListOfRoutesShowsEachRouteWithWhatItHasDone) {
  LoopbackResponder peer([](const std::string&) { return Answer(""); });
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/KVRWebService.dll";
  UseRegistry(peer.Url(), "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\r\n"
                          "\"5.1.2.3.1.2\"=\"" +
                              dead +
                              "\"\r\n"
                              "\"7.7.7.7.1.1\"=\"http://user:secret@device-c:8080/\"\r\n");
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  EXPECT_EQ(
      static_cast<ResultCode>(Request(Unrouted, RemoteSumReadGroup, 1, 16, ReadRecord).result),
      HuxConnectFailed);

  std::string buffer(MaxRouteListSize, '\0');
  uint32_t count = 0;
  ASSERT_EQ(HuxReadRouteList(buffer.data(), MaxRouteListSize, &count), 0);
  const std::optional<RouteList> list = DecodeRouteList(buffer.substr(0, count));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->flags, RouteListRoutingOn);
  ASSERT_EQ(list->routes.size(), 3u);
  const auto route = [&](std::array<uint8_t, 6> netId) {
    const auto found =
        std::find_if(list->routes.begin(), list->routes.end(),
                     [&](const ListedRoute& listed) { return listed.netId == netId; });
    return found == list->routes.end() ? ListedRoute{} : *found;
  };
  const ListedRoute healthy = route({5, 1, 2, 3, 1, 1});
  EXPECT_EQ(healthy.host, "127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_EQ(healthy.state, ListedRouteState::Ok);
  EXPECT_EQ(healthy.calls, 2u);
  EXPECT_GT(healthy.meanLatencyUs, 0u);
  EXPECT_EQ(healthy.lastError, Success);
  const ListedRoute failed = route({5, 1, 2, 3, 1, 2});
  EXPECT_EQ(failed.state, ListedRouteState::Failing);
  EXPECT_EQ(failed.lastError, HuxConnectFailed);
  EXPECT_FALSE(failed.lastProblem.empty());
  // A route never called is listed with its host, and never with the password of its URL.
  const ListedRoute unused = route({7, 7, 7, 7, 1, 1});
  EXPECT_EQ(unused.host, "device-c:8080");
  EXPECT_EQ(unused.calls, 0u);
  EXPECT_EQ(buffer.find("secret"), std::string::npos);

  // A buffer too small for a route leaves it out rather than cutting it.
  ASSERT_EQ(HuxReadRouteList(buffer.data(), RouteListHeaderSize + 50, &count), 0);
  const std::optional<RouteList> cut = DecodeRouteList(buffer.substr(0, count));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->routes.size(), 1u);
  EXPECT_EQ(cut->configured, 3u);
}

TEST_F(RemoteAccessTest, RouteCredentialsComeFromAFileOnlyTheServiceReads) {
  LoopbackResponder peer([](const std::string&) { return Answer(""); });
  UseRegistry(peer.Url(), "\"HuxCredentialsFile\"=\"" + files_.Named("credentials") + "\"\r\n");
  const std::string file =
      files_.Write("credentials", "# devices and their logins\n5.1.2.3.1.1 operator:pa ss:w\n");
  test::ShareFileWithOthers(file, false);
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  ASSERT_EQ(peer.Heads().size(), 1u);
  EXPECT_NE(peer.Heads()[0].find("Authorization: Basic " + Base64Encode("operator:pa ss:w")),
            std::string::npos)
      << peer.Heads()[0];

  test::ShareFileWithOthers(file, true);
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxNoRoute);
  EXPECT_EQ(peer.Heads().size(), 1u);
  const std::vector<std::string> lines = HostLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // The fix is the system's own way of keeping others out.
  EXPECT_NE(lines[0].find(file + " is open to other users"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("make it the service's own: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("pa ss:w"), std::string::npos) << lines[0];
}

// The settings are kept between calls; whatever changes a file they come from reaches the
// next call: a rewrite that keeps the size, another file renamed over it, a new registry.
TEST_F(RemoteAccessTest, AChangedCredentialsFileOrRegistryReachesTheNextCall) {
  LoopbackResponder first([](const std::string&) { return Answer(""); });
  LoopbackResponder second([](const std::string&) { return Answer(""); });
  const std::string credentials =
      "\"HuxCredentialsFile\"=\"" + files_.Named("credentials") + "\"\r\n";
  UseRegistry(first.Url(), credentials);
  const std::string file = files_.Write("credentials", "5.1.2.3.1.1 operator:one\n");
  test::ShareFileWithOthers(file, false);
  const auto loggedInAs = [&](const std::string& login) {
    EXPECT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0) << login;
    const std::vector<std::string> heads = first.Heads();
    return !heads.empty() &&
           heads.back().find("Authorization: Basic " + Base64Encode(login)) != std::string::npos;
  };
  EXPECT_TRUE(loggedInAs("operator:one"));
  EXPECT_TRUE(loggedInAs("operator:one"));

  files_.Write("credentials", "5.1.2.3.1.1 operator:two\n");
  EXPECT_TRUE(loggedInAs("operator:two"));

  const std::string replacement = files_.Write("credentials.new", "5.1.2.3.1.1 operator:six\n");
  test::ShareFileWithOthers(replacement, false);
  std::filesystem::rename(Utf8Path(replacement), Utf8Path(file));
  EXPECT_TRUE(loggedInAs("operator:six"));
  EXPECT_EQ(first.Heads().size(), 4u);

  UseRegistry(second.Url(), credentials);
  EXPECT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  EXPECT_EQ(first.Heads().size(), 4u);
  EXPECT_EQ(second.Heads().size(), 1u);
}

TEST_F(RemoteAccessTest, ABadLineOfTheCredentialsFileIsNamed) {
  // A name outside ASCII, which is read as the UTF-8 it is on every system.
  const std::string name = "zug\xc3\xa4nge";
  UseRegistry("http://127.0.0.1:1/", "\"HuxCredentialsFile\"=\"" + files_.Named(name) + "\"\r\n");
  const std::string file = files_.Write(name, "\n5.1.2.3.1.1 operator\n");
  test::ShareFileWithOthers(file, false);
  EXPECT_EQ(static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
            HuxNoRoute);
  const std::vector<std::string> lines = HostLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(file + " line 2: expected NETID USER:PASSWORD"), std::string::npos)
      << lines[0];
}

TEST_F(RemoteAccessTest, APasswordInTheRouteUrlStillWorksButIsWarnedAboutAndNeverLogged) {
  LoopbackResponder peer([](const std::string&) { return Answer(""); });
  UseRegistry("http://operator:secret@127.0.0.1:" + std::to_string(peer.Port()) + "/");
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  ASSERT_EQ(peer.Heads().size(), 1u);
  EXPECT_NE(peer.Heads()[0].find("Authorization: Basic " + Base64Encode("operator:secret")),
            std::string::npos);
  const std::vector<std::string> lines = HostLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("4 RnHuxDllCe route 5.1.2.3.1.1 (http://***@127.0.0.1:", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("move it to the route credentials file"), std::string::npos);
  EXPECT_EQ(lines[0].find("secret"), std::string::npos);
}

TEST_F(RemoteAccessTest, TheLoginInTheRouteUrlIsPercentDecodedAndABrokenEscapeRefused) {
  LoopbackResponder peer([](const std::string&) { return Answer(""); });
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port()) + "/";
  UseRegistry("http://oper%61tor:p%40ss%3aw%25@" + host);
  ASSERT_EQ(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result, 0);
  ASSERT_EQ(peer.Heads().size(), 1u);
  EXPECT_NE(peer.Heads()[0].find("Authorization: Basic " + Base64Encode("operator:p@ss:w%")),
            std::string::npos)
      << peer.Heads()[0];

  for (const std::string& url :
       {"http://operator:secret%4@" + host, "http://operator:se%zzcret@" + host,
        "http://operator:secret%00@" + host, "http://oper%:secret@" + host,
        // Not a web service at all: the text that says so names no part of the URL either.
        "ftp://operator:secret@" + host}) {
    UseRegistry(url);
    EXPECT_EQ(
        static_cast<ResultCode>(Request(Routed, RemoteSumReadGroup, 1, 16, ReadRecord).result),
        HuxTransportError)
        << url;
  }
  EXPECT_EQ(peer.Heads().size(), 1u);
  const std::vector<std::string> lines = HostLines();
  // The warning about the password in the first URL, then the first refusal of the route.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[1].find("the user or password in the URL has a broken %-escape"),
            std::string::npos)
      << lines[1];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("p%40ss"), std::string::npos) << line;
  }
}

TEST(RemoteAccessLibrary, ExportsAllNineteenNamesAndRefusesTheUncalledSixteen) {
  const test::DynamicLibrary library(KVR_REMOTE_ACCESS_LIBRARY);
  for (const char* name : {"HuxPortOpenEx", "HuxPortCloseEx", "HuxSyncReadWriteReqEx2"}) {
    EXPECT_NE(library.Symbol(name), nullptr) << name;
  }
  const char* uncalled[] = {"HuxGetDllVersion",
                            "HuxPortOpen",
                            "HuxPortClose",
                            "HuxGetLocalAddress",
                            "HuxSyncWriteReq",
                            "HuxSyncReadReq",
                            "HuxSyncReadReqEx",
                            "HuxSyncReadWriteReq",
                            "HuxSyncReadWriteReqEx",
                            "HuxSyncReadDeviceInfoReq",
                            "HuxSyncWriteControlReq",
                            "HuxSyncReadStateReq",
                            "HuxSyncAddDeviceNotificationReq",
                            "HuxSyncDelDeviceNotificationReq",
                            "HuxSyncSetTimeout",
                            "HuxGetLastError"};
  for (const char* name : uncalled) {
    auto function = reinterpret_cast<int32_t (*)()>(library.Symbol(name));
    ASSERT_NE(function, nullptr) << name;
    EXPECT_EQ(static_cast<ResultCode>(function()), HuxNotSupported) << name;
  }
  EXPECT_EQ(library.Symbol("_ZN3kvr12ProcessPortsEv"), nullptr);
}

} // namespace
} // namespace kvr
