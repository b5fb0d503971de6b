#include "devices/rnhux/route_guard.h"

#include "wire/device_results.h"

namespace kvr {
namespace {

// Only a device that cannot be reached or does not answer suspends its route; one that answers
// with an error is alive.
bool PeerUnreachable(ResultCode outcome) {
  return outcome == HuxTimeout || outcome == HuxConnectFailed;
}

// Running out of memory or an internal error of our own says nothing of the device, so a call
// that ended so, a probe too, leaves the route as it was.
bool TellsOfPeer(ResultCode outcome) {
  return outcome != HuxOutOfMemory && outcome != HuxInternalError;
}

} // namespace

RouteGuard::Admission RouteGuard::Admit(const std::string& route, const IsolationLimits& limits,
                                        Clock::time_point now) {
  std::lock_guard lock(mutex_);
  RouteState& state = routes_[route];
  bool probe = false;
  if (state.suspended) {
    if (state.probing || now < state.resumeAt) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.resumeAt - now);
      return {HuxRouteSuspended,
              "suspended after " + std::to_string(state.failures) +
                  " timeouts or connection failures in a row; calls fail at once " +
                  (state.probing ? std::string("while a probe call runs")
                                 : "for " + std::to_string(left.count()) + " ms more") +
                  " (HuxSuspendFailures, HuxSuspendMs)",
              false};
    }
    probe = true;
  }
  if (!probe && state.inFlight >= limits.maxCallsPerRoute) {
    return {HuxRouteBusy,
            std::to_string(state.inFlight) +
                " calls to this device are in flight already (HuxMaxCallsPerRoute)",
            false};
  }
  if (inFlight_ >= limits.maxCalls) {
    return {HuxTooManyCalls,
            std::to_string(inFlight_) +
                " calls to other devices are in flight already (HuxMaxCallsInFlight)",
            false};
  }
  state.probing = probe;
  ++state.inFlight;
  ++inFlight_;
  return {Success, "", probe};
}

void RouteGuard::Finish(const std::string& route, const IsolationLimits& limits, bool probe,
                        ResultCode outcome, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  RouteState& state = routes_[route];
  --state.inFlight;
  --inFlight_;
  if (probe) {
    state.probing = false;
  }
  if (!TellsOfPeer(outcome)) {
    return;
  }
  if (!PeerUnreachable(outcome)) {
    state.failures = 0;
    state.suspended = false;
    return;
  }
  ++state.failures;
  if (probe || state.failures >= limits.failuresToSuspend) {
    state.suspended = true;
    state.resumeAt = now + limits.suspension;
  }
}

RouteGuard& ProcessRouteGuard() {
  static RouteGuard guard;
  return guard;
}

} // namespace kvr
