// The host over real TCP with libcurl, against the test extension in this folder.
#include "tests/doubles/test_environment.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

#include "interfaces/isapi.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include <sstream>
#include <thread>

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

using doubles::TemporaryDirectory;

std::vector<std::string> WithExtension(std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{"--extension", std::string("/test.dll=") + KVR_TEST_EXTENSION,
                                     "--threads", "8"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "name=value" lines of the test extension's report.
std::map<std::string, std::string> Report(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return fields;
}

// The test extension notes when a sleeping request has begun; a test can then act while it
// runs, however late its thread got going.
void WaitForSleep(const std::string& log) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFile(log).find("sleeping\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Fingerprint(const std::string& data) {
  unsigned long long hash = 1469598103934665603ULL;
  for (const char c : data) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return std::to_string(hash);
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  }
  return data;
}

TEST(HostControlBlock, CarriesRequestFieldsAndServerVariables) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const auto response = client.Send({"POST",
                                     host.Url("/test.dll/extra?inspect"),
                                     "hello",
                                     {"Content-Type: text/xml; charset=utf-8", "X-Probe: p1"}});
  ASSERT_EQ(response.status, 200) << response.body;
  const auto report = Report(response.body);
  const std::map<std::string, std::string> expected{
      {"cbSize", std::to_string(sizeof(EXTENSION_CONTROL_BLOCK))},
      {"method", "POST"},
      {"query", "inspect"},
      {"pathInfo", "/extra"},
      {"contentType", "text/xml; charset=utf-8"},
      {"cbTotalBytes", "5"},
      {"cbAvailable", "5"},
      {"received", "5"},
      {"fingerprint", Fingerprint("hello")},
      {"REQUEST_METHOD", "POST"},
      {"QUERY_STRING", "inspect"},
      {"CONTENT_LENGTH", "5"},
      {"CONTENT_TYPE", "text/xml; charset=utf-8"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"SERVER_NAME", "127.0.0.1"},
      {"SERVER_PORT", std::to_string(host.Port())},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"URL", "/test.dll/extra"},
      {"HTTP_X_PROBE", "p1"},
      {"HTTPS", "off"},
      {"REMOTE_USER", ""},
      // No password file: the host says nothing of a role, and everything is allowed.
      {"KVR_ROLE", "<missing>"},
      {"KVR_WRITE_OBJECTS", "<missing>"},
      {"smallBuffer", "0,5,ENOBUFS"},
      {"unknownVariable", "0"},
      {"unsupportedRequest", "0"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(report.at(name), value) << name;
  }
  EXPECT_NE(report.at("ALL_HTTP").find("HTTP_X_PROBE:p1|"), std::string::npos);
  EXPECT_NE(report.at("REMOTE_PORT"), "0");
}

TEST(HostControlBlock, AbsentContentTypeIsEmptyAndGetHasNoBody) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const auto report = Report(client.Send({"GET", host.Url("/TEST.DLL?inspect")}).body);
  EXPECT_EQ(report.at("method"), "GET");
  EXPECT_EQ(report.at("contentType"), "");
  EXPECT_EQ(report.at("cbTotalBytes"), "0");
  EXPECT_EQ(report.at("cbAvailable"), "0");
  EXPECT_EQ(report.at("CONTENT_LENGTH"), "0");
}

