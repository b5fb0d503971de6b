/*
 * Builds answer heads as text appended to the caller's string, so one buffer can hold a head along
 * with whatever else goes out. The final head and the interim one share a helper that turns a
 * number into a status line, while AppendStatusLine takes number and phrase ready made.
 */
#include "webhost/answer_head.h"

// Before Beast's status header, whose inline printer needs the whole stream type.
#include <ostream>

#include <boost/beast/http/status.hpp>

namespace kvr {

namespace http = boost::beast::http;

std::string_view ReasonPhrase(unsigned status) {
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  // A number Beast does not know still yields a phrase, that of its unknown status.
  return {reason.data(), reason.size()};
}

namespace {

constexpr std::string_view Version = "HTTP/1.1 ";

void AppendStatusLineOf(std::string& out, unsigned status) {
  out.append(Version).append(std::to_string(status)).append(" ").append(ReasonPhrase(status));
  out.append("\r\n");
}

} // namespace

void AppendStatusLine(std::string& out, std::string_view statusAndReason) {
  out.append(Version).append(statusAndReason).append("\r\n");
}

void AppendAnswerHead(std::string& out, const AnswerHead& head) {
  AppendStatusLineOf(out, head.status);
  out.append("Content-Type: ").append(head.contentType).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(head.contentLength)).append("\r\n");
  out.append(head.extraFields);
  if (!head.keepAlive) {
    out.append("Connection: close\r\n");
  }
  out.append("\r\n");
}

std::string InterimHead(unsigned status) {
  std::string head;
  AppendStatusLineOf(head, status);
  head.append("\r\n");
  return head;
}

} // namespace kvr
