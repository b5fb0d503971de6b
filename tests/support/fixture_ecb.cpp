#include "tests/support/fixture_ecb.h"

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
  const size_t stored = std::min<size_t>(step.bytes.size(), *size);
  std::memcpy(buffer, step.bytes.data(), stored);
  *size = step.reported.value_or(static_cast<DWORD>(stored));
  return TRUE;
}

BOOL FixtureEcb::WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  FixtureEcb& self = Of(conn);
  self.bodies.emplace_back(static_cast<const char*>(buffer), *bytes);
  self.writeFlags.push_back(reserved);
  if (self.onWrite) {
    self.onWrite();
  }
  return TRUE;
}

BOOL FixtureEcb::ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                       LPDWORD dataType) {
  FixtureEcb& self = Of(conn);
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

// The extension asks for no server variables.
BOOL FixtureEcb::GetServerVariable(HCONN, LPSTR, LPVOID, LPDWORD) {
  return FALSE;
}

} // namespace kvr::test