TEST(HostBody, LargeBodyIsReadAheadThenThroughReadClient) {
  // 10 MB under a sanitizer on a loaded machine takes many seconds; the bounds only stop a hang.
  HostProcess host(WithExtension({"--request-timeout", "120"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const std::string body = Pattern(10 * 1024 * 1024, 3);
  HttpRequest request{"POST", host.Url("/test.dll?inspect"), body, {"Content-Type: a/b"}};
  request.timeoutSeconds = 120;
  const auto report = Report(client.Send(request).body);
  EXPECT_EQ(report.at("cbTotalBytes"), std::to_string(body.size()));
  EXPECT_EQ(report.at("cbAvailable"), std::to_string(48 * 1024));
  EXPECT_EQ(report.at("received"), std::to_string(body.size()));
  EXPECT_EQ(report.at("fingerprint"), Fingerprint(body));
}

TEST(HostBody, ChunkedBodyArrivesWholeWithItsRealLength) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const std::string body = Pattern(100 * 1024, 5);
  HttpRequest request{"POST", host.Url("/test.dll?inspect"), body, {"Content-Type: a/b"}};
  request.chunked = true;
  const auto report = Report(client.Send(request).body);
  EXPECT_EQ(report.at("cbTotalBytes"), std::to_string(body.size()));
  EXPECT_EQ(report.at("CONTENT_LENGTH"), std::to_string(body.size()));
  EXPECT_EQ(report.at("cbAvailable"), std::to_string(48 * 1024));
  EXPECT_EQ(report.at("received"), std::to_string(body.size()));
  EXPECT_EQ(report.at("fingerprint"), Fingerprint(body));
}

TEST(HostConnection, KeepsAliveAcrossRequestsAndUnreadSmallBodies) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  for (int i = 0; i < 5; ++i) {
    const std::string body = "request " + std::to_string(i);
    const auto echoed = client.Send({"POST", host.Url("/test.dll?echo"), body});
    EXPECT_EQ(echoed.body, body);
    // The extension leaves this body unread; the host drops it and keeps the connection.
    const auto ignored = client.Send({"POST", host.Url("/test.dll?noread"), Pattern(1000, 1)});
    EXPECT_EQ(ignored.body, "ignored the body");
  }
  EXPECT_EQ(client.Connects(), 1);
}

// Requests sent back to back are answered in order; an answer far larger than the socket's
// buffer, to a client that reads only later, arrives whole.
TEST(HostConnection, PipelinedRequestsAndALargeAnswerToALateReader) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  const auto post = [](const std::string& body, const char* connection) {
    return "POST /test.dll?echo HTTP/1.1\r\nHost: x\r\nConnection: " + std::string(connection) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string large = Pattern(8 * 1024 * 1024, 3);
  RawSocket socket(host.Port());
  ASSERT_TRUE(socket.Connected());
  socket.Send(post("first", "keep-alive") + post("second", "keep-alive") + post(large, "close"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto exchange = socket.ReadUntilClosed(std::chrono::seconds(20));
  EXPECT_TRUE(exchange.closedByHost);
  const std::string& received = exchange.received;
  const auto first = received.find("\r\n\r\nfirst");
  const auto second = received.find("\r\n\r\nsecond");
  const auto third = received.find("HTTP/1.1 200", second);
  ASSERT_NE(first, std::string::npos) << received.substr(0, 300);
  ASSERT_NE(second, std::string::npos) << received.substr(0, 300);
  EXPECT_LT(first, second);
  ASSERT_NE(third, std::string::npos);
  const auto body = received.find("\r\n\r\n", third) + 4;
  EXPECT_EQ(received.size() - body, large.size());
  EXPECT_EQ(Fingerprint(received.substr(body)), Fingerprint(large));
}

TEST(HostConnection, HeadGetsTheHeadWithoutTheBody) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const auto head = client.Send({"HEAD", host.Url("/test.dll?noread")});
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: 16\r\n"), std::string::npos) << head.head;
  // Body bytes sent after a HEAD answer would be read as the next answer.
  EXPECT_EQ(client.Send({"POST", host.Url("/test.dll?echo"), "next"}).body, "next");
  EXPECT_EQ(client.Connects(), 1);
}

TEST(HostConnection, IdleConnectionsCloseAfterTheKeepAliveTime) {
  HostProcess host(WithExtension({"--keep-alive-timeout", "1"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  EXPECT_EQ(client.Connects(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  EXPECT_EQ(client.Connects(), 2);
}

TEST(HostConnection, ExtensionOutcomesThatEndTheConnection) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  struct Case {
    const char* query;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"silent", 500, "The request failed.\n"},
      {"error", 500, "The request failed.\n"},
      {"close", 200, "closing"},
  };
  for (const auto& c : cases) {
    HttpClient client;
    const auto response = client.Send({"GET", host.Url(std::string("/test.dll?") + c.query)});
    EXPECT_EQ(response.status, c.status) << c.query;
    EXPECT_EQ(response.body, c.body) << c.query;
    EXPECT_NE(response.head.find("Connection: close"), std::string::npos) << c.query;
    EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
    EXPECT_EQ(client.Connects(), 2) << c.query;
  }
}

TEST(HostConnection, UnreadLargeBodyKeepsTheConnection) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const auto response =
      client.Send({"POST", host.Url("/test.dll?noread"), Pattern(4 * 1024 * 1024, 2)});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ignored the body");
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  EXPECT_EQ(client.Connects(), 1);
}

TEST(HostDeadline, SilentSlowAndStalledClientsAreCutOffWhileOthersAreServed) {
  HostProcess host(
      WithExtension({"--head-timeout", "1", "--request-timeout", "2", "--threads", "1"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  const std::string head =
      "POST /test.dll?inspect HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
  RawSocket silent(host.Port());
  RawSocket stalledHead(host.Port());
  stalledHead.Send(head.substr(0, 20));
  RawSocket stalledBody(host.Port());
  stalledBody.Send(head + "0123456789");
  ASSERT_TRUE(silent.Connected() && stalledHead.Connected() && stalledBody.Connected());

  // The only worker is free for others: none of the three holds it.
  HttpClient client;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(client.Send({"POST", host.Url("/test.dll?echo"), "still here"}).body, "still here");
  }
  const auto silentEnd = silent.ReadUntilClosed(std::chrono::seconds(10));
  EXPECT_TRUE(silentEnd.closedByHost);
  EXPECT_EQ(silentEnd.received, "");
  const auto headEnd = stalledHead.ReadUntilClosed(std::chrono::seconds(10));
  EXPECT_TRUE(headEnd.closedByHost);
  EXPECT_EQ(headEnd.received.rfind("HTTP/1.1 408", 0), 0u) << headEnd.received;
  const auto bodyEnd = stalledBody.ReadUntilClosed(std::chrono::seconds(10));
  EXPECT_TRUE(bodyEnd.closedByHost);
  EXPECT_EQ(bodyEnd.received.rfind("HTTP/1.1 408", 0), 0u) << bodyEnd.received;
  EXPECT_TRUE(host.WaitForOutput("refused 127.0.0.1: head not complete within --head-timeout"));
  EXPECT_TRUE(host.WaitForOutput("refused 127.0.0.1: body not complete within --request-timeout"));
}

TEST(HostConnection, ASlowCallStallsNeitherItsLaneNorTheOtherCalls) {
  TemporaryDirectory dir;
  const std::string log = (dir.Path() / "extension.log").string();
  // One lane, two call slots: the slow call holds one slot and, for a moment, the lane.
  HostProcess host(
      WithExtension({"--io-threads", "1", "--threads", "2", "--shutdown-timeout", "1"}),
      {"KVR_TEST_EXTENSION_LOG=" + log});
  ASSERT_TRUE(host.Running()) << host.Output();
  std::thread slow([&] { HttpClient().Send({"GET", host.Url("/test.dll?sleep=45000")}); });
  WaitForSleep(log);
  std::atomic<int> correct{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      HttpClient client;
      for (int r = 0; r < 20; ++r) {
        const std::string body = std::to_string(c) + "/" + std::to_string(r);
        correct += client.Send({"POST", host.Url("/test.dll?echo"), body}).body == body ? 1 : 0;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(correct.load(), 8 * 20);
  host.Stop(); // the slow call outlives the shutdown timeout
  slow.join();
}

// A call that says it waits (the device libraries do, through the host's exported hooks) frees
// its lane at once, even while it keeps its CPU busy, which the watchdog alone never hands over.
TEST(HostConnection, ACallThatSaysItWaitsFreesItsLaneAtOnce) {
  TemporaryDirectory dir;
  const std::string log = (dir.Path() / "extension.log").string();
  HostProcess host(WithExtension({"--io-threads", "1", "--threads", "2"}),
                   {"KVR_TEST_EXTENSION_LOG=" + log});
  ASSERT_TRUE(host.Running()) << host.Output();
  std::atomic<bool> waitEnded{false};
  std::string waited;
  std::thread busy([&] {
    waited = HttpClient().Send({"GET", host.Url("/test.dll?waitbusy=3000")}).body;
    waitEnded = true;
  });
  WaitForSleep(log);
  EXPECT_EQ(HttpClient().Send({"POST", host.Url("/test.dll?echo"), "meanwhile"}).body, "meanwhile");
  EXPECT_FALSE(waitEnded.load());
  busy.join();
  EXPECT_EQ(waited, "waited");
}

TEST(HostHttp, RequestTargetsAndHostFollowTheProtocol) {
  HostProcess host(WithExtension());
  ASSERT_TRUE(host.Running()) << host.Output();
  const std::string port = std::to_string(host.Port());
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET /test.dll?echo HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
      {"GET http://127.0.0.1:" + port + "/test.dll?echo HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
      {"GET HTTP://127.0.0.1:" + port + "/TEST.DLL?echo HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
      {"GET /test.dll?echo HTTP/1.0\r\n\r\n", "200"},
      {"GET /test.dll?echo HTTP/1.1\r\n\r\n", "400"}, // HTTP/1.1 needs Host
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"GET ftp://x/test.dll HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    RawSocket socket(host.Port());
    socket.Send(c.request);
    const auto answer = socket.ReadUntilClosed(std::chrono::seconds(2)).received;
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.request;
  }
}

int InotifyDescriptors(int pid) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    count += fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify";
  }
  return count;
}

// Without --io-threads, a lane for each CPU the host may run on, however many, and four for each
// on a gateway, whose extension's registry turns routing on and lists a route (its calls then
// wait for those devices on their lanes): the host started under an affinity mask of one, two
// and all the CPUs this test may use, with routing off, on without routes, and on with one.
TEST(HostConnection, LanesFollowTheCpusTheHostMayUseAndRouting) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) {
      cpus.push_back(cpu);
    }
  }
  const TemporaryDirectory dir;
  const auto registry = (dir.Path() / "host.reg").string();
  const auto writeRouting = [&registry](int routing) {
    std::ofstream(registry) << "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
                               "\"HuxCommunicationEnabled\"=dword:0000000"
                            << std::min(routing, 1)
                            << "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\n"
                            << (routing == 2 ? "\"1.2.3.4.1.1\"=\"http://127.0.0.1:1/\"\n" : "");
  };
  struct Case {
    std::size_t cpus;
    int routing; // -1: no registry file, 0: off, 1: on without routes, 2: on with a route
    std::size_t lanes;
  };
  const std::size_t two = std::min<std::size_t>(2, cpus.size());
  const Case cases[] = {
      {1, -1, 1},
      {two, -1, two},
      {cpus.size(), -1, cpus.size()},
      {1, 2, 4},
      {cpus.size(), 2, 4 * cpus.size()},
      {cpus.size(), 1, cpus.size()},
      {two, 0, two},
  };
  for (const Case& c : cases) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (std::size_t i = 0; i < c.cpus; ++i) {
      CPU_SET(cpus[i], &mask);
    }
    std::vector<std::string> more;
    if (c.routing >= 0) {
      writeRouting(c.routing);
      more = {"--registry-file", registry};
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    HostProcess host(WithExtension(more)); // the child inherits the mask
    ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    ASSERT_TRUE(host.Running()) << host.Output();
    EXPECT_TRUE(host.WaitForOutput("] " + std::to_string(c.lanes) + " I/O lanes (--io-threads)"))
        << c.cpus << " CPUs, routing " << c.routing << ": " << host.Output();
    // Read once, the registry leaves the host no watch on it that nothing would ever drain.
    EXPECT_EQ(InotifyDescriptors(host.Pid()), 0) << c.cpus << " CPUs, routing " << c.routing;
  }
}

TEST(HostConnection, IdleConnectionsHoldNoWorker) {
  HostProcess host(WithExtension({"--threads", "1"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawSocket>(host.Port()));
  }
  HttpClient kept; // a kept-alive connection, idle between its requests
  EXPECT_EQ(kept.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  for (int i = 0; i < 5; ++i) {
    HttpClient client;
    EXPECT_EQ(client.Send({"POST", host.Url("/test.dll?echo"), "served"}).body, "served");
  }
  EXPECT_EQ(kept.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  EXPECT_EQ(kept.Connects(), 1);
}

TEST(HostLoad, ManyConcurrentClientsAllGetTheirOwnAnswers) {
  HostProcess host(WithExtension({"--threads", "64"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  constexpr int Clients = 64;
  constexpr int Requests = 200;
  std::atomic<int> correct{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < Clients; ++c) {
    threads.emplace_back([&, c] {
      HttpClient client;
      for (int r = 0; r < Requests; ++r) {
        const std::string body = "client " + std::to_string(c) + " request " + std::to_string(r);
        const auto response = client.Send({"POST", host.Url("/test.dll?echo"), body});
        correct += response.status == 200 && response.body == body ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(correct.load(), Clients * Requests);
}

TEST(HostLimits, OversizedHeadAndBodyAreRefused) {
  HostProcess host(WithExtension({"--max-header-bytes", "1024", "--max-body-bytes", "1000"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  EXPECT_EQ(
      client.Send({"GET", host.Url("/test.dll?echo"), "", {"X-Big: " + std::string(2000, 'x')}})
          .status,
      431);
  // Many small fields: the limit holds for the head as a whole.
  std::vector<std::string> fields;
  for (int i = 0; i < 40; ++i) {
    fields.push_back("X-Field-" + std::to_string(i) + ": " + std::string(20, 'v'));
  }
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo"), "", fields}).status, 431);
  EXPECT_EQ(client.Send({"POST", host.Url("/test.dll?echo"), std::string(1001, 'x')}).status, 413);
  EXPECT_EQ(client.Send({"POST", host.Url("/test.dll?echo"), std::string(1000, 'x')}).status, 200);
  HttpRequest chunked{"POST", host.Url("/test.dll?echo"), std::string(1001, 'x')};
  chunked.chunked = true;
  EXPECT_EQ(client.Send(chunked).status, 413);
  chunked.body.resize(1000);
  EXPECT_EQ(client.Send(chunked).body, chunked.body);
}

// Bodies beyond 64 KiB share --body-memory: one that does not fit waits, its bytes in the
// socket, while small bodies go on; past the wait it is answered 503 with Retry-After.
TEST(HostLimits, LargeBodiesShareTheBodyMemory) {
  constexpr std::size_t Budget = 1 << 20;
  HostProcess host(WithExtension({"--body-memory", std::to_string(Budget), "--max-body-bytes",
                                  std::to_string(Budget), "--request-timeout", "60"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  const auto head = [](std::size_t length) {
    return "POST /test.dll?echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  // Compared by fingerprint, so that a failure does not print a megabyte.
  const auto bodyOf = [](const RawExchange& exchange) {
    const auto end = exchange.received.find("\r\n\r\n");
    return Fingerprint(end == std::string::npos ? std::string()
                                                : exchange.received.substr(end + 4));
  };
  // The first holds the whole budget while it sends its body slowly.
  RawSocket holder(host.Port());
  const std::string held = Pattern(Budget, 1);
  holder.Send(head(Budget) + held.substr(0, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawSocket waiter(host.Port());
  const std::string waited = Pattern(600 * 1024, 2);
  waiter.Send(head(waited.size()) + waited);
  HttpClient small;
  EXPECT_EQ(small.Send({"POST", host.Url("/test.dll?echo"), Pattern(1000, 3)}).body,
            Pattern(1000, 3));
  // Chunked bodies take room as they grow, so this one waits as well.
  HttpRequest chunked{"POST", host.Url("/test.dll?echo"), Pattern(200 * 1024, 4)};
  chunked.chunked = true;
  HttpResponse chunkedAnswer;
  std::thread chunkedClient([&] { chunkedAnswer = HttpClient().Send(chunked); });
  EXPECT_EQ(waiter.ReadUntilClosed(std::chrono::milliseconds(300)).received.size(), 0u);
  holder.Send(held.substr(1000));
  EXPECT_EQ(bodyOf(holder.ReadUntilClosed(std::chrono::seconds(20))), Fingerprint(held));
  EXPECT_EQ(bodyOf(waiter.ReadUntilClosed(std::chrono::seconds(20))), Fingerprint(waited));
  chunkedClient.join();
  EXPECT_EQ(Fingerprint(chunkedAnswer.body), Fingerprint(chunked.body));

  // A body that finds no room within the wait is turned away.
  RawSocket holdsAgain(host.Port());
  holdsAgain.Send(head(Budget) + "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawSocket refused(host.Port());
  refused.Send(head(waited.size()) + waited);
  const auto answer = refused.ReadUntilClosed(std::chrono::seconds(20)).received;
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer.substr(0, 200);
  EXPECT_TRUE(host.WaitForOutput("refused 127.0.0.1: request bodies fill --body-memory (1048576 "
                                 "bytes)"))
      << host.Output();
}

TEST(HostLimits, ConnectionsBeyondTheCapsAreRefusedAndLoggedOnce) {
  struct Case {
    std::vector<std::string> settings;
    std::string logged;
  };
  const Case cases[] = {
      {{"--max-connections", "2"}, "refused 127.0.0.1: too many connections (--max-connections 2)"},
      {{"--max-connections-per-address", "2"},
       "refused 127.0.0.1: too many connections from this address "
       "(--max-connections-per-address 2)"},
  };
  for (const auto& c : cases) {
    HostProcess host(WithExtension(c.settings));
    ASSERT_TRUE(host.Running()) << host.Output();
    // Both have a request under way, so neither may be closed to make room; the interim
    // answer says the host holds each before the others come.
    const std::string awaitingBody = "POST /test.dll?echo HTTP/1.1\r\nHost: x\r\n"
                                     "Content-Length: 4\r\nExpect: 100-continue\r\n\r\n";
    RawSocket first(host.Port());
    first.Send(awaitingBody);
    ASSERT_EQ(first.ReadUntil("\r\n\r\n", std::chrono::seconds(10)).received,
              "HTTP/1.1 100 Continue\r\n\r\n");
    RawSocket second(host.Port());
    second.Send(awaitingBody);
    ASSERT_EQ(second.ReadUntil("\r\n\r\n", std::chrono::seconds(10)).received,
              "HTTP/1.1 100 Continue\r\n\r\n");
    for (int i = 0; i < 3; ++i) {
      RawSocket refused(host.Port());
      EXPECT_EQ(refused.ReadUntilClosed(std::chrono::seconds(10)).received.rfind("HTTP/1.1 503", 0),
                0u)
          << host.Output();
    }
    EXPECT_TRUE(host.WaitForOutput(c.logged)) << host.Output();
    const std::string output = host.Output();
    EXPECT_EQ(output.find(c.logged), output.rfind(c.logged)) << output;
  }
}

// At the cap a new client gets its answers: the connection that has waited longest for a
// request is closed for it, the others stay.
TEST(HostLimits, AtTheCapTheLongestIdleConnectionMakesRoom) {
  HostProcess host(WithExtension({"--max-connections", "2"}));
  ASSERT_TRUE(host.Running()) << host.Output();
  RawSocket oldest(host.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpClient keptAlive;
  EXPECT_EQ(keptAlive.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpClient newcomer;
  EXPECT_EQ(newcomer.Send({"POST", host.Url("/test.dll?echo"), "room"}).body, "room");
  const auto closed = oldest.ReadUntilClosed(std::chrono::seconds(5));
  EXPECT_TRUE(closed.closedByHost);
  EXPECT_EQ(closed.received, "");
  EXPECT_EQ(keptAlive.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  EXPECT_EQ(keptAlive.Connects(), 1);
  EXPECT_TRUE(host.WaitForOutput(
      "refused 127.0.0.1: idle connection closed to admit a new one (--max-connections 2)"))
      << host.Output();
}

TEST(HostStatic, ServesFilesWithMediaTypesAndNeverOutsideTheRoot) {
  TemporaryDirectory dir;
  fs::create_directories(dir.Path() / "root" / "sub");
  dir.Write("root/page.html", "<p>page</p>");
  dir.Write("root/sub/index.html", "index");
  dir.Write("secret.txt", "secret");
  fs::create_symlink(dir.Path() / "secret.txt", dir.Path() / "root" / "leak.txt");
  HostProcess host(WithExtension({"--document-root", (dir.Path() / "root").string()}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;

  const auto page = client.Send({"GET", host.Url("/page.html")});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_NE(page.head.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(client.Send({"GET", host.Url("/sub/")}).body, "index");
  EXPECT_EQ(client.Send({"POST", host.Url("/page.html"), "x"}).status, 405);
  // A path that names nothing is not found, whatever the method.
  for (const char* method : {"POST", "PUT", "DELETE", "GET"}) {
    RawSocket socket(host.Port());
    ASSERT_TRUE(socket.Connected());
    socket.Send(std::string(method) +
                " /KVRWebService.dl HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n"
                "Connection: close\r\n\r\nx");
    const std::string received = socket.ReadUntilClosed(std::chrono::seconds(10)).received;
    EXPECT_EQ(received.substr(0, 24), "HTTP/1.1 404 Not Found\r\n") << method << ": " << received;
    EXPECT_EQ(received.find("Allow:"), std::string::npos) << method;
  }

  for (const char* escape : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                             "/sub/%2E%2E/%2e%2e/secret.txt", "/leak.txt", "/missing.html",
                             "/page.html%00.txt", "/..%2fsecret.txt"}) {
    const auto response = client.Send({"GET", host.Url(escape)});
    EXPECT_EQ(response.status, 404) << escape;
    EXPECT_EQ(response.body.find("secret"), std::string::npos) << escape;
  }
}

TEST(HostStatic, ShipsTheStyleSheetOfTheInformationPageAndTheConsole) {
  HostProcess host(WithExtension({"--document-root", KVR_WEB_ROOT}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const auto css = client.Send({"GET", host.Url("/lorvane.css")});
  EXPECT_EQ(css.status, 200);
  EXPECT_NE(css.head.find("Content-Type: text/css\r\n"), std::string::npos);
  EXPECT_NE(css.body.find("body"), std::string::npos);

  const auto console = client.Send({"GET", host.Url("/")});
  EXPECT_EQ(console.status, 200);
  EXPECT_NE(console.body.find("<script type=\"module\" src=\"console/console.js\">"),
            std::string::npos);
  // The console runs no inline script, and the policy lets none run.
  EXPECT_NE(console.head.find("Content-Security-Policy: default-src 'self'; script-src 'self';"),
            std::string::npos)
      << console.head;
  EXPECT_NE(console.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(client.Send({"GET", host.Url("/console/console.js")}).status, 200);
}

TEST(HostSecurity, TlsServesHttpsOnly) {
  TemporaryDirectory dir;
  const std::string key = (dir.Path() / "key.pem").string();
  const std::string cert = (dir.Path() / "cert.pem").string();
  ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                       "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                       key + " -out " + cert + " 2>/dev/null"),
            0);
  HostProcess host(WithExtension({"--tls-cert", cert, "--tls-key", key}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  HttpRequest request{"POST", host.Url("/test.dll?inspect", true), "secure"};
  request.caFile = cert;
  const auto response = client.Send(request);
  ASSERT_EQ(response.result, CURLE_OK) << curl_easy_strerror(response.result);
  const auto report = Report(response.body);
  EXPECT_EQ(report.at("HTTPS"), "on");
  EXPECT_EQ(report.at("fingerprint"), Fingerprint("secure"));
  EXPECT_EQ(client.Send(request).status, 200);
  EXPECT_EQ(client.Connects(), 1);

  HttpClient plain;
  EXPECT_NE(plain.Send({"GET", host.Url("/test.dll?echo")}).status, 200);

  // With OpenSSL's own client: forward-secret AEAD suites only, and no renegotiation.
  const std::string connect =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(host.Port()) + " ";
  const std::pair<std::string, bool> suites[] = {
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"-tls1_3", true},
      {"-tls1_2 -cipher AES128-GCM-SHA256", false},    // static RSA key exchange
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false}, // CBC
  };
  for (const auto& [options, accepted] : suites) {
    EXPECT_EQ(RunCommand(connect + options + " </dev/null >/dev/null 2>&1") == 0, accepted)
        << options;
  }
  EXPECT_EQ(
      RunCommand("(echo R; sleep 1) | " + connect + "-tls1_2 2>&1 | grep -q 'no renegotiation'"),
      0);

  HostProcess unknownSuites(
      WithExtension({"--tls-cert", cert, "--tls-key", key, "--tls-ciphers", "NO-SUCH-SUITE"}));
  EXPECT_FALSE(unknownSuites.Running());
  EXPECT_NE(unknownSuites.Output().find("tls-ciphers"), std::string::npos)
      << unknownSuites.Output();
}

TEST(HostSecurity, BasicAuthenticationRefusesMissingAndWrongPasswords) {
  TemporaryDirectory dir;
  const std::string passwords = (dir.Path() / "passwords").string();
  const std::string passwd = std::string(KVR_WEBHOST_BIN) + " passwd " + passwords + " ";
  ASSERT_EQ(RunCommand(passwd + "alice", "first\n"), 0);
  ASSERT_EQ(RunCommand(passwd + "bob", "other\n"), 0);
  ASSERT_EQ(RunCommand(passwd + "alice", "correct horse\n"), 0); // changes alice's password
  ASSERT_EQ(
      RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd --role write " + passwords + " carol",
                 "writer\n"),
      0);
  ASSERT_EQ(RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd --role write --objects 2001:* " +
                           passwords + " dave",
                       "tuner\n"),
            0);
  EXPECT_NE(RunCommand(passwd + "bad:name", "x\n"), 0);
  const std::string stored = ReadFile(passwords);
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_EQ(fs::status(passwords).permissions() & fs::perms::group_read, fs::perms::none);

  HostProcess host(WithExtension({"--password-file", passwords}));
  ASSERT_TRUE(host.Running()) << host.Output();
  struct Case {
    std::string user;
    long status;
  };
  const Case cases[] = {{"", 401},
                        {"alice:first", 401},
                        {"alice:wrong", 401},
                        {"nobody:correct horse", 401},
                        {"alice:correct horse", 200},
                        {"bob:other", 200},
                        // "alice:correct horse\0junk", sent as is: a zero byte is refused
                        {"Authorization: Basic YWxpY2U6Y29ycmVjdCBob3JzZQBqdW5r", 401}};
  for (const auto& c : cases) {
    HttpClient client;
    HttpRequest request{"GET", host.Url("/test.dll?inspect")};
    if (c.user.rfind("Authorization:", 0) == 0) {
      request.headers.push_back(c.user);
    } else {
      request.user = c.user;
    }
    const auto response = client.Send(request);
    EXPECT_EQ(response.status, c.status) << c.user;
    if (c.status == 401) {
      EXPECT_NE(response.head.find("WWW-Authenticate: Basic realm="), std::string::npos);
    }
  }
  // The extension learns the user and the role the password file gives it.
  struct Seen {
    std::string login;
    std::string role;
    std::string objects;
  };
  for (const Seen& seen :
       {Seen{"alice:correct horse", "read", "<missing>"},
        Seen{"carol:writer", "write", "<missing>"}, Seen{"dave:tuner", "write", "2001:*"}}) {
    HttpClient client;
    HttpRequest request{"GET", host.Url("/test.dll?inspect")};
    request.user = seen.login;
    const auto report = Report(client.Send(request).body);
    EXPECT_EQ(report.at("REMOTE_USER"), seen.login.substr(0, seen.login.find(':')));
    EXPECT_EQ(report.at("KVR_ROLE"), seen.role);
    EXPECT_EQ(report.at("KVR_WRITE_OBJECTS"), seen.objects);
  }
}

// A client sending the same login with every request costs one password check; a change of the
// password file holds from the next request on, and a wrong password is checked every time.
TEST(HostSecurity, ALoginIsCheckedOnceUntilThePasswordFileChanges) {
  TemporaryDirectory dir;
  const std::string passwords = (dir.Path() / "passwords").string();
  const std::string passwd = std::string(KVR_WEBHOST_BIN) + " passwd ";
  ASSERT_EQ(RunCommand(passwd + passwords + " alice", "correct horse\n"), 0);
  HostProcess host(WithExtension({"--password-file", passwords}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  const auto send = [&](const std::string& login) {
    HttpRequest request{"GET", host.Url("/test.dll?inspect")};
    request.user = login;
    return client.Send(request);
  };
  // GET /metrics logs in too: from the cache, once alice has been checked.
  const auto checks = [&] {
    HttpRequest request{"GET", host.Url("/metrics")};
    request.user = "alice:new horse";
    const std::string text = client.Send(request).body;
    std::smatch match;
    return std::regex_search(text, match, std::regex("\nkvr_login_checks_total (\\d+)\n"))
               ? std::stoi(match[1])
               : -1;
  };
  for (int i = 0; i < 3; ++i) {
    const auto response = send("alice:correct horse");
    ASSERT_EQ(response.status, 200);
    const auto report = Report(response.body);
    EXPECT_EQ(report.at("REMOTE_USER"), "alice");
    EXPECT_EQ(report.at("KVR_ROLE"), "read");
  }
  // A wrong one from another address (so as not to slow alice's own down).
  const std::string wrong = "GET /test.dll?echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                            "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n"; // alice:wrong
  for (int i = 0; i < 2; ++i) {
    RawSocket guess(host.Port(), "127.0.0.2");
    guess.Send(wrong);
    EXPECT_EQ(guess.ReadUntilClosed(std::chrono::seconds(10)).received.substr(0, 12),
              "HTTP/1.1 401");
  }

  ASSERT_EQ(RunCommand(passwd + "--role write --objects 2001:* " + passwords + " alice",
                       "correct horse\n"),
            0);
  const auto rewritten = send("alice:correct horse");
  ASSERT_EQ(rewritten.status, 200);
  EXPECT_EQ(Report(rewritten.body).at("KVR_ROLE"), "write");
  EXPECT_EQ(Report(rewritten.body).at("KVR_WRITE_OBJECTS"), "2001:*");

  ASSERT_EQ(RunCommand(passwd + passwords + " alice", "new horse\n"), 0);
  EXPECT_EQ(send("alice:correct horse").status, 401);
  EXPECT_EQ(send("alice:new horse").status, 200);
  EXPECT_EQ(send("alice:new horse").status, 200);
  // alice's first login, the two wrong ones, one after the role change, and one each of the old
  // and the new password after the password change.
  EXPECT_EQ(checks(), 6);
  EXPECT_EQ(checks(), 6);
}

// Guesses sent at once from one address: a few are checked, the rest refused at once with the
// time to come back, and everyone is answered within the deadline; another address is not held
// up, and a user who logged in before the guessing began goes on.
TEST(HostSecurity, ParallelGuessesFromOneAddressAreCheckedAFewAtATime) {
  TemporaryDirectory dir;
  const std::string passwords = (dir.Path() / "passwords").string();
  ASSERT_EQ(RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd " + passwords + " alice",
                       "correct horse\n"),
            0);
  HostProcess host(WithExtension({"--password-file", passwords}));
  ASSERT_TRUE(host.Running()) << host.Output();
  // "alice:correct horse" and "mallory:wrong"
  const auto login = [](const char* basic) {
    return "GET /test.dll?echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
           std::string(basic) + "\r\n\r\n";
  };
  const std::string valid = login("YWxpY2U6Y29ycmVjdCBob3JzZQ==");
  const std::string wrong = login("bWFsbG9yeTp3cm9uZw==");
  const auto statusOf = [](const RawExchange& exchange) { return exchange.received.substr(0, 12); };
  {
    RawSocket before(host.Port(), "127.0.0.3");
    before.Send(valid);
    ASSERT_EQ(statusOf(before.ReadUntilClosed(std::chrono::seconds(10))), "HTTP/1.1 200");
  }

  constexpr int Guesses = 24;
  for (const char* guesser : {"127.0.0.1", "127.0.0.3"}) {
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (int i = 0; i < Guesses; ++i) {
      sockets.push_back(std::make_unique<RawSocket>(host.Port(), guesser));
    }
    for (auto& socket : sockets) {
      socket->Send(wrong);
    }
    int challenged = 0;
    int refused = 0;
    for (auto& socket : sockets) {
      const auto answer = socket->ReadUntilClosed(std::chrono::seconds(10));
      challenged += statusOf(answer) == "HTTP/1.1 401" ? 1 : 0;
      if (statusOf(answer) == "HTTP/1.1 503") {
        ++refused;
        EXPECT_NE(answer.received.find("\r\nRetry-After: "), std::string::npos) << answer.received;
      }
    }
    EXPECT_EQ(challenged + refused, Guesses) << guesser;
    EXPECT_GE(challenged, 1) << guesser;
    // Eight at once; on a slow machine a guess may arrive after the first failures are known,
    // and then waits its turn behind them (0.25 s, 0.5 s, 1 s: a few fit in the deadline).
    EXPECT_LE(challenged, 12) << guesser;
    // The operator is told: as too many at once, or, where the first failure was known before
    // the rest arrived (a loaded machine), as waiting for it.
    const std::string refusal = std::string("refused ") + guesser + ": ";
    EXPECT_TRUE(host.WaitForOutput(refusal + "too many login checks at once from this address",
                                   std::chrono::seconds(1)) ||
                host.Output().find(refusal + "login checks from this address wait for its failed "
                                             "logins") != std::string::npos)
        << host.Output();
  }
  const auto answerFrom = [&](const char* source) {
    RawSocket socket(host.Port(), source);
    socket.Send(valid);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = socket.ReadUntilClosed(std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << source;
    return statusOf(answer);
  };
  // The guesser's address waits for its failures: told so at once, not after them.
  EXPECT_EQ(answerFrom("127.0.0.1"), "HTTP/1.1 503");
  EXPECT_EQ(answerFrom("127.0.0.2"), "HTTP/1.1 200");
  EXPECT_EQ(answerFrom("127.0.0.3"), "HTTP/1.1 200");
}

// A login check that waits for a call slot past the short deadline is answered then, with 503,
// not once the slot frees.
TEST(HostSecurity, ALoginCheckWaitingPastTheDeadlineIsAnswered503) {
  TemporaryDirectory dir;
  const std::string passwords = (dir.Path() / "passwords").string();
  ASSERT_EQ(RunCommand(std::string(KVR_WEBHOST_BIN) + " passwd " + passwords + " alice",
                       "correct horse\n"),
            0);
  const std::string log = (dir.Path() / "extension.log").string();
  HostProcess host(
      WithExtension({"--password-file", passwords, "--threads", "1", "--login-cache-ttl", "0"}),
      {"KVR_TEST_EXTENSION_LOG=" + log});
  ASSERT_TRUE(host.Running()) << host.Output();
  std::atomic<int> order{0};
  int slowDone = 0;
  std::thread slow([&] {
    HttpRequest request{"GET", host.Url("/test.dll?sleep=4500")};
    request.user = "alice:correct horse";
    EXPECT_EQ(HttpClient().Send(request).status, 200);
    slowDone = ++order;
  });
  WaitForSleep(log);
  HttpClient client;
  HttpRequest request{"GET", host.Url("/test.dll?echo")};
  request.user = "alice:correct horse";
  const auto response = client.Send(request);
  const int waitedDone = ++order;
  slow.join();
  EXPECT_EQ(response.status, 503);
  EXPECT_NE(response.head.find("Retry-After: 1\r\n"), std::string::npos) << response.head;
  EXPECT_LT(waitedDone, slowDone);
}

TEST(HostSecurity, AccessListRefusesAddresses) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases{
      {{"--deny", "127.0.0.1/32"}, false},
      {{"--allow", "10.0.0.0/8"}, false},
      {{"--allow", "127.0.0.0/8", "--deny", "127.0.0.1"}, false},
      {{"--allow", "10.0.0.0/8", "--allow", "127.0.0.0/8"}, true},
  };
  for (const auto& [rules, permitted] : cases) {
    HostProcess host(WithExtension(rules));
    ASSERT_TRUE(host.Running()) << host.Output();
    HttpClient client;
    const auto response = client.Send({"GET", host.Url("/test.dll?echo")});
    EXPECT_EQ(response.status == 200, permitted) << rules[1];
    if (!permitted) {
      EXPECT_TRUE(host.WaitForOutput("refused 127.0.0.1: by the access list")) << host.Output();
    }
  }
}

TEST(HostLifecycle, AccessLogRecordsEveryAnswer) {
  TemporaryDirectory dir;
  const std::string log = (dir.Path() / "access.log").string();
  HostProcess host(WithExtension({"--access-log", log}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  EXPECT_EQ(client.Send({"POST", host.Url("/test.dll?echo"), "12345"}).status, 200);
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?silent")}).status, 500);
  EXPECT_EQ(host.Stop(), 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  const std::regex common(R"(^127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                          R"("(\S+) (\S+) HTTP/1\.1" (\d{3}) (\d+|-)$)");
  ASSERT_EQ(lines.size(), 2u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, common)) << lines[0];
  EXPECT_EQ(match[1], "POST");
  EXPECT_EQ(match[2], "/test.dll?echo");
  EXPECT_EQ(match[3], "200");
  EXPECT_EQ(match[4], "5");
  ASSERT_TRUE(std::regex_match(lines[1], match, common)) << lines[1];
  EXPECT_EQ(match[3], "500");
}

TEST(HostLifecycle, RefusesToStartWithABrokenExtension) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {KVR_BROKEN_MISSING_SYMBOL, "does not export TerminateExtension"},
      {KVR_BROKEN_REFUSES, "GetExtensionVersion returned FALSE"},
      {"/nonexistent/libNothing.so", "cannot load extension"},
      // A bare name is a file in the working directory, never a search of the system paths.
      {"libc.so.6", "cannot load extension"},
  };
  for (const auto& [library, message] : cases) {
    HostProcess host({"--extension", library});
    EXPECT_FALSE(host.Running()) << library;
    EXPECT_NE(host.WaitForExit(), 0) << library;
    EXPECT_NE(host.Output().find(message), std::string::npos) << host.Output();
  }
}

TEST(HostLifecycle, GracefulShutdownFinishesRunningRequestsThenUnloadsOnce) {
  TemporaryDirectory dir;
  const std::string log = (dir.Path() / "extension.log").string();
  HostProcess host(WithExtension(), {"KVR_TEST_EXTENSION_LOG=" + log});
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpResponse slow;
  std::thread request([&] {
    HttpClient client;
    slow = client.Send({"GET", host.Url("/test.dll?sleep=1000")});
  });
  // The shutdown must find the request running, however late its thread got going.
  WaitForSleep(log);
  HttpClient idle; // a kept-alive idle connection must not hold up the exit
  EXPECT_EQ(idle.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  // Nor do connections that sent half a head, or nothing at all.
  std::vector<std::unique_ptr<RawSocket>> halfRead;
  for (int i = 0; i < 50; ++i) {
    halfRead.push_back(std::make_unique<RawSocket>(host.Port()));
    halfRead.back()->Send(i % 2 == 0 ? "GET /test.dll?echo HTTP/1.1\r\nHo" : "");
  }
  EXPECT_EQ(host.Stop(), 0) << host.Output();
  request.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "slept");
  EXPECT_EQ(ReadFile(log), "GetExtensionVersion\nsleeping\nTerminateExtension 2\n");
}

TEST(HostLifecycle, SecondStopSignalEndsTheHostAtOnce) {
  TemporaryDirectory dir;
  const std::string log = (dir.Path() / "extension.log").string();
  HostProcess host(WithExtension({"--shutdown-timeout", "120"}), {"KVR_TEST_EXTENSION_LOG=" + log});
  ASSERT_TRUE(host.Running()) << host.Output();
  std::thread request([&] { HttpClient().Send({"GET", host.Url("/test.dll?sleep=45000")}); });
  WaitForSleep(log);
  host.Signal(SIGTERM);
  EXPECT_TRUE(host.WaitForOutput("shutting down on SIGTERM"));
  host.Signal(SIGINT);
  EXPECT_EQ(host.WaitForExit(), 1);
  EXPECT_NE(host.Output().find("second stop signal"), std::string::npos) << host.Output();
  request.join();
}

TEST(HostLifecycle, HangupReopensTheLogsForRotation) {
  TemporaryDirectory dir;
  const std::string log = (dir.Path() / "access.log").string();
  HostProcess host(WithExtension({"--access-log", log}));
  ASSERT_TRUE(host.Running()) << host.Output();
  HttpClient client;
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?echo")}).status, 200);
  // The host logs an answer once it is sent, so the line may come after the client has it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFile(log).find("GET /test.dll?echo ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::rename(log, log + ".1");
  host.Signal(SIGHUP);
  EXPECT_TRUE(host.WaitForOutput("reopened the log files")) << host.Output();
  EXPECT_EQ(client.Send({"GET", host.Url("/test.dll?sleep=0")}).status, 200);
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_NE(ReadFile(log + ".1").find("GET /test.dll?echo "), std::string::npos);
  EXPECT_EQ(ReadFile(log + ".1").find("sleep"), std::string::npos);
  EXPECT_NE(ReadFile(log).find("GET /test.dll?sleep=0 "), std::string::npos);
}

} // namespace
} // namespace kvr::test
