#include "devices/rnhux/remote_request.h"

#include "devices/host_report.h"
#include "devices/rnhux/route_guard.h"
#include "devices/rnhux/route_settings.h"
#include "soap/read_write_call.h"
#include "wire/device_results.h"
#include "wire/route_list.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <cstring>
#include <mutex>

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

// Empty when the answer fits: a sum write answers one result word per subcommand, exactly
// the read length; anything shorter would leave words that read as success for writes nobody
// confirmed.
std::string AnswerMisfit(const RemoteRequest& request, size_t answerLength) {
  if (request.indexGroup == RemoteSumWriteGroup && answerLength != request.readLength) {
    return "a sum write answered " + std::to_string(answerLength) + " bytes of result words, not " +
           std::to_string(request.readLength);
  }
  if (answerLength > request.readLength) {
    return "the answer holds " + std::to_string(answerLength) + " bytes, more than the " +
           std::to_string(request.readLength) + " asked for";
  }
  return "";
}

struct Forwarded {
  ResultCode result = Success;
  std::string url;
  // What went wrong, or a warning about the route; for the log.
  std::string problem;
};

Forwarded Call(const RemoteRequest& request, const RouteCallSettings& settings) {
  const Route& route = *settings.lookup.route;
  HttpLimits limits = settings.http;
  limits.maxAnswerBytes = EnvelopeAllowance + (size_t{request.readLength} + 2) / 3 * 4;
  // No more calls go to a route at once, so no more of its connections are ever busy.
  limits.maxIdleConnections = settings.isolation.maxCallsPerRoute;
  limits.resendable = request.indexGroup == RemoteSumReadGroup;
  HttpAnswer http =
      PostSoap(route, ReadWriteSoapAction(), BuildReadWriteCall(LocalCommandOf(request)), limits);
  if (http.result != Success) {
    return {http.result, route.url, http.problem};
  }
  ReadWriteAnswer answer = ParseReadWriteAnswer(http.body);
  if (answer.status == AnswerStatus::Fault) {
    return {HuxPeerFault, route.url,
            "the device answered fault " + answer.faultCode + ": " + answer.faultString};
  }
  if (answer.status != AnswerStatus::Data) {
    return {HuxBadAnswer, route.url, "the answer holds no readable ppRdData"};
  }
  if (std::string misfit = AnswerMisfit(request, answer.readData.size()); !misfit.empty()) {
    return {HuxBadAnswer, route.url, misfit};
  }
  std::memcpy(request.readData, answer.readData.data(), answer.readData.size());
  if (request.bytesRead != nullptr) {
    *request.bytesRead = static_cast<uint32_t>(answer.readData.size());
  }
  return {Success, route.url, settings.lookup.problem};
}

// Tells the host the state a change of the guard left the route in. Changes and reports are
// made in one order, or two calls ending at once could leave the host showing the older state.
template <typename Change> void ChangeAndReport(const std::string& route, Change change) {
  static std::mutex reporting;
  std::lock_guard lock(reporting);
  ReportRouteState(route, RouteStateName(static_cast<ListedRouteState>(change())));
}

// An admitted call, finished with its outcome however it ends, and the state it leaves its
// route in reported; the names and limits outlive it.
class GuardedCall {
public:
  GuardedCall(const std::string& route, const std::string& key, const IsolationLimits& limits)
      : route_(route), key_(key), limits_(limits),
        admission_(ProcessRouteGuard().Admit(key_, limits_)) {
    if (admission_.result != Success) {
      ChangeAndReport(route_,
                      [&] { return ProcessRouteGuard().NoteRefusal(key_, limits_, admission_); });
    }
  }
  ~GuardedCall() {
    if (admission_.result == Success) {
      ChangeAndReport(route_, [&] {
        return ProcessRouteGuard().Finish(key_, limits_, admission_, outcome_, problem_);
      });
    }
  }
  GuardedCall(const GuardedCall&) = delete;
  GuardedCall& operator=(const GuardedCall&) = delete;

  const RouteGuard::Admission& Admission() const { return admission_; }
  void SetOutcome(ResultCode outcome, std::string problem) {
    outcome_ = outcome;
    problem_ = std::move(problem);
  }

private:
  const std::string& route_;
  const std::string& key_;
  const IsolationLimits& limits_;
  RouteGuard::Admission admission_;
  ResultCode outcome_ = HuxInternalError;
  std::string problem_;
};

Forwarded Forward(const RemoteRequest& request, const std::string& routeName,
                  const std::array<uint8_t, 6>& netId) {
  const std::shared_ptr<const RouteCallSettings> settings = CurrentRouteSettings(netId);
  const RouteLookup& lookup = settings->lookup;
  if (!lookup.route) {
    return {HuxNoRoute, "", lookup.problem};
  }
  GuardedCall guarded(routeName, settings->guardKey, settings->isolation);
  if (guarded.Admission().result != Success) {
    return {guarded.Admission().result, lookup.route->url, guarded.Admission().problem};
  }
  Forwarded forwarded = Call(request, *settings);
  guarded.SetOutcome(forwarded.result, forwarded.result == Success ? "" : forwarded.problem);
  return forwarded;
}

// One line per route and kind of failure per minute: a dead peer fails every request.
LogThrottle& RouteLogThrottle() {
  static LogThrottle throttle(std::chrono::minutes(1));
  return throttle;
}

void ReportForwarded(const std::string& route, const Forwarded& forwarded) {
  const ResultDescription* meaning = DescribeDeviceResult(forwarded.result);
  const std::string outcome = forwarded.result == Success ? "ok"
                              : meaning != nullptr        ? std::string(meaning->name)
                                                          : "failed";
  CountRoutedCall(route, outcome);
  if (forwarded.problem.empty()) {
    return;
  }
  std::string line = "route " + route;
  if (!forwarded.url.empty()) {
    line += " (" + RedactedUrl(forwarded.url) + ")";
  }
  line += ": " + forwarded.problem;
  if (forwarded.result != Success) {
    line += " [" + HexCode(forwarded.result) + " " + outcome + "]";
  }
  const std::string written = RouteLogThrottle().Pass(route + " " + outcome, line);
  if (!written.empty()) {
    ReportLine(forwarded.result == Success ? LogLevel::Warning : LogLevel::Error, "RnHuxDllCe",
               written);
  }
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
  const std::string routeName = DottedNetId(netId);
  const Forwarded forwarded = Forward(request, routeName, netId);
  ReportForwarded(routeName, forwarded);
  return forwarded.result;
}

} // namespace kvr
