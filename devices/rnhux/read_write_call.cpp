#include "devices/rnhux/read_write_call.h"

#include "devices/rnhux/hux_result.h"
#include "devices/rnhux/route_settings.h"
#include "soap/base64.h"
#include "soap/envelope_head.h"

namespace kvr {
namespace {

constexpr std::string_view CallEnd = "</u:ReadWrite>";
constexpr std::string_view DataStart = "<ppRdData";
constexpr std::string_view DataEnd = "</ppRdData>";

void AppendElement(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">").append(text).append("</").append(name).append(">");
}

} // namespace

std::string BuildReadWriteCall(const ReadWriteRequest& request) {
  std::string call(SoapEnvelopeHead);
  call.append("<u:ReadWrite xmlns:u=\"").append(ServiceUrn).append("\">");
  AppendElement(call, "netId", DottedNetId(request.netId));
  AppendElement(call, "nPort", std::to_string(request.nPort));
  AppendElement(call, "indexGroup", std::to_string(request.indexGroup));
  AppendElement(call, "indexOffset", std::to_string(request.indexOffset));
  AppendElement(call, "cbRdLen", std::to_string(request.cbRdLen));
  AppendElement(call, "pwrData", Base64Encode(request.pwrData));
  call.append(CallEnd).append(SoapEnvelopeTail);
  return call;
}

ReadWriteAnswer ParseReadWriteAnswer(std::string_view body) {
  if (body.find("<SOAP-ENV:Fault>") != std::string_view::npos) {
    return {HuxPeerFault, {}};
  }
  size_t start = body.find(DataStart);
  size_t textStart = start == std::string_view::npos ? start : body.find('>', start);
  size_t textEnd = textStart == std::string_view::npos ? textStart : body.find(DataEnd, textStart);
  if (textEnd == std::string_view::npos || body[textStart - 1] == '/') {
    return {HuxBadAnswer, {}};
  }
  std::string text(body.substr(textStart + 1, textEnd - textStart - 1));
  ByteString data = Base64Decode(text);
  // The decoder forgives bad input by giving nothing; only text that is exactly the encoding
  // of what it decoded to is an answer.
  if (Base64Encode(data) != text) {
    return {HuxBadAnswer, {}};
  }
  return {Success, std::move(data)};
}

} // namespace kvr
