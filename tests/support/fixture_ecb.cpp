/*
 * Plays the web server's side of one ISAPI request. The constructor puts the static callbacks into
 * ecb and the object's own address into ConnID, which the callbacks turn back into the object
 * through Of. A test scripts the request with the setters and public fields, hands ecb to the
 * extension, then reads what the callbacks recorded. ecb points into strings held by the object,
 * so the object must stay in place and alive while ecb is in use.
 */
#include "tests/support/fixture_ecb.h"

#include "interfaces/kvr_host.h"

#include <algorithm>
#include <cstring>

namespace kvr::test {

namespace {

FixtureEcb& Of(HCONN conn) {
  return *static_cast<FixtureEcb*>(conn);
}

} // namespace

FixtureEcb::FixtureEcb() {
  ecb.cbSize = sizeof(ecb);
  ecb.ConnID = this;
  ecb.ReadClient = &FixtureEcb::ReadClient;
  ecb.WriteClient = &FixtureEcb::WriteClient;
  ecb.ServerSupportFunction = &FixtureEcb::ServerSupportFunction;
  ecb.GetServerVariable = &FixtureEcb::GetServerVariable;
  SetMethod("GET");
  SetContentType("");
}

// With a 10-byte body, readAhead 4 and chunk 3, lpbData holds 4 bytes, two read steps hold 3 each,
// and cbTotalBytes is 10. chunk must be above zero when bytes remain, or the loop would not
// advance. Call SetMethod or SetContentType afterwards to change what is set here.
void FixtureEcb::SetBody(std::string body, size_t readAhead, size_t chunk) {
  SetMethod("POST");
  SetContentType("text/xml");
  ecb.cbTotalBytes = static_cast<DWORD>(body.size());
  const size_t ahead = std::min(readAhead, body.size());
  readAhead_ = body.substr(0, ahead);
  ecb.lpbData = reinterpret_cast<LPBYTE>(readAhead_.data());
  ecb.cbAvailable = static_cast<DWORD>(ahead);
  reads.clear();
  for (size_t at = ahead; at < body.size(); at += chunk) {
    reads.push_back({body.substr(at, chunk), std::nullopt, true});
  }
}

void FixtureEcb::SetMethod(std::optional<std::string> method) {
  method_ = std::move(method);
  // The pointer stays good only until method_ changes again; no method gives a null pointer,
  // unlike an empty one.
  ecb.lpszMethod = method_ ? method_->data() : nullptr;
}

void FixtureEcb::SetContentType(std::optional<std::string> contentType) {
  contentType_ = std::move(contentType);
  ecb.lpszContentType = contentType_ ? contentType_->data() : nullptr;
}

std::string FixtureEcb::Body() const {
  return bodies.size() == 1 ? bodies.front() : "";
}

BOOL FixtureEcb::ReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
  FixtureEcb& self = Of(conn);
  ++self.readCalls;
  // Noted before *size is overwritten with the answer.
  self.readRooms.push_back(*size);
  if (self.reads.empty()) {
    *size = 0;
    return self.readEnd == ReadEnd::ZeroBytes ? TRUE : FALSE;
  }
  const ReadStep step = std::move(self.reads.front());
  self.reads.pop_front();
  if (!step.succeeds) {
    return FALSE;
  }
  // Bytes beyond the caller's room are dropped, not kept for the next call: a 10-byte step read
  // into room for 4 stores 4.
  const size_t stored = std::min<size_t>(step.bytes.size(), *size);
  std::memcpy(buffer, step.bytes.data(), stored);
  *size = step.reported.value_or(static_cast<DWORD>(stored));
  return TRUE;
}

BOOL FixtureEcb::WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  FixtureEcb& self = Of(conn);
  // Copied and recorded before onWrite runs, so the callback already finds this body in bodies.
  self.bodies.emplace_back(static_cast<const char*>(buffer), *bytes);
  self.writeFlags.push_back(reserved);
  if (self.onWrite) {
    self.onWrite();
  }
  return TRUE;
}

namespace {

AuditedValueSeen CopyValue(const KVR_AUDIT_VALUE& value) {
  return {value.kind, value.type,
          value.length == 0 ? std::string() : std::string(value.bytes, value.length)};
}

AuditRecordSeen CopyRecord(const KVR_AUDIT_WRITES& record) {
  AuditRecordSeen seen;
  std::copy(std::begin(record.netId), std::end(record.netId), seen.netId.begin());
  for (DWORD i = 0; i < record.count; ++i) {
    const KVR_AUDIT_WRITE& write = record.writes[i];
    // A name of length zero is recorded as no name, without reading its pointer.
    seen.writes.push_back({write.indexOffset, write.result, write.outcome,
                           write.nameLength == 0 ? std::nullopt
                                                 : std::optional<std::string>(
                                                       std::string(write.name, write.nameLength)),
                           CopyValue(write.before), CopyValue(write.after)});
  }
  return seen;
}

} // namespace

BOOL FixtureEcb::ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                       LPDWORD dataType) {
  FixtureEcb& self = Of(conn);
  // Without an audit trail the request falls through to the check below, which refuses it like an
  // unknown one.
  if (request == HSE_REQ_KVR_AUDIT_WRITES && self.keepsAuditTrail) {
    const auto& record = *static_cast<const KVR_AUDIT_WRITES*>(buffer);
    if (record.cbSize != sizeof record) {
      return FALSE;
    }
    if (record.count != 0) {
      self.auditRecords.push_back(CopyRecord(record));
    }
    return TRUE;
  }
  if (request != HSE_REQ_SEND_RESPONSE_HEADER_EX || size != nullptr || dataType != nullptr) {
    return FALSE;
  }
  ++self.headerCalls;
  const auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
  self.status.assign(info->pszStatus, info->cchStatus);
  self.header.assign(info->pszHeader, info->cchHeader);
  self.keepConn = info->fKeepConn;
  return TRUE;
}

// The buffer-size protocol: a buffer too small learns the size needed, terminating zero
// included.
BOOL FixtureEcb::GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  FixtureEcb& self = Of(conn);
  // Recorded before the lookup, so names the server does not have show up too.
  self.variablesAsked.emplace_back(name);
  const auto found = self.serverVariables.find(name);
  if (found == self.serverVariables.end()) {
    return FALSE;
  }
  // A value of "abc" needs 4 bytes.
  const auto needed = static_cast<DWORD>(found->second.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, found->second.c_str(), needed);
  *size = needed;
  return TRUE;
}

} // namespace kvr::test
