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

// Sends the bytes in parts with pauses, then reads until the host closes or the bound passes.
struct RawExchange {
  std::string received;
  bool closedByHost = false;
  std::chrono::milliseconds elapsed{0};
};
RawExchange RawSend(unsigned short port, const std::vector<std::string>& parts,
                    std::chrono::milliseconds pause, std::chrono::milliseconds bound,
                    bool closeAfterSending = false);

} // namespace kvr::test
