#include "soap/read_write_call.h"

#include "base/base64.h"
#include "soap/envelope_head.h"

#include <charconv>

namespace kvr {
namespace {

void AppendElement(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">").append(text).append("</").append(name).append(">");
}

ReadWriteAnswer FaultAnswer(std::string_view body) {
  ReadWriteAnswer answer;
  answer.status = AnswerStatus::Fault;
  answer.faultCode = AnswerElementText(body, "faultcode").value_or("");
  answer.faultString = AnswerElementText(body, "faultstring").value_or("");
  return answer;
}

} // namespace

std::string DottedNetId(const std::array<uint8_t, 6>& netId) {
  std::string text;
  for (size_t i = 0; i < netId.size(); ++i) {
    text.append(i == 0 ? "" : ".").append(std::to_string(netId[i]));
  }
  return text;
}

std::optional<std::array<uint8_t, 6>> ParseDottedNetId(std::string_view text) {
  std::array<uint8_t, 6> netId{};
  std::string_view rest = text;
  for (size_t i = 0; i < netId.size(); ++i) {
    const size_t dot = rest.find('.');
    const bool last = i + 1 == netId.size();
    const std::string_view part = rest.substr(0, dot);
    uint8_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc{} || end != part.data() + part.size() ||
        (dot == std::string_view::npos) != last) {
      return std::nullopt;
    }
    netId[i] = value;
    rest = last ? rest : rest.substr(dot + 1);
  }
  return netId;
}

std::string ReadWriteSoapAction() {
  return std::string("\"").append(ServiceUrn).append("#").append(OperationName).append("\"");
}

std::string BuildReadWriteCall(const ReadWriteRequest& request) {
  std::string call(SoapEnvelopeHead);
  call.append(CallElementStart).append(" xmlns:u=\"").append(ServiceUrn).append("\">");
  AppendElement(call, "netId", DottedNetId(request.netId));
  AppendElement(call, "nPort", std::to_string(request.nPort));
  AppendElement(call, "indexGroup", std::to_string(request.indexGroup));
  AppendElement(call, "indexOffset", std::to_string(request.indexOffset));
  AppendElement(call, "cbRdLen", std::to_string(request.cbRdLen));
  AppendElement(call, "pwrData", Base64Encode(request.pwrData));
  call.append("</u:").append(OperationName).append(">").append(SoapEnvelopeTail);
  return call;
}

std::optional<std::string_view> AnswerElementText(std::string_view body, std::string_view name) {
  const std::string start = std::string("<").append(name);
  for (size_t at = body.find(start); at != std::string_view::npos; at = body.find(start, at + 1)) {
    const size_t after = at + start.size();
    if (after < body.size() && (body[after] == '>' || body[after] == ' ')) {
      const size_t textStart = body.find('>', after);
      const size_t textEnd = textStart == std::string_view::npos
                                 ? textStart
                                 : body.find("</" + std::string(name) + ">", textStart);
      if (textEnd == std::string_view::npos || body[textStart - 1] == '/') {
        return std::nullopt;
      }
      return body.substr(textStart + 1, textEnd - textStart - 1);
    }
  }
  return std::nullopt;
}

ReadWriteAnswer ParseReadWriteAnswer(std::string_view body) {
  if (body.find("<SOAP-ENV:Fault>") != std::string_view::npos) {
    return FaultAnswer(body);
  }
  const std::optional<std::string_view> text = AnswerElementText(body, "ppRdData");
  if (!text) {
    return {AnswerStatus::Unreadable, {}, {}, {}};
  }
  ByteString data = Base64Decode(std::string(*text));
  // The decoder forgives bad input by giving nothing; only text that is exactly the encoding
  // of what it decoded to is an answer.
  if (Base64Encode(data) != *text) {
    return {AnswerStatus::Unreadable, {}, {}, {}};
  }
  return {AnswerStatus::Data, std::move(data), {}, {}};
}

} // namespace kvr
