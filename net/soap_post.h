// One POST of a SOAP envelope over HTTP or HTTPS through libcurl, as the remote-access library
// and the client send theirs: never through a proxy or a redirect, TLS peers always verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvr {

struct SoapPost {
  std::string url;
  // The value of the SOAPAction header, quotes included.
  std::string soapAction;
  // 0 leaves libcurl's own limit, or none.
  uint32_t connectTimeoutMs = 0;
  uint32_t totalTimeoutMs = 0;
  // An answer body beyond this ends the transfer; 0 takes any size.
  size_t maxAnswerBytes = 0;
  // Verified against the system's store unless a file is given.
  std::optional<std::string> caFile;
  // Basic authentication when a user is given.
  std::optional<std::string> user;
  std::string password;
  // Connections kept open for later posts to the same peer: at most this many idle ones, each
  // closed after idleConnectionMs without use. 0 closes each connection after its post.
  size_t maxIdleConnections = 0;
  uint32_t idleConnectionMs = 0;
  // A kept connection may turn out closed by the peer only when the request goes out on it; the
  // post is then sent again on a new connection, but only when no byte of its body had gone out
  // or when it may be sent twice (a read).
  bool resendable = false;
};

enum class PostFailure { None, MemoryExhausted, ConnectFailed, Timeout, AnswerTooLarge, Transport };

struct SoapPostReply {
  // None once an answer arrived, whatever its status.
  PostFailure failure = PostFailure::None;
  // What kept the answer from arriving, for a person to read.
  std::string errorText;
  long status = 0;
  std::string body;
  // TCP connections this post opened: 0 when it went out on a kept one.
  long newConnections = 0;
};

SoapPostReply PostSoapEnvelope(const SoapPost& post, const std::string& envelope);

// A GET of post.url with the same safeguards, timeouts and login, on a connection of its own,
// for a host's own pages (GET /whoami); the SOAP fields are not used. Only the client, which
// is not built for Windows, asks for one.
SoapPostReply GetPage(const SoapPost& post);

} // namespace kvr
