// The one writer of the heads the host answers with itself: the routes' answers, the refusals,
// the interim "100 Continue". An extension writes its own fields through the control block; the
// host puts only the status line and the Connection field before them.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The reason phrase that goes with a status ("Not Found").
std::string_view ReasonPhrase(unsigned status);

struct AnswerHead {
  unsigned status = 200;
  std::string_view contentType;
  unsigned long long contentLength = 0;
  // Without it the head says Connection: close.
  bool keepAlive = true;
  // Whole lines, each ending in CRLF.
  std::string_view extraFields;
};

// "HTTP/1.1 ", the status and its reason (as in "404 Not Found"), CRLF.
void AppendStatusLine(std::string& out, std::string_view statusAndReason);
// The status line, Content-Type, Content-Length, the extra fields, Connection: close when the
// connection ends with the answer, and the empty line that ends the head.
void AppendAnswerHead(std::string& out, const AnswerHead& head);
// The head of an interim answer, such as 100 Continue: its status line and the empty line.
std::string InterimHead(unsigned status);

} // namespace kvr
