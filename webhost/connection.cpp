#include "webhost/connection.h"

#include "soap/service_description.h"
#include "webhost/service_address.h"
#include "webhost/static_files.h"
#include "webhost/text.h"

#include <boost/beast/http/read.hpp>

#include <fstream>

namespace kvr {

namespace http = boost::beast::http;

namespace {

// What is left of a body after the handler may be read and dropped to keep the connection.
constexpr std::size_t DiscardLimit = 64 * 1024;
constexpr std::chrono::milliseconds LingerTime{2000};

struct ExtensionMatch {
  const MappedExtension* mapping = nullptr;
  std::string pathInfo;
};

// A mapping matches its own path and the paths below it, in any letter case, as the
// extension's clients know it from the device's own web server.
ExtensionMatch MatchExtension(const std::vector<MappedExtension>& extensions,
                              std::string_view path) {
  for (const auto& mapping : extensions) {
    const std::string_view prefix = mapping.urlPath;
    if (path.size() >= prefix.size() && EqualsNoCase(path.substr(0, prefix.size()), prefix) &&
        (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      return {&mapping, std::string(path.substr(prefix.size()))};
    }
  }
  return {};
}

} // namespace

Connection::Connection(HostContext& host, std::unique_ptr<Transport> transport, int wakeFd)
    : host_(host), transport_(std::move(transport)), wakeFd_(wakeFd) {
  boost::system::error_code ec;
  auto& socket = transport_->Socket().lowest_layer();
  const auto remote = socket.remote_endpoint(ec);
  const auto local = socket.local_endpoint(ec);
  const auto printable = [](const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      return address.to_v6().to_v4().to_string();
    }
    return address.to_string();
  };
  remoteAddress_ = printable(remote.address());
  remotePort_ = remote.port();
  localAddress_ = printable(local.address());
  localPort_ = local.port();
}

DeadlineSocket::Clock::time_point Connection::FromNow(std::chrono::milliseconds span) const {
  return DeadlineSocket::Clock::now() + span;
}

void Connection::Serve() {
  auto& socket = transport_->Socket();
  socket.SetDeadline(FromNow(host_.config.requestTimeout));
  boost::system::error_code ec;
  transport_->Handshake(ec);
  if (ec) {
    return;
  }
  for (bool first = true;; first = false) {
    if (!WaitForRequest(first)) {
      return;
    }
    RequestParser parser;
    parser.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(host_.config.maxHeaderBytes, UINT32_MAX)));
    parser.body_limit(host_.config.maxBodyBytes);
    if (!ServeRequest(parser)) {
      LingeringClose();
      return;
    }
  }
}

// Waits for the first bytes of the next request; an idle connection waits at most the
// keep-alive time, and no longer than the host runs.
bool Connection::WaitForRequest(bool first) {
  if (buffer_.size() != 0) {
    return true;
  }
  auto& socket = transport_->Socket();
  socket.SetWakeDescriptor(wakeFd_);
  socket.SetDeadline(FromNow(first ? host_.config.requestTimeout : host_.config.keepAliveTimeout));
  boost::system::error_code ec;
  const std::size_t n = transport_->ReadSome(buffer_.prepare(16 * 1024), ec);
  buffer_.commit(n);
  socket.SetWakeDescriptor(-1);
  return !ec && n != 0;
}

bool Connection::ServeRequest(RequestParser& parser) {
  // One deadline for the whole request, head and body, however the bytes arrive.
  transport_->Socket().SetDeadline(FromNow(host_.config.requestTimeout));
  boost::system::error_code ec;
  http::read_header(*transport_, buffer_, parser, ec);
  if (ec == http::error::header_limit) {
    SendSimple(431, "Request Header Fields Too Large", false, false);
    return false;
  }
  if (ec == http::error::body_limit) {
    SendSimple(413, "Payload Too Large", false, false);
    return false;
  }
  if (ec == boost::asio::error::timed_out) {
    SendSimple(408, "Request Timeout", false, false);
    return false;
  }
  if (ec) {
    if (ec != http::error::end_of_stream && ec != boost::asio::error::eof &&
        ec != boost::asio::error::connection_reset) {
      SendSimple(400, "Bad Request", false, false);
    }
    return false;
  }
  const auto& request = parser.get();
  RequestBody body(*transport_, buffer_, parser);

  std::string user;
  ResponseOutcome outcome;
  bool authorized = true;
  if (host_.passwords) {
    const auto credentials = ParseBasicAuthorization(View(request[http::field::authorization]));
    authorized = credentials && host_.passwords->Check(credentials->first, credentials->second);
    if (authorized) {
      user = credentials->first;
    } else {
      const std::string challenge =
          "WWW-Authenticate: Basic realm=\"" + host_.config.realm + "\", charset=\"UTF-8\"\r\n";
      outcome = SendSimple(401, "Unauthorized", request.keep_alive() && !body.Announced(),
                           request.method() == http::verb::head, challenge);
      if (credentials) {
        host_.errorLog.Write("authentication failed for user '" + Printable(credentials->first) +
                             "' from " + remoteAddress_);
      }
    }
  }
  if (authorized) {
    outcome = Dispatch(request, body, user);
  }
  if (outcome.keepAlive && !body.Complete()) {
    outcome.keepAlive = body.Discard(DiscardLimit);
  }
  host_.accessLog.Write({remoteAddress_, user,
                         std::string(request.method_string()) + " " +
                             std::string(request.target()) +
                             (request.version() == 10 ? " HTTP/1.0" : " HTTP/1.1"),
                         outcome.status, outcome.bodyBytes});
  return outcome.keepAlive && !host_.stopRequested.load();
}

