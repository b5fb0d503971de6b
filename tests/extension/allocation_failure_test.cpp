// Runs whole requests with the Nth allocation of the request's thread failing, for every N
// until a request completes untouched. Every run must still end in an answer allowed at that
// point, keep the connection, and leak nothing.
#include "extension/request_pipeline.h"

#include "base/base64.h"
#include "tests/extension/scripted_engine.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string>

namespace {

thread_local long allocationsBeforeFailure = -1;
thread_local bool failureInjected = false;
thread_local bool inServer = false;

void* Allocate(size_t size) {
  if (allocationsBeforeFailure >= 0 && !inServer) {
    if (allocationsBeforeFailure == 0) {
      allocationsBeforeFailure = -1;
      failureInjected = true;
      throw std::bad_alloc();
    }
    --allocationsBeforeFailure;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
  std::free(memory);
}

namespace kvr {
namespace {

using namespace std::string_literals;
using test::FixtureEcb;
using test::ThreadScript;

// The server's side of the control block records what it gets; its own allocations are not
// the extension's and never fail.
struct ServerCalls {
  decltype(EXTENSION_CONTROL_BLOCK::ReadClient) read;
  decltype(EXTENSION_CONTROL_BLOCK::WriteClient) write;
  decltype(EXTENSION_CONTROL_BLOCK::ServerSupportFunction) support;
};
thread_local ServerCalls server;

struct InServer {
  InServer() { inServer = true; }
  ~InServer() { inServer = false; }
  InServer(const InServer&) = delete;
  InServer& operator=(const InServer&) = delete;
};

BOOL WINAPI ReadOutside(HCONN conn, LPVOID buffer, LPDWORD size) {
  InServer guard;
  return server.read(conn, buffer, size);
}
BOOL WINAPI WriteOutside(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  InServer guard;
  return server.write(conn, buffer, bytes, reserved);
}
BOOL WINAPI SupportOutside(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD type) {
  InServer guard;
  return server.support(conn, request, buffer, size, type);
}

struct Answer {
  std::string contentType;
  std::string body;
  bool operator<(const Answer& other) const {
    return std::tie(contentType, body) < std::tie(other.contentType, other.body);
  }
};

Answer Xml(std::string body) {
  return {"text/xml", std::move(body)};
}
Answer FaultAnswer(ResultCode code, const std::string& message) {
  return Xml(test::FaultText(code, message));
}

struct RequestKind {
  const char* name;
  void (*prepare)(FixtureEcb&);
  Answer normal;
  std::set<Answer> alsoAllowed;
};

const std::string Record = "\x80\xF0\0\0\x01\0\0\0\x04\0\0\0"s;

// Allowed at any point: the fault of the request checks, a builder's empty text, the
// catch-all answer.
std::set<Answer> AnyPoint() {
  return {FaultAnswer(UnspecificError, "Unspecific error"), Xml(""),
          Xml(test::ResponseText("Unhandled Exception"))};
}

// A missing element in the search, and the two encoding steps, may also fail for memory.
std::set<Answer> SoapPoints() {
  std::set<Answer> allowed = AnyPoint();
  allowed.insert(FaultAnswer(InvalidSoapMessage, "Invalid SOAP message"));
  allowed.insert(FaultAnswer(InvalidWriteBuffer, "Invalid writebuffer"));
  allowed.insert(FaultAnswer(OutOfMemory, "Out of memory"));
  return allowed;
}

// The same for a call that only the wider reading accepts, whose later faults are in the
// WSDL's terms.
std::set<Answer> ToolkitPoints() {
  std::set<Answer> allowed = SoapPoints();
  allowed.insert(Xml(test::WsdlFaultText(OutOfMemory, "Out of memory")));
  return allowed;
}

std::vector<RequestKind> Kinds() {
  std::set<Answer> page = AnyPoint();
  page.insert({"text/html", ""});
  return {
      {"information page", [](FixtureEcb&) {}, {"text/html", test::InformationPageText}, page},
      {"method fault",
       [](FixtureEcb& f) {
         f.SetBody(test::ReadWriteBody(Base64Encode(Record)), 30, 100);
         f.SetMethod("PUT");
       },
       FaultAnswer(InvalidHttpMethod, "Invalid HTTP method (POST required)"), AnyPoint()},
      {"reader fault",
       [](FixtureEcb& f) {
         const std::string body = test::ReadWriteBody("AAAA");
         f.SetBody(body.substr(0, body.find("<pwrData>")), 64, 64);
       },
       FaultAnswer(InvalidWriteBuffer, "Invalid writebuffer"), SoapPoints()},
      {"routing fault",
       [](FixtureEcb& f) {
         f.SetBody(test::ReadWriteBody(Base64Encode(Record)));
         ThreadScript().result = MaxSubcommandsReached;
       },
       FaultAnswer(MaxSubcommandsReached, "Maximum amount of subcommands reached"), SoapPoints()},
      {"success",
       [](FixtureEcb& f) {
         f.SetBody(test::ReadWriteBody(Base64Encode(Record)), 100, 100);
         ThreadScript().readBuffer = std::string(40, '\x11');
       },
       Xml(test::ResponseText(Base64Encode(std::string(40, '\x11')))), SoapPoints()},
      // Texts that the wider reading decodes; memory that runs short while the call is read
      // makes it no call, answered as always, and after that the answer keeps the call's form.
      {"toolkit's call",
       [](FixtureEcb& f) {
         std::string body = test::ToolkitReadWriteBody("<![CDATA[gPAAAAEAAAA]]>&#x45;AAAA",
                                                       "0&#46;0.0.0.0.0", 0xF080, 1, 64);
         f.SetBody(body.replace(body.find("<netId>"), 0, "<!-- local -->"), 100, 100);
         ThreadScript().readBuffer = std::string(40, '\x11');
       },
       Xml(test::LiteralResponseText(Base64Encode(std::string(40, '\x11')))), ToolkitPoints()},
  };
}

TEST(AllocationFailureTest, EveryRequestKindEndsInAnAllowedAnswer) {
  for (const RequestKind& kind : Kinds()) {
    bool completed = false;
    std::set<Answer> seen;
    long failAt = 0;
    for (; !completed; ++failAt) {
      ASSERT_LT(failAt, 10000) << kind.name;
      ThreadScript() = {};
      FixtureEcb fixture;
      kind.prepare(fixture);
      server = {fixture.ecb.ReadClient, fixture.ecb.WriteClient, fixture.ecb.ServerSupportFunction};
      fixture.ecb.ReadClient = ReadOutside;
      fixture.ecb.WriteClient = WriteOutside;
      fixture.ecb.ServerSupportFunction = SupportOutside;

      failureInjected = false;
      allocationsBeforeFailure = failAt;
      const DWORD status = ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
      allocationsBeforeFailure = -1;
      completed = !failureInjected;

      SCOPED_TRACE(std::string(kind.name) + ", allocation " + std::to_string(failAt) + " fails");
      EXPECT_EQ(status, static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
      EXPECT_EQ(ThreadScript().commandsAlive, 0);
      ASSERT_EQ(fixture.headerCalls, static_cast<int>(fixture.bodies.size()));
      ASSERT_LE(fixture.bodies.size(), 1u) << "at most one answer";
      if (fixture.bodies.empty()) {
        // Only when even the catch-all answer could not be built.
        EXPECT_TRUE(failureInjected);
        continue;
      }
      const std::string contentType = fixture.header.substr(14, fixture.header.find("\r\n") - 14);
      const Answer answer{contentType, fixture.bodies.front()};
      seen.insert(answer);
      EXPECT_EQ(fixture.header, test::HeaderText(contentType, answer.body.size()));
      if (completed) {
        EXPECT_EQ(answer.body, kind.normal.body);
        EXPECT_EQ(answer.contentType, kind.normal.contentType);
      } else {
        EXPECT_TRUE(answer.body == kind.normal.body || kind.alsoAllowed.contains(answer))
            << answer.contentType << ": " << answer.body;
      }
    }
    // The switch must have reached the request: some runs failed and answered otherwise.
    EXPECT_GT(failAt, 1) << kind.name;
    EXPECT_GT(seen.size(), 1u) << kind.name;
  }
}

} // namespace
} // namespace kvr
