// When a call hands its lane to a standby thread: when it is blocked, known to keep its CPU
// busy for long, or says it is about to wait; not when it merely runs, where another thread
// would have to share the CPUs with it.
#include "tests/support/case_name.h"
#include "webhost/io_lanes.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace kvr {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto CallTime = std::chrono::milliseconds(200);

struct LaneCase {
  const char* what;
  bool sleeps; // else it keeps its CPU busy
  bool runsLong;
  bool handedOver;
  bool saysItWaits = false; // the whole call is announced as a wait (KvrHostBeginWait)
  bool inCall = true;       // else a handler that makes no blocking call
  std::size_t threads = 3;  // 1: no standby
};

void PrintTo(const LaneCase& c, std::ostream* out) {
  *out << c.what;
}

class LaneHandOver : public testing::TestWithParam<LaneCase> {};

TEST_P(LaneHandOver, OnlyWhenTheCallIsBlockedKnownToRunLongOrSaysItWaits) {
  const LaneCase& c = GetParam();
  IoLanes lanes(1, c.threads);
  lanes.Start();
  std::atomic<bool> started{false};
  std::atomic<bool> handedOver{false};
  std::atomic<Clock::rep> callEnded{0};
  std::atomic<Clock::rep> otherRan{0};
  boost::asio::post(lanes.First(), [&] {
    std::optional<IoLanes::BlockingCall> call;
    if (c.inCall) {
      call.emplace(c.runsLong);
    }
    if (c.saysItWaits) {
      IoLanes::WaitBegins();
    }
    started = true;
    const auto end = Clock::now() + CallTime;
    if (c.sleeps) {
      std::this_thread::sleep_until(end);
    } else {
      while (Clock::now() < end) {
      }
    }
    if (c.saysItWaits) {
      IoLanes::WaitEnds();
    }
    callEnded = Clock::now().time_since_epoch().count();
    handedOver = call && call->End();
  });
  while (!started) {
    std::this_thread::yield();
  }
  boost::asio::post(lanes.First(), [&] { otherRan = Clock::now().time_since_epoch().count(); });
  while (otherRan.load() == 0 || callEnded.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  lanes.Stop();
  EXPECT_EQ(handedOver.load(), c.handedOver);
  // The lane's other work waits for the call only when the lane stayed with it.
  EXPECT_EQ(otherRan.load() < callEnded.load(), c.handedOver);
}

const LaneCase LaneCases[] = {
    {"a call that sleeps", true, false, true},
    {"a call that runs", false, false, false},
    {"a call known to run long", false, true, true},
    // The watchdog never hands over a call that runs: this one goes at once because it says so.
    {"a call that says it waits", false, false, true, true},
    {"a call that says it waits while no standby can take its lane", false, false, false, true,
     true, 1},
    {"a handler that says it waits outside a blocking call", false, false, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Calls, LaneHandOver, testing::ValuesIn(LaneCases), test::CaseName());

} // namespace
} // namespace kvr