ResponseOutcome Connection::Dispatch(const RequestParser::value_type& request, RequestBody& body,
                                     const std::string& user) {
  const std::string_view target = View(request.target());
  const bool headOnly = request.method() == http::verb::head;
  if (target.empty() || target.front() != '/') {
    return SendSimple(400, "Bad Request", false, headOnly);
  }
  const auto question = target.find('?');
  const std::string path(target.substr(0, question));
  const auto match = MatchExtension(host_.extensions, path);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  if (match.mapping != nullptr && AsksForServiceDescription(View(request.method_string()), query)) {
    return ServeServiceDescription(request, path);
  }
  if (match.mapping != nullptr) {
    RequestInfo info;
    info.remoteAddress = remoteAddress_;
    info.remotePort = remotePort_;
    info.localAddress = localAddress_;
    info.localPort = localPort_;
    info.url = path;
    info.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    info.pathInfo = match.pathInfo;
    info.remoteUser = user;
    info.secure = transport_->Secure();
    info.writeTimeout = host_.config.requestTimeout;
    IsapiRequest isapi(*match.mapping->module, request, std::move(info), *transport_, body);
    return isapi.Run();
  }
  const bool keepAlive = request.keep_alive() && !body.Announced();
  if (host_.config.documentRoot.empty()) {
    return SendSimple(404, "Not Found", keepAlive, headOnly);
  }
  if (request.method() != http::verb::get && !headOnly) {
    return SendSimple(405, "Method Not Allowed", keepAlive, false, "Allow: GET, HEAD\r\n");
  }
  auto outcome = ServeStatic(request, path);
  outcome.keepAlive = outcome.keepAlive && keepAlive;
  return outcome;
}

// The address is the one by which the client reached the extension, so that toolkits call
// back where they loaded the description.
ResponseOutcome Connection::ServeServiceDescription(const RequestParser::value_type& request,
                                                    const std::string& path) {
  const auto host = request.find(http::field::host);
  const auto address = ServiceAddress(
      transport_->Secure(), host == request.end() ? std::string_view{} : View(host->value()), path);
  if (!address) {
    return SendSimple(400, "Bad Request", request.keep_alive(), false);
  }
  const std::string body = BuildServiceDescription(*address);
  const std::string message =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n" + (request.keep_alive() ? "" : "Connection: close\r\n") +
      "\r\n" + body;
  transport_->Socket().SetDeadline(FromNow(host_.config.requestTimeout));
  boost::system::error_code ec;
  transport_->WriteAll({boost::asio::buffer(message)}, ec);
  return {200, body.size(), request.keep_alive() && !ec};
}

ResponseOutcome Connection::ServeStatic(const RequestParser::value_type& request,
                                        const std::string& path) {
  const bool headOnly = request.method() == http::verb::head;
  const auto file = ResolveStaticPath(host_.config.documentRoot, path);
  std::ifstream in;
  if (file) {
    in.open(*file, std::ios::binary);
  }
  if (!file || !in) {
    return SendSimple(404, "Not Found", true, headOnly);
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<unsigned long long>(in.tellg());
  in.seekg(0);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + MediaTypeFor(*file) +
                           "\r\nContent-Length: " + std::to_string(size) + "\r\n" +
                           (request.keep_alive() ? "" : "Connection: close\r\n") + "\r\n";
  transport_->Socket().SetDeadline(FromNow(host_.config.requestTimeout));
  boost::system::error_code ec;
  std::vector<char> chunk(64 * 1024);
  std::vector<boost::asio::const_buffer> buffers{boost::asio::buffer(head)};
  unsigned long long sent = 0;
  while (!ec && !headOnly && sent < size) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) {
      break; // the file shrank; the short body makes the client see the error
    }
    buffers.push_back(boost::asio::buffer(chunk.data(), got));
    transport_->WriteAll(buffers, ec);
    buffers.clear();
    sent += got;
  }
  if (!buffers.empty()) {
    transport_->WriteAll(buffers, ec);
  }
  return {200, sent, !ec && sent == (headOnly ? 0 : size)};
}

ResponseOutcome Connection::SendSimple(unsigned status, std::string_view reason, bool keepAlive,
                                       bool headOnly, std::string_view extraHeaders) {
  const std::string body = std::string(reason) + "\n";
  const std::string message =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
      std::string(extraHeaders) + (keepAlive ? "" : "Connection: close\r\n") + "\r\n" +
      (headOnly ? "" : body);
  transport_->Socket().SetDeadline(FromNow(host_.config.requestTimeout));
  boost::system::error_code ec;
  transport_->WriteAll({boost::asio::buffer(message)}, ec);
  return {status, headOnly ? 0 : body.size(), keepAlive && !ec};
}

// Closing with unread request bytes would reset the connection and could destroy the
// answer on its way; end the sending side and drain briefly first.
void Connection::LingeringClose() {
  transport_->ShutdownSend();
  auto& socket = transport_->Socket();
  socket.SetDeadline(FromNow(LingerTime));
  std::array<char, 16 * 1024> scratch;
  boost::system::error_code ec;
  while (!ec) {
    if (socket.read_some(boost::asio::buffer(scratch), ec) == 0) {
      break;
    }
  }
}

} // namespace kvr
