/*
 * Runs one HTTP request through an extension and gathers all it writes into an answer held in
 * memory. Run fills the control block and calls the extension, which calls back through the static
 * callbacks; these check their arguments, find the object again through ConnID, and report failure
 * as FALSE with errno set. A head can be sent once, and only before any other output; body bytes
 * are appended after it. Keep-alive starts as the client's wish, and SendHeader, Write and Run can
 * only take it away.
 */
#include "webhost/isapi_request.h"

#include "webhost/answer_head.h"
#include "webhost/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvr {

namespace http = boost::beast::http;

namespace {

// Gives the variable name of a header field: "User-Agent" becomes "HTTP_USER_AGENT". The cast to
// unsigned char is needed because toupper is undefined for negative values.
std::string HeaderVariableName(std::string_view field) {
  std::string name = "HTTP_";
  for (const char c : field) {
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// The colon must follow the name directly, so "Content-Length-X: 1" is no match for
// "Content-Length". The size check comes first because it keeps the index inside the line.
bool StartsWithField(std::string_view line, std::string_view field) {
  return line.size() > field.size() && line[field.size()] == ':' &&
         EqualsNoCase(line.substr(0, field.size()), field);
}

// Whether the head gives the body's length: without it the body ends only with the connection.
bool HasFraming(std::string_view head) {
  std::size_t start = 0;
  while (start < head.size()) {
    const auto end = head.find("\r\n", start);
    const auto line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    if (StartsWithField(line, "Content-Length") || StartsWithField(line, "Transfer-Encoding")) {
      return true;
    }
    // A last line without a line end has been checked by now too; there is nothing after it.
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 2;
  }
  return false;
}

constexpr std::size_t UsualBodySize = 1024;

// Reads up to three leading digits: "404 Not Found" goes 4, 40, 404. A text that gives less than
// 100, such as "20 OK" or "OK", yields 0, which SendHeader takes as invalid.
unsigned StatusCodeOf(std::string_view status) {
  unsigned code = 0;
  for (std::size_t i = 0; i < status.size() && i < 3 && std::isdigit(status[i]) != 0; ++i) {
    code = code * 10 + static_cast<unsigned>(status[i] - '0');
  }
  return code >= 100 && code <= 999 ? code : 0;
}

} // namespace

IsapiRequest::IsapiRequest(const ExtensionModule& extension, const Request& request,
                           const RequestInfo& info, std::string pathInfo, AuditLog* auditLog)
    : extension_(extension), request_(request), info_(info), auditLog_(auditLog),
      pathInfo_(std::move(pathInfo)) {
  // For a HEAD request Write drops the bytes it is given.
  headOnly_ = request_.Method() == http::verb::head;
  answer_.outcome.keepAlive = request_.KeepAlive();
}

// Undoes the conversion made where ConnID is set to this; the two must name the same type, as the
// pointer passes through an untyped handle.
IsapiRequest* IsapiRequest::From(HCONN connection) {
  return static_cast<IsapiRequest*>(connection);
}

// The block points into this object and the request, so both must stay in place and unchanged
// until the extension returns.
void IsapiRequest::FillControlBlock() {
  // The request's text and the host's strings end in NUL bytes; the extension only reads them.
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = 0x00080000;
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = 200;
  ecb_.lpszMethod = const_cast<char*>(request_.MethodText().data());
  ecb_.lpszQueryString = const_cast<char*>(info_.query.c_str());
  ecb_.lpszPathInfo = pathInfo_.data();
  ecb_.lpszPathTranslated = pathTranslated_.data();
  ecb_.lpszContentType = const_cast<char*>(request_[http::field::content_type].data());

  // The whole body is in memory, de-chunked, so its real length is known even when it came
  // chunked; the body limit keeps it far below 4 GiB.
  const std::string& body = request_.Body();
  ecb_.cbTotalBytes = static_cast<DWORD>(body.size());
  // The extension gets this much of the body up front, and Read goes on from the same offset, so
  // no byte is delivered twice. When the body fits within ReadAheadLimit, the first ReadClient
  // call already gives 0 bytes.
  bodyOffset_ = std::min(body.size(), ReadAheadLimit);
  ecb_.cbAvailable = static_cast<DWORD>(bodyOffset_);
  ecb_.lpbData =
      bodyOffset_ == 0 ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(body.data()));

  ecb_.GetServerVariable = &GetServerVariableCallback;
  ecb_.WriteClient = &WriteClientCallback;
  ecb_.ReadClient = &ReadClientCallback;
  ecb_.ServerSupportFunction = &ServerSupportCallback;
}

// May be called once per object, since it moves the answer out.
Answer IsapiRequest::Run() {
  FillControlBlock();
  DWORD status = HSE_STATUS_ERROR;
  try {
    status = extension_.HttpExtensionProc(&ecb_);
  } catch (...) {
    status = HSE_STATUS_ERROR;
  }
  // Also replaces silence after a reported success: an extension that wrote nothing gets the 500
  // answer whatever status it returned.
  if (!anythingWritten_) {
    AnswerUnanswered();
  }
  // Asynchronous completion is not offered, so a pending request is as good as failed.
  if (status == HSE_STATUS_ERROR || status == HSE_STATUS_PENDING) {
    // Output written before the failure is still returned, but it may be incomplete, so the
    // connection must not carry another request.
    answer_.outcome.keepAlive = false;
  }
  return std::move(answer_);
}

void IsapiRequest::AnswerUnanswered() {
  answer_ = MakeAnswer(500, "text/plain", "The request failed.\n", false, headOnly_);
}

BOOL IsapiRequest::SendHeader(const HSE_SEND_HEADER_EX_INFO& info) {
  if (headerSent_ || anythingWritten_) {
    errno = EINVAL;
    return FALSE;
  }
  // A count other than 0 is an upper limit, and an earlier NUL still ends the text; with a count
  // of 0 the text must end in NUL. The header below is measured the same way.
  const std::string_view status =
      info.pszStatus == nullptr
          ? std::string_view("200 OK")
          : std::string_view(info.pszStatus, info.cchStatus != 0
                                                 ? strnlen(info.pszStatus, info.cchStatus)
                                                 : std::strlen(info.pszStatus));
  const std::string_view header =
      info.pszHeader == nullptr
          ? std::string_view()
          : std::string_view(info.pszHeader, info.cchHeader != 0
                                                 ? strnlen(info.pszHeader, info.cchHeader)
                                                 : std::strlen(info.pszHeader));
  // A line break here would end the status line early and turn the rest into header lines.
  if (status.find_first_of("\r\n") != std::string_view::npos || StatusCodeOf(status) == 0) {
    errno = EINVAL;
    return FALSE;
  }
  auto& outcome = answer_.outcome;
  // All three must agree: the client, the extension and the framing. A header without a length
  // closes the connection even if fKeepConn is set, as the client could not tell where the body
  // ends.
  outcome.keepAlive = outcome.keepAlive && info.fKeepConn != FALSE && HasFraming(header);
  outcome.status = StatusCodeOf(status);

  // Room for a usual body too, so that the answer grows once at most.
  std::string& head = answer_.bytes;
  head.reserve(status.size() + header.size() + 64 + UsualBodySize);
  AppendStatusLine(head, status);
  // HTTP/1.1 connections persist unless told otherwise, so only HTTP/1.0 needs keep-alive spelled
  // out.
  if (!outcome.keepAlive) {
    head.append("Connection: close\r\n");
  } else if (request_.Version() == 10) {
    head.append("Connection: keep-alive\r\n");
  }
  head.append(header);
  // The extension may leave off the empty line that ends the head.
  if (header.size() < 2 || header.substr(header.size() - 2) != "\r\n") {
    head.append("\r\n");
  }
  // Tests the whole head rather than the header alone. "A: 1" gets one line end above and the
  // empty line here; "A: 1\r\n\r\n" passes both tests unchanged.
  if (head.size() < 4 || std::string_view(head).substr(head.size() - 4) != "\r\n\r\n") {
    head.append("\r\n");
  }
  headerSent_ = true;
  anythingWritten_ = true;
  return TRUE;
}

void IsapiRequest::Write(const void* data, std::size_t size) {
  if (!headerSent_ && !anythingWritten_) {
    // The extension writes its own status line and head, so the framing is unknown.
    answer_.outcome.keepAlive = false;
    answer_.outcome.status = 200;
  }
  const std::size_t bodySize = headOnly_ ? 0 : size;
  answer_.bytes.append(static_cast<const char*>(data), bodySize);
  answer_.outcome.bodyBytes += bodySize;
  // Set even for an empty write or a HEAD request, so Run does not put the 500 answer in its
  // place, and a later SendHeader is refused.
  anythingWritten_ = true;
}

std::size_t IsapiRequest::Read(void* buffer, std::size_t size) {
  const std::string& body = request_.Body();
  // The subtraction cannot wrap: the offset starts at no more than the body's size and grows by at
  // most what is left. At the end of the body n is 0.
  const std::size_t n = std::min(size, body.size() - bodyOffset_);
  std::memcpy(buffer, body.data() + bodyOffset_, n);
  bodyOffset_ += n;
  return n;
}

// Names are matched with their exact case. No value means the variable is unknown, which the
// callback reports as ENOENT; an empty string is a known variable with nothing in it.
std::optional<std::string> IsapiRequest::ServerVariable(const std::string& name) const {
  if (name == "REQUEST_METHOD")
    return std::string(request_.MethodText());
  if (name == "QUERY_STRING")
    return info_.query;
  if (name == "CONTENT_LENGTH")
    return std::to_string(request_.Body().size());
  if (name == "CONTENT_TYPE")
    return std::string(request_[http::field::content_type]);
  if (name == "REMOTE_ADDR" || name == "REMOTE_HOST")
    return info_.remoteAddress;
  if (name == "REMOTE_PORT")
    return std::to_string(info_.remotePort);
  // Cuts the port off the Host field: "[a:b]:80" has its last colon after the bracket and becomes
  // "[a:b]", while "[a:b]" alone keeps its colon. Without a host name the local address stands in.
  if (name == "SERVER_NAME") {
    std::string host(request_[http::field::host]);
    const auto bracket = host.rfind(']');
    const auto colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      host.resize(colon);
    }
    return host.empty() ? info_.localAddress : host;
  }
  if (name == "SERVER_PORT")
    return std::to_string(info_.localPort);
  if (name == "SERVER_PROTOCOL") {
    return request_.Version() == 10 ? std::string("HTTP/1.0") : std::string("HTTP/1.1");
  }
  if (name == "URL" || name == "SCRIPT_NAME")
    return info_.path;
  if (name == "PATH_INFO")
    return pathInfo_;
  if (name == "HTTPS")
    return std::string(info_.secure ? "on" : "off");
  if (name == "REMOTE_USER" || name == "AUTH_USER")
    return info_.remoteUser;
  if (name == "AUTH_TYPE")
    return std::string(info_.remoteUser.empty() ? "" : "Basic");
  // Only a host that checks logins says what the user may do; without it everything is allowed.
  if (name == "KVR_ROLE") {
    return info_.role ? std::optional<std::string>(RoleName(*info_.role)) : std::nullopt;
  }
  // An empty list falls through to the end and is reported as an unknown variable.
  if (name == "KVR_WRITE_OBJECTS" && !info_.writableObjects.empty()) {
    return info_.writableObjects;
  }
  if (name == "ALL_HTTP") {
    std::string all;
    for (std::size_t i = 0; i < request_.FieldCount(); ++i) {
      const auto field = request_.FieldAt(i);
      all += HeaderVariableName(field.name) + ":" + std::string(field.value) + "\n";
    }
    return all;
  }
  // Converts each field's name and compares, rather than turning the variable back into a field
  // name, since '_' may stand for '-' or itself. The first match wins when a field is repeated.
  if (name.rfind("HTTP_", 0) == 0) {
    for (std::size_t i = 0; i < request_.FieldCount(); ++i) {
      const auto field = request_.FieldAt(i);
      if (HeaderVariableName(field.name) == name) {
        return std::string(field.value);
      }
    }
  }
  return std::nullopt;
}

