#include "devices/rnhux/route_guard.h"

#include "wire/device_results.h"

namespace kvr {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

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

// The weight of the newest answer in the moving mean.
constexpr double LatencyWeight = 1.0 / 16;

} // namespace

bool RouteGuard::Overdue(const RouteData& data, const IsolationLimits& limits,
                         Clock::time_point now) {
  return limits.slowCall.count() > 0 && !data.inFlight.empty() &&
         now - *data.inFlight.begin() > limits.slowCall;
}

RouteState RouteGuard::StateOf(const RouteData& data, const IsolationLimits& limits,
                               Clock::time_point now) {
  if (data.suspended) {
    return RouteState::Suspended;
  }
  return data.failures != 0 || Overdue(data, limits, now) ? RouteState::Failing : RouteState::Ok;
}

uint32_t RouteGuard::FailingInFlight(const IsolationLimits& limits, Clock::time_point now) const {
  uint32_t calls = 0;
  for (const auto& [name, data] : routes_) {
    if (!data.inFlight.empty() && StateOf(data, limits, now) != RouteState::Ok) {
      calls += static_cast<uint32_t>(data.inFlight.size());
    }
  }
  return calls;
}

RouteGuard::Admission RouteGuard::Admit(const std::string& route, const IsolationLimits& limits,
                                        Clock::time_point now) {
  std::lock_guard lock(mutex_);
  RouteData& data = routes_[route];
  bool probe = false;
  if (data.suspended) {
    if (data.probing || now < data.resumeAt) {
      const auto left = duration_cast<milliseconds>(data.resumeAt - now);
      return {HuxRouteSuspended,
              "suspended after " + std::to_string(data.failures) +
                  " timeouts, connection failures or slow answers in a row; calls fail at once " +
                  (data.probing ? std::string("while a probe call runs")
                                : "for " + std::to_string(left.count()) + " ms more") +
                  " (HuxSuspendFailures, HuxSuspendMs)",
              false, now};
    }
    probe = true;
  }
  if (!probe && data.inFlight.size() >= limits.maxCallsPerRoute) {
    return {HuxRouteBusy,
            std::to_string(data.inFlight.size()) +
                " calls to this device are in flight already (HuxMaxCallsPerRoute)",
            false, now};
  }
  // A healthy route is held only to its own share; failing ones share one cap, so that they
  // never take the room of healthy ones.
  if (StateOf(data, limits, now) != RouteState::Ok) {
    if (const uint32_t failing = FailingInFlight(limits, now); failing >= limits.maxCalls) {
      return {HuxTooManyCalls,
              std::to_string(failing) +
                  " calls to failing devices are in flight already (HuxMaxCallsInFlight)",
              false, now};
    }
  }
  data.probing = probe;
  data.inFlight.insert(now);
  return {Success, "", probe, now};
}

RouteState RouteGuard::Finish(const std::string& route, const IsolationLimits& limits,
                              const Admission& admitted, ResultCode outcome,
                              const std::string& problem, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  RouteData& data = routes_[route];
  if (auto call = data.inFlight.find(admitted.started); call != data.inFlight.end()) {
    data.inFlight.erase(call);
  }
  if (admitted.probe) {
    data.probing = false;
  }
  ++data.calls;
  const auto latency = duration_cast<microseconds>(now - admitted.started);
  const bool slow = limits.slowCall.count() > 0 && now - admitted.started > limits.slowCall;
  if (outcome != Success) {
    data.lastError = outcome;
    data.lastProblem = problem;
  } else if (slow) {
    data.lastError = HuxSlowAnswer;
    data.lastProblem = "answered after " + std::to_string(latency.count() / 1000) +
                       " ms, more than " + std::to_string(limits.slowCall.count()) +
                       " ms (HuxSlowCallMs)";
  }
  if (!TellsOfPeer(outcome)) {
    return StateOf(data, limits, now);
  }
  if (!PeerUnreachable(outcome)) {
    data.meanLatencyUs =
        data.meanLatencyUs == 0
            ? static_cast<double>(latency.count())
            : data.meanLatencyUs +
                  LatencyWeight * (static_cast<double>(latency.count()) - data.meanLatencyUs);
  }
  if (!PeerUnreachable(outcome) && !slow) {
    data.failures = 0;
    data.suspended = false;
    return StateOf(data, limits, now);
  }
  ++data.failures;
  if (admitted.probe || data.failures >= limits.failuresToSuspend) {
    data.suspended = true;
    data.resumeAt = now + limits.suspension;
  }
  return StateOf(data, limits, now);
}

RouteState RouteGuard::NoteRefusal(const std::string& route, const IsolationLimits& limits,
                                   const Admission& refused, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  RouteData& data = routes_[route];
  data.lastError = refused.result;
  data.lastProblem = refused.problem;
  return StateOf(data, limits, now);
}

RouteStatus RouteGuard::Status(const std::string& route, const IsolationLimits& limits,
                               Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = routes_.find(route);
  if (found == routes_.end()) {
    return {};
  }
  const RouteData& data = found->second;
  return {StateOf(data, limits, now), data.calls, static_cast<uint32_t>(data.meanLatencyUs),
          data.lastError, data.lastProblem};
}

RouteGuard& ProcessRouteGuard() {
  static RouteGuard guard;
  return guard;
}

} // namespace kvr
