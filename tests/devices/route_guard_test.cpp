// The caps and the suspension of failing routes, on a clock of the test's own.
#include "devices/rnhux/route_guard.h"
#include "wire/device_results.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using std::chrono::milliseconds;
using Clock = RouteGuard::Clock;

constexpr IsolationLimits Limits{3, 2, 2, milliseconds(1000)};
const Clock::time_point Start = Clock::now();

TEST(RouteGuardCaps, CallsBeyondACapFailAtOnceUntilOneFinishes) {
  RouteGuard guard;
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, Success);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, Success);
  const auto routeFull = guard.Admit("a", Limits, Start);
  EXPECT_EQ(routeFull.result, HuxRouteBusy);
  EXPECT_NE(routeFull.problem.find("HuxMaxCallsPerRoute"), std::string::npos);
  EXPECT_EQ(guard.Admit("b", Limits, Start).result, Success);
  const auto processFull = guard.Admit("c", Limits, Start);
  EXPECT_EQ(processFull.result, HuxTooManyCalls);
  EXPECT_NE(processFull.problem.find("HuxMaxCallsInFlight"), std::string::npos);

  guard.Finish("a", Limits, false, Success, Start);
  EXPECT_EQ(guard.Admit("c", Limits, Start).result, Success);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, HuxTooManyCalls);
  guard.Finish("b", Limits, false, HuxPeerFault, Start);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, Success);
}

TEST(RouteGuardSuspension, RepeatedUnreachableCallsSuspendTheRouteUntilAProbeSucceeds) {
  RouteGuard guard;
  const auto fail = [&](ResultCode outcome, Clock::time_point now) {
    const auto admitted = guard.Admit("a", Limits, now);
    ASSERT_EQ(admitted.result, Success);
    guard.Finish("a", Limits, admitted.probe, outcome, now);
  };
  // An answer, even an error, shows the device alive and starts the count again.
  fail(HuxTimeout, Start);
  fail(HuxHttpError, Start);
  fail(HuxConnectFailed, Start);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, Success);
  guard.Finish("a", Limits, false, HuxTimeout, Start);

  const auto suspended = guard.Admit("a", Limits, Start + milliseconds(999));
  EXPECT_EQ(suspended.result, HuxRouteSuspended);
  EXPECT_NE(suspended.problem.find("2 timeouts or connection failures in a row"), std::string::npos)
      << suspended.problem;
  EXPECT_EQ(guard.Admit("b", Limits, Start).result, Success); // other routes go on

  // After the back-off one probe goes out; the others still fail at once while it runs.
  const auto probe = guard.Admit("a", Limits, Start + milliseconds(1000));
  ASSERT_EQ(probe.result, Success);
  EXPECT_TRUE(probe.probe);
  EXPECT_EQ(guard.Admit("a", Limits, Start + milliseconds(1000)).result, HuxRouteSuspended);
  // A failed probe suspends the route again at once.
  guard.Finish("a", Limits, true, HuxTimeout, Start + milliseconds(1500));
  EXPECT_EQ(guard.Admit("a", Limits, Start + milliseconds(2499)).result, HuxRouteSuspended);

  const auto second = guard.Admit("a", Limits, Start + milliseconds(2500));
  ASSERT_TRUE(second.probe);
  guard.Finish("a", Limits, true, Success, Start + milliseconds(2500));
  const auto open = guard.Admit("a", Limits, Start + milliseconds(2500));
  EXPECT_EQ(open.result, Success);
  EXPECT_FALSE(open.probe);
}

TEST(RouteGuardSuspension, CallsEndedByOurOwnFailuresTellNothingOfTheDevice) {
  RouteGuard guard;
  const auto call = [&](ResultCode outcome, Clock::time_point now) {
    const auto admitted = guard.Admit("a", Limits, now);
    EXPECT_EQ(admitted.result, Success);
    guard.Finish("a", Limits, admitted.probe, outcome, now);
    return admitted.probe;
  };
  call(HuxTimeout, Start);
  call(HuxOutOfMemory, Start);
  call(HuxTimeout, Start);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, HuxRouteSuspended);

  // A probe that ran out of memory neither opens the route nor holds the next probe back.
  const Clock::time_point later = Start + milliseconds(1000);
  EXPECT_TRUE(call(HuxInternalError, later));
  EXPECT_TRUE(call(Success, later));
  EXPECT_FALSE(call(Success, later));
}

} // namespace
} // namespace kvr
