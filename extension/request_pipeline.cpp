#include "extension/request_pipeline.h"

#include "base/base64.h"
#include "extension/host_caller.h"
#include "extension/information_page.h"
#include "extension/soap_answer.h"
#include "soap/request_reader.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace kvr {

namespace {

// Stores at most the announced total, whatever the server hands over; a read that fails or
// brings nothing ends reading, since a closed connection would otherwise be asked forever.
uint32_t ReceiveBody(EXTENSION_CONTROL_BLOCK& ecb, std::string& body) {
  if (ecb.cbAvailable == 0) {
    return 0;
  }
  const uint32_t total = ecb.cbTotalBytes;
  // The extra zero byte ends the text however many bytes arrive.
  body.assign(size_t{total} + 1, '\0');
  uint32_t received = std::min(ecb.cbAvailable, total);
  std::memcpy(body.data(), ecb.lpbData, received);
  while (received < total) {
    std::array<uint8_t, ReadChunkLength> chunk{};
    DWORD size = ReadChunkLength;
    if (!ecb.ReadClient(ecb.ConnID, chunk.data(), &size) || size == 0) {
      break;
    }
    const uint32_t stored = std::min({size, ReadChunkLength, total - received});
    std::memcpy(body.data() + received, chunk.data(), stored);
    received += stored;
  }
  // The body text is the bytes before the first zero; it keeps the buffer's storage.
  body.resize(std::strlen(body.c_str()));
  return received;
}

// The checks of the HTTP request; returns whether the request has been answered.
bool AnswerHttpRequest(EXTENSION_CONTROL_BLOCK& ecb, std::string& body) {
  if (ecb.cbTotalBytes > MaxSoapMessageLength) {
    SendSoapFault(ecb, MaxSoapMessageLengthReached);
    return true;
  }
  const uint32_t received = ReceiveBody(ecb, body);
  if (body.empty()) {
    SendInformationPage(ecb);
    return true;
  }
  if (received < ecb.cbTotalBytes) {
    SendSoapFault(ecb, MaxSoapMessageLengthReached);
    return true;
  }
  const std::string_view method = ecb.lpszMethod != nullptr ? ecb.lpszMethod : "";
  if (method != "POST") {
    SendSoapFault(ecb, InvalidHttpMethod);
    return true;
  }
  if (ecb.lpszContentType != nullptr &&
      std::string_view(ecb.lpszContentType).find("text/xml") == std::string_view::npos) {
    SendSoapFault(ecb, InvalidContentType);
    return true;
  }
  return false;
}

// Replaces the base64 text in the request by the write buffer.
bool DecodeWriteBuffer(ReadWriteRequest& request) noexcept {
  try {
    request.pwrData = Base64Decode(std::move(request.pwrData));
    return true;
  } catch (...) {
    return false;
  }
}

// From the parsed request to its answer; the command lives until its answer has been sent.
void AnswerSoapCall(EXTENSION_CONTROL_BLOCK& ecb, std::string body, CommandBuilder buildCommand) {
  ReadWriteRequest request;
  AnswerForm form = AnswerForm::Annotated;
  const ResultCode parsed = ParseReadWriteRequest(body, request, form);
  if (IsFailure(parsed)) {
    SendSoapFault(ecb, parsed, form);
    return;
  }
  std::string().swap(body);
  if (!DecodeWriteBuffer(request)) {
    SendSoapFault(ecb, OutOfMemory, form);
    return;
  }
  if (request.pwrData.size() > MaxWriteBufferLength) {
    SendSoapFault(ecb, MaxWriteBufferLengthReached, form);
    return;
  }
  ByteString readBuffer;
  // Only a sum write asks the server about its caller: reads are everyone's.
  const bool sumWrite = request.indexGroup == SumWriteGroup;
  const std::unique_ptr<Command> command = buildCommand(std::move(request));
  HostWriteTrail trail(ecb);
  const CommandCaller caller = sumWrite ? CallerOfSumWrite(ecb, trail) : CommandCaller{};
  const ResultCode routed = command->Route(readBuffer, caller);
  if (IsFailure(routed)) {
    SendSoapFault(ecb, routed, form);
    return;
  }
  SendSoapReadBuffer(ecb, readBuffer, form);
}

void AnswerRequest(EXTENSION_CONTROL_BLOCK& ecb, CommandBuilder buildCommand) {
  std::string body;
  bool answered = true;
  bool failed = false;
  try {
    answered = AnswerHttpRequest(ecb, body);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    SendSoapFault(ecb, UnspecificError);
  } else if (!answered) {
    AnswerSoapCall(ecb, std::move(body), buildCommand);
  }
}

} // namespace

DWORD ProcessRequest(EXTENSION_CONTROL_BLOCK& ecb, CommandBuilder buildCommand) noexcept {
  try {
    AnswerRequest(ecb, buildCommand);
  } catch (...) {
    // Everything the call built is gone by now. If even this answer cannot be sent, the
    // request stays unanswered rather than an exception reaching the server.
    try {
      SendSoapResponse(ecb, "Unhandled Exception");
    } catch (...) {
    }
  }
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

} // namespace kvr
