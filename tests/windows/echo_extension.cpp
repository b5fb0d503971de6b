// An extension that answers with what the host put into the control block and the body it
// read, so the test host can be checked on its own.
#include "interfaces/isapi.h"

#include <string>
#include <vector>

namespace {

// Starts with the bytes already in lpbData and fetches the rest through ReadClient, at most 1000
// at a time. With 50000 in total and 49152 available, one call can bring the last 848.
std::string ReadBody(EXTENSION_CONTROL_BLOCK& ecb) {
  std::string body(reinterpret_cast<const char*>(ecb.lpbData), ecb.cbAvailable);
  std::vector<char> chunk(1000);
  while (body.size() < ecb.cbTotalBytes) {
    // ReadClient overwrites size with the count it delivered, so the capacity is set again each
    // round.
    DWORD size = static_cast<DWORD>(chunk.size());
    // Success with no bytes means the input ended early. Without this check the loop would not
    // end; the short body shows as received below total.
    if (ecb.ReadClient(ecb.ConnID, chunk.data(), &size) == FALSE || size == 0) {
      break;
    }
    body.append(chunk.data(), size);
  }
  return body;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  pVer->dwExtensionVersion = 0x00080000;
  // copy writes no terminator, so the next line adds it.
  std::string("Echo").copy(pVer->lpszExtensionDesc, 4);
  pVer->lpszExtensionDesc[4] = '\0';
  return TRUE;
}

__attribute__((visibility("default"))) DWORD WINAPI
HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
  // The body must be complete before the answer is built, because its size goes into the text and
  // so into Content-Length.
  const std::string body = ReadBody(*pECB);
  const std::string text = std::string("method=") + pECB->lpszMethod +
                           "\npath=" + pECB->lpszPathInfo + "\nquery=" + pECB->lpszQueryString +
                           "\ncontent-type=" + pECB->lpszContentType +
                           "\ntotal=" + std::to_string(pECB->cbTotalBytes) +
                           "\navailable=" + std::to_string(pECB->cbAvailable) +
                           "\nreceived=" + std::to_string(body.size()) + "\nbody=" + body;
  const std::string header =
      "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  // 6 is the length of "200 OK". The struct holds pointers only, so header has to live through the
  // call.
  HSE_SEND_HEADER_EX_INFO info{"200 OK", header.c_str(), 6, static_cast<DWORD>(header.size()),
                               TRUE};
  pECB->ServerSupportFunction(pECB->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr,
                              nullptr);
  DWORD length = static_cast<DWORD>(text.size());
  pECB->WriteClient(pECB->ConnID, const_cast<char*>(text.data()), &length, HSE_IO_SYNC);
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

__attribute__((visibility("default"))) BOOL WINAPI TerminateExtension(DWORD dwFlags) {
  // Declines the advisory unload and agrees to the final one.
  return dwFlags == HSE_TERM_MUST_UNLOAD ? TRUE : FALSE;
}
}
