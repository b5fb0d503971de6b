/*
 * Talks to the host in two ways: HttpClient sends whole requests through one libcurl handle, and
 * RawSocket sends bytes exactly as given. Each Send sets the handle up anew, lets the callbacks
 * collect head and body into the response, and adds the connections it opened to connects_.
 * Neither throws on a failed transfer or connection: the caller checks result, Connected or
 * closedByHost.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvr::test {

namespace {

// libcurl aborts the transfer unless the callback returns the full count it was given.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, status line included, so a line starting with "HTTP/"
// begins another response.
std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto* head = static_cast<std::string*>(target);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    head->clear(); // an interim "100 Continue" is not the answer
  }
  head->append(line);
  return size * count;
}

struct Upload {
  const std::string* data;
  std::size_t offset = 0;
};

// A 10-byte body read into room for 4 goes out as 4, 4 and 2 bytes; the 0 after that ends the
// upload.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* source) {
  auto* upload = static_cast<Upload*>(source);
  const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
  upload->data->copy(buffer, n, upload->offset);
  upload->offset += n;
  return n;
}

} // namespace

HttpClient::HttpClient() : curl_(curl_easy_init()) {}
HttpClient::~HttpClient() {
  curl_easy_cleanup(curl_);
}

HttpResponse HttpClient::Send(const HttpRequest& request) {
  HttpResponse response;
  // Clears the options of the previous request, such as its user or CA file, but keeps open
  // connections for reuse.
  curl_easy_reset(curl_);
  curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Keeps libcurl from resolving "/../" in the path before sending it.
  curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, request.timeoutSeconds);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &response.head);
  // CURLOPT_CUSTOMREQUEST changes only the method word; without this libcurl would wait for a body
  // that a HEAD answer does not have.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  }
  Upload upload{&request.body};
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
  }
  if (request.chunked) {
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    // An upload would go out as PUT, but the custom request above keeps the caller's method.
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(curl_, CURLOPT_READDATA, &upload);
  } else if (!request.body.empty() || request.method == "POST") {
    // libcurl does not copy these bytes, so request.body must last through the transfer. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  if (!request.user.empty()) {
    curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl_, CURLOPT_USERPWD, request.user.c_str());
  }
  if (!request.caFile.empty()) {
    curl_easy_setopt(curl_, CURLOPT_CAINFO, request.caFile.c_str());
  }
  response.result = curl_easy_perform(curl_);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
  long connects = 0;
  // Counts new connections of this transfer only: a first request adds 1, a second on the kept
  // connection adds 0.
  curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &connects);
  connects_ += connects;
  // libcurl uses the list without copying it, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  return response;
}

RawSocket::RawSocket(unsigned short port, const char* source)
    : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      // Leaves connected_ false, without trying from another address.
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawSocket::~RawSocket() {
  close(fd_);
}

void RawSocket::Send(const std::string& bytes) {
  // With MSG_NOSIGNAL a closed connection gives an error instead of a SIGPIPE that would end the
  // test process.
  send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

RawExchange RawSocket::ReadUntilClosed(std::chrono::milliseconds bound) {
  return ReadUntil({}, bound);
}

RawExchange RawSocket::ReadUntil(const std::string& text, std::chrono::milliseconds bound) {
  RawExchange exchange;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    // Waits at most 50 ms at a time, so the bound is checked even when nothing arrives.
    if (poll(&p, 1, 50) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (n <= 0) {
      exchange.closedByHost = true;
      break;
    }
    exchange.received.append(buffer, static_cast<std::size_t>(n));
    // Searches all that came so far, so a text split over two reads is found. An empty text would
    // match at once, hence the check that lets ReadUntilClosed pass one.
    if (!text.empty() && exchange.received.find(text) != std::string::npos) {
      break;
    }
  }
  return exchange;
}

} // namespace kvr::test
