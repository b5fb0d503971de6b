// The caps, the fair shares and the suspension of failing routes, on a clock of the test's own.
#include "devices/rnhux/route_guard.h"
#include "wire/device_results.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using std::chrono::milliseconds;
using Clock = RouteGuard::Clock;
using Admission = RouteGuard::Admission;

constexpr IsolationLimits Limits{3, 2, 2, milliseconds(1000), milliseconds(100)};
const Clock::time_point Start = Clock::now();

// One timeout leaves a route failing, short of suspended.
void MakeFailing(RouteGuard& guard, const std::string& route) {
  const Admission call = guard.Admit(route, Limits, Start);
  ASSERT_EQ(call.result, Success);
  guard.Finish(route, Limits, call, HuxTimeout, "no answer", Start);
}

TEST(RouteGuardCaps, ARouteHoldsItsShareAndHealthyRoutesAreNotCappedInAll) {
  RouteGuard guard;
  const Admission first = guard.Admit("a", Limits, Start);
  EXPECT_EQ(first.result, Success);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, Success);
  const auto routeFull = guard.Admit("a", Limits, Start);
  EXPECT_EQ(routeFull.result, HuxRouteBusy);
  EXPECT_NE(routeFull.problem.find("HuxMaxCallsPerRoute"), std::string::npos);
  // Healthy routes share no cap: six calls in flight, more than HuxMaxCallsInFlight.
  for (const char* route : {"b", "b", "c", "c"}) {
    EXPECT_EQ(guard.Admit(route, Limits, Start).result, Success) << route;
  }
  guard.Finish("a", Limits, first, Success, "", Start);
  EXPECT_EQ(guard.Admit("a", Limits, Start).result, Success);
}

TEST(RouteGuardCaps, FailingRoutesShareOneCapAndNeverTakeTheRoomOfHealthyOnes) {
  RouteGuard guard;
  MakeFailing(guard, "slow1");
  MakeFailing(guard, "slow2");
  ASSERT_EQ(guard.Admit("slow1", Limits, Start).result, Success);
  ASSERT_EQ(guard.Admit("slow1", Limits, Start).result, Success);
  ASSERT_EQ(guard.Admit("slow2", Limits, Start).result, Success);
  const auto full = guard.Admit("slow2", Limits, Start);
  EXPECT_EQ(full.result, HuxTooManyCalls);
  EXPECT_NE(full.problem.find("3 calls to failing devices"), std::string::npos) << full.problem;
  EXPECT_NE(full.problem.find("HuxMaxCallsInFlight"), std::string::npos);
  // The failing routes hold the whole cap; a healthy route still gets its full share.
  EXPECT_EQ(guard.Admit("healthy", Limits, Start).result, Success);
  EXPECT_EQ(guard.Admit("healthy", Limits, Start).result, Success);
}

TEST(RouteGuardCaps, ACallInFlightPastTheThresholdMakesItsRouteFailing) {
  RouteGuard guard;
  // Two routes fill their shares while they still look healthy; neither has answered yet.
  for (const char* route : {"hang1", "hang1", "hang2"}) {
    ASSERT_EQ(guard.Admit(route, Limits, Start).result, Success);
  }
  EXPECT_EQ(guard.Status("hang1", Limits, Start + milliseconds(100)).state, RouteState::Ok);
  const Clock::time_point late = Start + milliseconds(101);
  EXPECT_EQ(guard.Status("hang1", Limits, late).state, RouteState::Failing);
  // Their three hanging calls now fill the cap of failing routes.
  EXPECT_EQ(guard.Admit("hang2", Limits, late).result, HuxTooManyCalls);
  EXPECT_EQ(guard.Admit("healthy", Limits, late).result, Success);
}

