#include "devices/rnhux/remote_request.h"

#include "devices/rnhux/hux_result.h"
#include "devices/rnhux/route_settings.h"
#include "soap/read_write_call.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <cstring>

namespace kvr {
namespace {

// Room for the envelope around the encoded read buffer.
constexpr size_t EnvelopeAllowance = 4096;

ResultCode Check(const RemoteRequest& request) {
  if (request.target == nullptr || (request.readData == nullptr && request.readLength != 0) ||
      (request.writeData == nullptr && request.writeLength != 0)) {
    return HuxInvalidArgument;
  }
  if (request.indexGroup != RemoteSumReadGroup && request.indexGroup != RemoteSumWriteGroup) {
    return HuxUnsupportedIndexGroup;
  }
  return Success;
}

ReadWriteRequest LocalCommandOf(const RemoteRequest& request) {
  ReadWriteRequest command;
  // Six zero bytes: the other device serves the command from its own objects.
  command.netId = {};
  command.nPort = request.target->port;
  command.indexGroup = request.indexGroup == RemoteSumReadGroup ? SumReadGroup : SumWriteGroup;
  command.indexOffset = static_cast<int32_t>(request.indexOffset);
  command.cbRdLen = static_cast<int32_t>(request.readLength);
  command.pwrData.assign(static_cast<const char*>(request.writeData), request.writeLength);
  return command;
}

// A sum write answers one result word per subcommand, exactly the read length; anything
// shorter would leave words that read as success for writes nobody confirmed.
bool AnswerFits(const RemoteRequest& request, size_t answerLength) {
  if (request.indexGroup == RemoteSumWriteGroup) {
    return answerLength == request.readLength;
  }
  return answerLength <= request.readLength;
}

} // namespace

ResultCode ForwardRequest(const RemoteRequest& request) {
  if (request.bytesRead != nullptr) {
    *request.bytesRead = 0;
  }
  if (ResultCode checked = Check(request); checked != Success) {
    return checked;
  }
  std::array<uint8_t, 6> netId{};
  std::copy(std::begin(request.target->netId), std::end(request.target->netId), netId.begin());
  std::optional<std::string> url = FindRoute(netId);
  if (!url) {
    return HuxNoRoute;
  }
  HttpLimits limits = ReadHttpLimits();
  limits.maxAnswerBytes = EnvelopeAllowance + (size_t{request.readLength} + 2) / 3 * 4;
  HttpAnswer http =
      PostSoap(*url, ReadWriteSoapAction(), BuildReadWriteCall(LocalCommandOf(request)), limits);
  if (http.result != Success) {
    return http.result;
  }
  ReadWriteAnswer answer = ParseReadWriteAnswer(http.body);
  if (answer.status != AnswerStatus::Data) {
    return answer.status == AnswerStatus::Fault ? HuxPeerFault : HuxBadAnswer;
  }
  if (!AnswerFits(request, answer.readData.size())) {
    return HuxBadAnswer;
  }
  std::memcpy(request.readData, answer.readData.data(), answer.readData.size());
  if (request.bytesRead != nullptr) {
    *request.bytesRead = static_cast<uint32_t>(answer.readData.size());
  }
  return Success;
}

} // namespace kvr
