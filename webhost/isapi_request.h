// One request handed to an ISAPI extension: its own control block, and the four server
// callbacks bridged to the connection.
//
// GetServerVariable follows the ISAPI buffer-size protocol. Linux has no SetLastError, so
// a FALSE result leaves the reason in errno: ENOBUFS when the buffer is missing or too small
// (the needed size, terminating zero included, is stored in *size), ENOENT for an unknown
// variable, EINVAL for bad arguments. Other callbacks set EINVAL or EIO on FALSE.
#pragma once

#include "interfaces/isapi.h"
#include "webhost/extension_module.h"
#include "webhost/request_body.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kvr {

// What the control block and the server variables are filled from.
struct RequestInfo {
  std::string remoteAddress;
  unsigned short remotePort = 0;
  std::string localAddress;
  unsigned short localPort = 0;
  std::string url;      // the path, without the query
  std::string query;    // after '?', without it
  std::string pathInfo; // the part of the path after the extension's mapping
  std::string remoteUser;
  bool secure = false;
  std::chrono::milliseconds writeTimeout{30000};
};

struct ResponseOutcome {
  unsigned status = 0;
  unsigned long long bodyBytes = 0;
  bool keepAlive = false;
};

inline constexpr std::size_t ReadAheadLimit = 48 * 1024;

class IsapiRequest {
public:
  IsapiRequest(const ExtensionModule& extension, const RequestParser::value_type& request,
               RequestInfo info, Transport& transport, RequestBody& body);
  IsapiRequest(const IsapiRequest&) = delete;
  IsapiRequest& operator=(const IsapiRequest&) = delete;

  ResponseOutcome Run();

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
  BOOL Write(const void* data, std::size_t size);
  void WriteWithDeadline(const std::vector<boost::asio::const_buffer>& buffers,
                         boost::system::error_code& ec);
  void FillControlBlock();
  void AnswerUnanswered();

  const ExtensionModule& extension_;
  const RequestParser::value_type& request_;
  RequestInfo info_;
  Transport& transport_;
  RequestBody& body_;

  EXTENSION_CONTROL_BLOCK ecb_{};
  std::string method_;
  std::string query_;
  std::string pathInfo_;
  std::string pathTranslated_;
  std::string contentType_;
  std::vector<unsigned char> readAhead_;

  std::string pendingHead_;
  bool headerSent_ = false;
  bool anythingWritten_ = false;
  bool writeFailed_ = false;
  bool headOnly_ = false;
  ResponseOutcome outcome_;
};

} // namespace kvr
