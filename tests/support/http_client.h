// A small libcurl client for the host tests, and a raw socket for what curl will not send.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

namespace kvr::test {

struct HttpResponse {
  long status = 0;
  std::string head; // every header line of the final response
  std::string body;
  CURLcode result = CURLE_OK;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;
  bool chunked = false;
  std::string user; // "name:password" for Basic authentication
  std::string caFile;
  long timeoutSeconds = 20;
};

// One handle, so that consecutive requests reuse a kept-alive connection.
class HttpClient {
public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse Send(const HttpRequest& request);
  // Connections opened by this handle so far.
  long Connects() const { return connects_; }

private:
  CURL* curl_;
  long connects_ = 0;
};

// What a raw connection received, and whether the host closed it.
struct RawExchange {
  std::string received;
  bool closedByHost = false;
};

// A plain loopback TCP connection for what curl will not send: it sends what it is given and
// otherwise waits.
class RawSocket {
public:
  // From source, another loopback address (127.0.0.2, ...), when given.
  explicit RawSocket(unsigned short port, const char* source = nullptr);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string& bytes);
  // What the host sends until it closes, or until the bound passes.
  RawExchange ReadUntilClosed(std::chrono::milliseconds bound);
  // The same, but ending as soon as what came holds text.
  RawExchange ReadUntil(const std::string& text, std::chrono::milliseconds bound);

private:
  int fd_;
  bool connected_ = false;
};

} // namespace kvr::test