TEST(RouteGuardSuspension, RepeatedUnreachableCallsSuspendTheRouteUntilAProbeSucceeds) {
  RouteGuard guard;
  const auto fail = [&](ResultCode outcome, Clock::time_point now) {
    const auto admitted = guard.Admit("a", Limits, now);
    ASSERT_EQ(admitted.result, Success);
    guard.Finish("a", Limits, admitted, outcome, "", now);
  };
  // An answer, even an error, shows the device alive and starts the count again.
  fail(HuxTimeout, Start);
  fail(HuxHttpError, Start);
  fail(HuxConnectFailed, Start);
  const auto last = guard.Admit("a", Limits, Start);
  EXPECT_EQ(last.result, Success);
  // The state each call leaves the route in is what the host's metrics show of it.
  EXPECT_EQ(guard.Finish("a", Limits, last, HuxTimeout, "", Start), RouteState::Suspended);

  const auto suspended = guard.Admit("a", Limits, Start + milliseconds(999));
  EXPECT_EQ(suspended.result, HuxRouteSuspended);
  EXPECT_NE(suspended.problem.find("2 timeouts, connection failures or slow answers in a row"),
            std::string::npos)
      << suspended.problem;
  EXPECT_EQ(guard.Status("a", Limits, Start).state, RouteState::Suspended);
  EXPECT_EQ(guard.Admit("b", Limits, Start).result, Success); // other routes go on

  // After the back-off one probe goes out; the others still fail at once while it runs.
  const auto probe = guard.Admit("a", Limits, Start + milliseconds(1000));
  ASSERT_EQ(probe.result, Success);
  EXPECT_TRUE(probe.probe);
  EXPECT_EQ(guard.Admit("a", Limits, Start + milliseconds(1000)).result, HuxRouteSuspended);
  // A failed probe suspends the route again at once.
  guard.Finish("a", Limits, probe, HuxTimeout, "", Start + milliseconds(1050));
  EXPECT_EQ(guard.Admit("a", Limits, Start + milliseconds(2049)).result, HuxRouteSuspended);

  const auto second = guard.Admit("a", Limits, Start + milliseconds(2050));
  ASSERT_TRUE(second.probe);
  EXPECT_EQ(guard.Finish("a", Limits, second, Success, "", Start + milliseconds(2050)),
            RouteState::Ok);
  const auto open = guard.Admit("a", Limits, Start + milliseconds(2050));
  EXPECT_EQ(open.result, Success);
  EXPECT_FALSE(open.probe);
  EXPECT_EQ(guard.Status("a", Limits, Start + milliseconds(2050)).state, RouteState::Ok);
}

TEST(RouteGuardSuspension, SlowAnswersCountLikeTimeoutsButAreDelivered) {
  RouteGuard guard;
  const auto answer = [&](milliseconds took, Clock::time_point at) {
    const auto admitted = guard.Admit("a", Limits, at);
    ASSERT_EQ(admitted.result, Success);
    guard.Finish("a", Limits, admitted, Success, "", at + took);
  };
  answer(milliseconds(101), Start);
  const RouteStatus failing = guard.Status("a", Limits, Start + milliseconds(200));
  EXPECT_EQ(failing.state, RouteState::Failing);
  EXPECT_EQ(failing.lastError, HuxSlowAnswer);
  EXPECT_NE(failing.lastProblem.find("HuxSlowCallMs"), std::string::npos) << failing.lastProblem;
  // An answer in time starts the count again; two slow ones in a row suspend.
  answer(milliseconds(100), Start + milliseconds(200));
  EXPECT_EQ(guard.Status("a", Limits, Start + milliseconds(300)).state, RouteState::Ok);
  answer(milliseconds(150), Start + milliseconds(300));
  answer(milliseconds(150), Start + milliseconds(500));
  EXPECT_EQ(guard.Admit("a", Limits, Start + milliseconds(700)).result, HuxRouteSuspended);
}

TEST(RouteGuardSuspension, CallsEndedByOurOwnFailuresTellNothingOfTheDevice) {
  RouteGuard guard;
  const auto call = [&](ResultCode outcome, Clock::time_point now) {
    const auto admitted = guard.Admit("a", Limits, now);
    EXPECT_EQ(admitted.result, Success);
    guard.Finish("a", Limits, admitted, outcome, "", now);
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

TEST(RouteGuardStatus, CountsCallsAveragesAnswersAndKeepsTheLastError) {
  RouteGuard guard;
  EXPECT_EQ(guard.Status("a", Limits, Start).calls, 0u);
  const auto call = [&](ResultCode outcome, milliseconds took, const char* problem) {
    const auto admitted = guard.Admit("a", Limits, Start);
    guard.Finish("a", Limits, admitted, outcome, problem, Start + took);
  };
  call(Success, milliseconds(10), "");
  EXPECT_EQ(guard.Status("a", Limits, Start).meanLatencyUs, 10000u);
  call(Success, milliseconds(26), "");
  // The newest answer weighs a sixteenth: 10 ms + (26 - 10) / 16 ms.
  EXPECT_EQ(guard.Status("a", Limits, Start).meanLatencyUs, 11000u);
  call(HuxPeerFault, milliseconds(10), "the device answered fault -1");
  guard.NoteRefusal("a", Limits, {HuxRouteBusy, "4 calls in flight", false, Start}, Start);
  const RouteStatus status = guard.Status("a", Limits, Start);
  EXPECT_EQ(status.calls, 3u);
  EXPECT_EQ(status.lastError, HuxRouteBusy);
  EXPECT_EQ(status.lastProblem, "4 calls in flight");
}

} // namespace
} // namespace kvr