BOOL WINAPI IsapiRequest::GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer,
                                                    LPDWORD size) {
  if (connection == nullptr || name == nullptr || size == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  const auto value = From(connection)->ServerVariable(name);
  if (!value) {
    errno = ENOENT;
    return FALSE;
  }
  // The size counts the closing NUL: "GET" needs 4. With room for 3, or no buffer, the call fails
  // with ENOBUFS and leaves 4 in size, so the extension can ask again with enough room.
  const auto needed = static_cast<DWORD>(value->size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    errno = ENOBUFS;
    return FALSE;
  }
  std::memcpy(buffer, value->c_str(), needed);
  *size = needed;
  return TRUE;
}

// The bytes are copied into the answer before this returns, so the extension may reuse its buffer
// at once. Null data is accepted only with a count of 0.
BOOL WINAPI IsapiRequest::WriteClientCallback(HCONN connection, LPVOID data, LPDWORD bytes,
                                              DWORD reserved) {
  if (connection == nullptr || bytes == nullptr || (data == nullptr && *bytes != 0) ||
      (reserved != 0 && reserved != HSE_IO_SYNC)) {
    errno = EINVAL;
    return FALSE;
  }
  From(connection)->Write(data, *bytes);
  return TRUE;
}

// On entry size is the buffer's room, on return the bytes copied. The end of the body is TRUE with
// 0 bytes, not a failure.
BOOL WINAPI IsapiRequest::ReadClientCallback(HCONN connection, LPVOID buffer, LPDWORD size) {
  if (connection == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
    errno = EINVAL;
    return FALSE;
  }
  *size = static_cast<DWORD>(From(connection)->Read(buffer, *size));
  return TRUE;
}

// The user and address are the host's own: an extension reports only what it wrote.
BOOL IsapiRequest::RecordWrites(const KVR_AUDIT_WRITES* record) {
  // The order matters: the log and the record are checked for null before they are used. A record
  // the log does not take fails in the same way as a missing log.
  if (auditLog_ == nullptr || !auditLog_->Enabled() || record == nullptr ||
      !auditLog_->Record({info_.remoteUser, info_.remoteAddress}, *record)) {
    errno = EINVAL;
    return FALSE;
  }
  return TRUE;
}

// Serves two requests, the audit record and the response head; others fail with EINVAL. A null
// audit buffer is left to RecordWrites to refuse.
BOOL WINAPI IsapiRequest::ServerSupportCallback(HCONN connection, DWORD request, LPVOID buffer,
                                                LPDWORD, LPDWORD) {
  if (connection != nullptr && request == HSE_REQ_KVR_AUDIT_WRITES) {
    return From(connection)->RecordWrites(static_cast<const KVR_AUDIT_WRITES*>(buffer));
  }
  if (connection == nullptr || request != HSE_REQ_SEND_RESPONSE_HEADER_EX || buffer == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  return From(connection)->SendHeader(*static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer));
}

} // namespace kvr
