#include "extension/http_response.h"

namespace kvr {

namespace {

constexpr std::string_view StatusText = "200 OK";

} // namespace

void SendHttpResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string body,
                      std::string_view contentType) {
  std::string header = std::string("Content-Type: ")
                           .append(contentType)
                           .append("\r\nContent-Length: ")
                           .append(std::to_string(body.size()))
                           .append("\r\n\r\n");
  HSE_SEND_HEADER_EX_INFO info{};
  info.pszStatus = StatusText.data();
  info.pszHeader = header.c_str();
  info.cchStatus = static_cast<DWORD>(StatusText.size());
  info.cchHeader = static_cast<DWORD>(header.size());
  info.fKeepConn = TRUE;
  ecb.ServerSupportFunction(ecb.ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
  DWORD length = static_cast<DWORD>(body.size());
  ecb.WriteClient(ecb.ConnID, body.data(), &length, 0);
}

} // namespace kvr
