/*
 * Maps a result code to a fixed English message, which the SOAP fault builders put into their
 * envelope.
 */
#include "extension/result_code_text.h"

namespace kvr {

namespace {

// Returns string literals, so nobody frees the pointer. soap_fault.cpp inserts the text unescaped,
// so a new message must be free of XML markup characters.
const char* KnownMessage(ResultCode code) {
  switch (code) {
  case Success:
    return "Success";
  case UnspecificError:
    return "Unspecific error";
  case InvalidHttpMethod:
    return "Invalid HTTP method (POST required)";
  case InvalidSoapMessage:
    return "Invalid SOAP message";
  case InvalidContentType:
    return "Invalid content-type (text/xml required)";
  case MaxSoapMessageLengthReached:
    return "Maximum length of SOAP message reached";
  case OutOfMemory:
    return "Out of memory";
  case ReadBufferTooSmall:
    return "Readbuffer too small";
  case InvalidWriteBuffer:
    return "Invalid writebuffer";
  case OutOfRange:
    return "Out of range";
  case InvalidArgument:
    return "Invalid argument";
  case MaxSubcommandsReached:
    return "Maximum amount of subcommands reached";
  case MaxReadBufferLengthReached:
    return "Maximum length of readbuffer reached";
  case MaxWriteBufferLengthReached:
    return "Maximum length of writebuffer reached";
  case WriteAccessDenied:
    return "Write access denied for this user";
  // A new code needs a case above, or the client reads this text for it.
  default:
    return "Unknown error";
  }
}

} // namespace

// The copy into a std::string can throw std::bad_alloc, which BuildSoapFault catches.
std::string ResultCodeText(ResultCode code) {
  return KnownMessage(code);
}

} // namespace kvr
