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
};

enum class PostFailure { None, MemoryExhausted, ConnectFailed, Timeout, AnswerTooLarge, Transport };

struct SoapPostReply {
  // None once an answer arrived, whatever its status.
  PostFailure failure = PostFailure::None;
  // What kept the answer from arriving, for a person to read.
  std::string errorText;
  long status = 0;
  std::string body;
};

SoapPostReply PostSoapEnvelope(const SoapPost& post, const std::string& envelope);

} // namespace kvr
