// Boost's assertions, in the builds that keep them (the sanitizer presets and the fuzzers),
// come here. One of Beast's is wrong: parse_chunk_header asserts that at least five bytes are
// buffered when it resumes a last chunk, where one that came in pieces ("0\r\n", then "\r\n")
// leaves three or four (Beast's pull request 2861). The parser goes on correctly past it, as in
// the shipped builds, which have no assertions; so a client cannot stop a debug host with it.
// Every other assertion fails as Boost's own would.
#ifndef NDEBUG

#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed_msg(char const* expression, char const* message, char const* function,
                          char const* file, long line) {
  if (std::strstr(file, "beast/http/impl/basic_parser.ipp") != nullptr &&
      std::strcmp(expression, "n >= 5") == 0) {
    return;
  }
  std::fprintf(stderr, "%s:%ld: %s: Assertion '%s' failed%s%s\n", file, line, function, expression,
               message == nullptr ? "" : ": ", message == nullptr ? "" : message);
  std::abort();
}

void assertion_failed(char const* expression, char const* function, char const* file, long line) {
  assertion_failed_msg(expression, nullptr, function, file, line);
}

} // namespace boost

#endif
