// One request handed to an ISAPI extension: its own control block over the request held in
// memory, and the four server callbacks. What the extension writes is collected into the
// answer, which the connection sends once the call has returned, so no call waits on a client.
//
// GetServerVariable follows the ISAPI buffer-size protocol. Linux has no SetLastError, so
// a FALSE result leaves the reason in errno: ENOBUFS when the buffer is missing or too small
// (the needed size, terminating zero included, is stored in *size), ENOENT for an unknown
// variable, EINVAL for bad arguments. Other callbacks set EINVAL or EIO on FALSE.
#pragma once

#include "interfaces/isapi.h"
#include "webhost/audit_log.h"
#include "webhost/extension_module.h"
#include "webhost/route.h"

#include <optional>
#include <string>

namespace kvr {

inline constexpr std::size_t ReadAheadLimit = 48 * 1024;

class IsapiRequest {
public:
  // pathInfo is the part of the path after the extension's mapping; auditLog, when given, takes
  // the writes the extension reports.
  IsapiRequest(const ExtensionModule& extension, const Request& request, const RequestInfo& info,
               std::string pathInfo, AuditLog* auditLog = nullptr);
  IsapiRequest(const IsapiRequest&) = delete;
  IsapiRequest& operator=(const IsapiRequest&) = delete;

  Answer Run();

  // Exposed for the tests of the variable lookup.
  std::optional<std::string> ServerVariable(const std::string& name) const;

private:
  static IsapiRequest* From(HCONN connection);
  static BOOL WINAPI GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer,
                                               LPDWORD size);
  static BOOL WINAPI WriteClientCallback(HCONN connection, LPVOID data, LPDWORD bytes,
                                         DWORD reserved);
  static BOOL WINAPI ReadClientCallback(HCONN connection, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI ServerSupportCallback(HCONN connection, DWORD request, LPVOID buffer,
                                           LPDWORD size, LPDWORD dataType);

  BOOL SendHeader(const HSE_SEND_HEADER_EX_INFO& info);
  BOOL RecordWrites(const KVR_AUDIT_WRITES* record);
  void Write(const void* data, std::size_t size);
  std::size_t Read(void* buffer, std::size_t size);
  void FillControlBlock();
  void AnswerUnanswered();

  const ExtensionModule& extension_;
  const Request& request_;
  const RequestInfo& info_;
  AuditLog* auditLog_;

  EXTENSION_CONTROL_BLOCK ecb_{};
  std::string pathInfo_;
  std::string pathTranslated_;
  std::size_t bodyOffset_ = 0; // how far the extension has taken the body

  Answer answer_;
  bool headerSent_ = false;
  bool anythingWritten_ = false;
  bool headOnly_ = false;
};

} // namespace kvr
