// Keeps a dead or slow device from tying up its callers or taking room from other devices.
// Each route holds at most its own share of calls in flight; calls to routes that are failing
// (timeouts, slow answers, no connection) are capped in all as well, so that however many of
// them hang, calls to healthy routes and local commands go on. A route whose calls time out,
// cannot connect or answer slower than its threshold several times in a row is suspended: its
// calls fail at once for a back-off period, then one probe call decides whether it opens again.
// A call beyond a cap or on a suspended route fails at once, with its own code.
#pragma once

#include "base/result_code.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kvr {

struct IsolationLimits {
  // Calls in flight, in the whole process, to routes that are failing.
  uint32_t maxCalls = 8;
  uint32_t maxCallsPerRoute = 4;
  uint32_t failuresToSuspend = 3;
  std::chrono::milliseconds suspension{30000};
  // An answer slower than this counts as a failure; a call in flight longer makes its route
  // failing. 0: no call is slow.
  std::chrono::milliseconds slowCall{0};
};

enum class RouteState : uint8_t { Ok = 0, Failing = 1, Suspended = 2 };

// What a route has done since the process started, for the list of routes.
struct RouteStatus {
  RouteState state = RouteState::Ok;
  uint64_t calls = 0;
  // A moving mean over the recent answers, in microseconds; 0 before the first.
  uint32_t meanLatencyUs = 0;
  // The last failure, Success when none yet, with what went wrong.
  ResultCode lastError = Success;
  std::string lastProblem;
};

class RouteGuard {
public:
  using Clock = std::chrono::steady_clock;

  struct Admission {
    // Success, or HuxTooManyCalls, HuxRouteBusy or HuxRouteSuspended.
    ResultCode result = Success;
    // Why a call was refused, for the log.
    std::string problem;
    bool probe = false;
    Clock::time_point started;
  };

  // An admitted call must be finished with Finish, whatever its outcome.
  Admission Admit(const std::string& route, const IsolationLimits& limits,
                  Clock::time_point now = Clock::now());
  // problem says what went wrong when the outcome is a failure. Says the state the call left
  // the route in.
  RouteState Finish(const std::string& route, const IsolationLimits& limits,
                    const Admission& admitted, ResultCode outcome, const std::string& problem = "",
                    Clock::time_point now = Clock::now());
  // Refused calls are counted in the status without a call going out; says the route's state.
  RouteState NoteRefusal(const std::string& route, const IsolationLimits& limits,
                         const Admission& refused, Clock::time_point now = Clock::now());

  RouteStatus Status(const std::string& route, const IsolationLimits& limits,
                     Clock::time_point now = Clock::now());

private:
  struct RouteData {
    std::multiset<Clock::time_point> inFlight;
    uint32_t failures = 0; // timeouts, connection failures and slow answers in a row
    bool suspended = false;
    bool probing = false;
    Clock::time_point resumeAt;
    uint64_t calls = 0;
    double meanLatencyUs = 0;
    ResultCode lastError = Success;
    std::string lastProblem;
  };

  static bool Overdue(const RouteData& data, const IsolationLimits& limits, Clock::time_point now);
  static RouteState StateOf(const RouteData& data, const IsolationLimits& limits,
                            Clock::time_point now);
  uint32_t FailingInFlight(const IsolationLimits& limits, Clock::time_point now) const;

  std::mutex mutex_;
  std::map<std::string, RouteData> routes_;
};

// The one guard of the process: every port's calls share its caps.
RouteGuard& ProcessRouteGuard();

} // namespace kvr
