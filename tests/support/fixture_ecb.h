// An extension control block that plays the web server for one request: a scripted body
// (bytes read ahead plus ReadClient steps) and a record of everything the extension sends.
#pragma once

#include "interfaces/isapi.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvr::test {

struct ReadStep {
  std::string bytes;
  // What the call claims to have stored; by default the bytes it stored.
  std::optional<DWORD> reported;
  bool succeeds = true;
};

// One value of an audit record: its kind (KVR_VALUE_...), type and bytes.
struct AuditedValueSeen {
  uint32_t kind = 0;
  uint32_t type = 0;
  std::string bytes;
  bool operator==(const AuditedValueSeen&) const = default;
};

// One write of an audit record, copied out of the server call.
struct AuditedWriteSeen {
  uint32_t indexOffset = 0;
  uint32_t result = 0;
  uint32_t outcome = 0;
  std::optional<std::string> name;
  AuditedValueSeen before;
  AuditedValueSeen after;
};

struct AuditRecordSeen {
  std::array<uint8_t, 6> netId{};
  std::vector<AuditedWriteSeen> writes;
};

// How ReadClient answers once its steps are used up.
enum class ReadEnd { Fail, ZeroBytes };

class FixtureEcb {
public:
  // A request without a body, as a browser's GET brings it.
  FixtureEcb();
  FixtureEcb(const FixtureEcb&) = delete;
  FixtureEcb& operator=(const FixtureEcb&) = delete;

  // A POST of "text/xml" whose first `readAhead` bytes come in lpbData and the rest through
  // ReadClient in pieces of at most `chunk` bytes; cbTotalBytes announces the whole body.
  static constexpr size_t AllReadAhead = SIZE_MAX;
  void SetBody(std::string body, size_t readAhead = AllReadAhead, size_t chunk = 1024);
  void SetMethod(std::optional<std::string> method);
  void SetContentType(std::optional<std::string> contentType);

  EXTENSION_CONTROL_BLOCK ecb{};
  std::deque<ReadStep> reads;
  ReadEnd readEnd = ReadEnd::Fail;

  int headerCalls = 0;
  int readCalls = 0;
  std::vector<DWORD> readRooms;
  std::string status;
  std::string header;
  std::optional<BOOL> keepConn;
  std::vector<std::string> bodies;
  std::vector<DWORD> writeFlags;
  // Runs inside every WriteClient call, to look at the extension while it answers.
  std::function<void()> onWrite;

  // The server variables the extension may ask for, by name, and the names it asked for.
  std::map<std::string, std::string> serverVariables;
  std::vector<std::string> variablesAsked;
  // Whether the server takes audit records, and those it took (an empty one only asks).
  bool keepsAuditTrail = false;
  std::vector<AuditRecordSeen> auditRecords;

  // The single body written, or an empty text when there was none or more than one.
  std::string Body() const;

private:
  static BOOL WINAPI ReadClient(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  static BOOL WINAPI ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                           LPDWORD dataType);
  static BOOL WINAPI GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);

  std::string readAhead_;
  std::optional<std::string> method_;
  std::optional<std::string> contentType_;
};

} // namespace kvr::test
