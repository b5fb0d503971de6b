// Keeps a dead or slow device from tying up its callers. Calls to other devices are capped in
// all and per route, and a route whose calls time out or cannot connect several times in a
// row is suspended: its calls fail at once for a back-off period, then one probe call decides
// whether it opens again. A call beyond a cap or on a suspended route fails at once, with its
// own code, so that local commands never wait behind remote ones.
#pragma once

#include "base/result_code.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kvr {

struct IsolationLimits {
  uint32_t maxCalls = 8;
  uint32_t maxCallsPerRoute = 4;
  uint32_t failuresToSuspend = 3;
  std::chrono::milliseconds suspension{30000};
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
  };

  // An admitted call must be finished with Finish, whatever its outcome.
  Admission Admit(const std::string& route, const IsolationLimits& limits,
                  Clock::time_point now = Clock::now());
  void Finish(const std::string& route, const IsolationLimits& limits, bool probe,
              ResultCode outcome, Clock::time_point now = Clock::now());

private:
  struct RouteState {
    uint32_t inFlight = 0;
    uint32_t failures = 0; // timeouts and connection failures in a row
    bool suspended = false;
    bool probing = false;
    Clock::time_point resumeAt;
  };

  std::mutex mutex_;
  uint32_t inFlight_ = 0;
  std::map<std::string, RouteState> routes_;
};

// The one guard of the process: every port's calls share its caps.
RouteGuard& ProcessRouteGuard();

} // namespace kvr
