// The POST through WinHTTP, which Windows ships: no proxy, no redirect, TLS peers verified
// against the system's certificate store.
#include "net/soap_post.h"

#include "base/base64.h"
#include "base/windows/wide_text.h"
#include "net/url_login.h"

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <memory>
#include <vector>

namespace kvr {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

SoapPostReply Failed(PostFailure failure, std::string text) {
  SoapPostReply reply;
  reply.failure = failure;
  reply.errorText = std::move(text);
  return reply;
}

SoapPostReply FailedWithSystemError(const char* step) {
  const DWORD error = GetLastError();
  PostFailure failure = PostFailure::Transport;
  // Wine gives the socket's own error for a step that ran out of time.
  if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) {
    failure = PostFailure::Timeout;
  } else if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
             error == ERROR_WINHTTP_CONNECTION_ERROR) {
    failure = PostFailure::ConnectFailed;
  } else if (error == ERROR_NOT_ENOUGH_MEMORY) {
    failure = PostFailure::MemoryExhausted;
  }
  return Failed(failure, std::string(step) + " failed: WinHTTP error " + std::to_string(error));
}

struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
  bool secure = false;
  // The user and password written into the URL, as they stand there: still percent-encoded.
  std::string user;
  std::string password;
};

// Sent with the first request, as libcurl sends it: WinHTTP sends credentials of its own only
// in answer to a challenge, and a peer need not challenge.
std::wstring BasicAuthorization(const std::string& user, const std::string& password) {
  return L"\r\nAuthorization: Basic " + WideTextFromUtf8(Base64Encode(user + ":" + password));
}

std::optional<UrlParts> SplitUrl(const std::string& url) {
  std::wstring wide = WideTextFromUtf8(url);
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  components.dwUserNameLength = static_cast<DWORD>(-1);
  components.dwPasswordLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), 0, 0, &components) ||
      (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS)) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.host.assign(components.lpszHostName, components.dwHostNameLength);
  parts.port = components.nPort;
  parts.path.assign(components.lpszUrlPath, components.dwUrlPathLength);
  parts.path.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  parts.secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  if (components.lpszUserName != nullptr) {
    parts.user =
        Utf8FromWideText(std::wstring_view(components.lpszUserName, components.dwUserNameLength));
  }
  if (components.lpszPassword != nullptr) {
    parts.password =
        Utf8FromWideText(std::wstring_view(components.lpszPassword, components.dwPasswordLength));
  }
  return parts;
}

// WinHTTP bounds each step, not the whole transfer; the total bound is checked between reads.
int StepTimeout(uint32_t milliseconds) {
  return milliseconds == 0 ? 0 : static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX));
}

// WinHTTP keeps the connections of a session open and reuses them for later requests to the
// same server, so every post of the process shares one session, never closed.
HINTERNET ProcessSession() {
  static HINTERNET const session = WinHttpOpen(L"KVRWebService", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

} // namespace

SoapPostReply PostSoapEnvelope(const SoapPost& post, const std::string& envelope) {
  if (post.caFile) {
    return Failed(PostFailure::Transport,
                  "a CA file is not used on Windows; add the certificate to the system's store");
  }
  const auto url = SplitUrl(post.url);
  if (!url) {
    // The URL itself stays out of the text, for the password it may carry.
    return Failed(PostFailure::Transport, "not an http:// or https:// URL");
  }
  // WinHTTP hands the login over as written; libcurl decodes it, and so does this.
  const std::optional<UrlLogin> urlLogin = DecodeUrlLogin(url->user, url->password);
  if (!urlLogin) {
    return Failed(PostFailure::Transport, std::string(BrokenUrlLoginText));
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(post.totalTimeoutMs);
  HINTERNET session = ProcessSession();
  if (session == nullptr) {
    return FailedWithSystemError("WinHttpOpen");
  }
  const int total = StepTimeout(post.totalTimeoutMs);
  const int connect = post.connectTimeoutMs != 0 ? StepTimeout(post.connectTimeoutMs) : total;
  InternetHandle connection(WinHttpConnect(session, url->host.c_str(), url->port, 0));
  if (!connection) {
    return FailedWithSystemError("WinHttpConnect");
  }
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", url->path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) {
    return FailedWithSystemError("WinHttpOpenRequest");
  }
  WinHttpSetTimeouts(request.get(), connect, connect, total, total);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // WinHTTP waits for the answer's head by a bound of its own, which the step bounds leave alone.
  if (DWORD answerTimeout = static_cast<DWORD>(total); answerTimeout != 0) {
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeout,
                     sizeof answerTimeout);
  }
  std::wstring headers = L"Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: " +
                         WideTextFromUtf8(post.soapAction);
  // Given credentials win over those of the URL.
  if (post.user) {
    headers += BasicAuthorization(*post.user, post.password);
  } else if (!urlLogin->user.empty()) {
    headers += BasicAuthorization(urlLogin->user, urlLogin->password);
  }
  const auto length = static_cast<DWORD>(envelope.size());
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          const_cast<char*>(envelope.data()), length, length, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return FailedWithSystemError("sending the request");
  }
  SoapPostReply reply;
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
  reply.status = static_cast<long>(status);
  std::vector<char> chunk(16384);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
      return FailedWithSystemError("reading the answer");
    }
    if (got == 0) {
      return reply;
    }
    if (post.maxAnswerBytes != 0 && reply.body.size() + got > post.maxAnswerBytes) {
      return Failed(PostFailure::AnswerTooLarge,
                    "the answer is larger than " + std::to_string(post.maxAnswerBytes) + " bytes");
    }
    reply.body.append(chunk.data(), got);
    if (post.totalTimeoutMs != 0 && Clock::now() > deadline) {
      return Failed(PostFailure::Timeout,
                    "no whole answer within " + std::to_string(post.totalTimeoutMs) + " ms");
    }
  }
}

} // namespace kvr
