#include "extension/http_response.h"

#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace kvr {

namespace {

constexpr std::string_view StatusText = "200 OK";

// The two header lines, built on the stack: the content types are the extension's own short
// constants, so the text always fits, and the answer needs no allocation of its own for them.
class HeaderText {
public:
  HeaderText& Append(std::string_view part) {
    if (part.size() >= text_.size() - size_) {
      throw std::length_error("HTTP header longer than its buffer");
    }
    std::memcpy(text_.data() + size_, part.data(), part.size());
    size_ += part.size();
    text_[size_] = '\0';
    return *this;
  }
  HeaderText& AppendNumber(size_t number) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    return Append({digits.data(), static_cast<size_t>(end - digits.data())});
  }
  const char* c_str() const { return text_.data(); }
  size_t size() const { return size_; }

private:
  std::array<char, 160> text_{};
  size_t size_ = 0;
};

} // namespace

void SendHttpResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string body,
                      std::string_view contentType) {
  HeaderText header;
  header.Append("Content-Type: ")
      .Append(contentType)
      .Append("\r\nContent-Length: ")
      .AppendNumber(body.size())
      .Append("\r\n\r\n");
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
