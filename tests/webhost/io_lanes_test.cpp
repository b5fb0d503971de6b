// When a call hands its lane to a standby thread: when it is blocked, known to keep its CPU
// busy for long, or says it is about to wait; not when it merely runs, where another thread
// would have to share the CPUs with it. How many lanes serve new connections as the CPUs' use
// changes, and that idle lanes sleep.
#include "tests/support/case_name.h"
#include "webhost/io_lanes.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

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

// Lanes sized by a share of the CPUs that the test sets.
struct SizedLanes {
  static constexpr std::size_t Quiet = 2;
  static constexpr std::size_t Contended = 4;
  std::atomic<double> share{0.0};
  std::atomic<int> resizes{0};
  IoLanes lanes{Quiet, Contended,
                IoLanes::Sizing{.contendedLanes = Contended,
                                .othersShare = [this] { return std::optional(share.load()); },
                                .period = std::chrono::milliseconds(5),
                                .resized = [this](std::size_t, double) { ++resizes; }}};

  explicit SizedLanes(double initialShare = 0.0) : share(initialShare) { lanes.Start(); }
  ~SizedLanes() { lanes.Stop(); }

  // Waits for the lanes to serve `serving` lanes; false after a second.
  bool Serve(std::size_t serving) {
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (lanes.Serving() != serving && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lanes.Serving() == serving;
  }

  // How many lanes new connections are spread over.
  std::size_t SpreadOver() {
    std::set<boost::asio::io_context*> lanesSeen;
    for (std::size_t i = 0; i < 2 * Contended; ++i) {
      lanesSeen.insert(&lanes.Next());
    }
    return lanesSeen.size();
  }
};

TEST(LaneSizing, MoreLanesServeWhileOtherWorkTakesTheCpusAndTheFirstOnesOnceItStops) {
  SizedLanes sized;
  EXPECT_EQ(sized.lanes.Serving(), SizedLanes::Quiet);
  EXPECT_EQ(sized.SpreadOver(), SizedLanes::Quiet);
  sized.share = 0.8;
  ASSERT_TRUE(sized.Serve(SizedLanes::Contended));
  EXPECT_EQ(sized.SpreadOver(), SizedLanes::Contended);
  // Between the two marks the lanes stay as they are, either way.
  sized.share = 0.4;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sized.lanes.Serving(), SizedLanes::Contended);
  sized.share = 0.1;
  ASSERT_TRUE(sized.Serve(SizedLanes::Quiet));
  EXPECT_EQ(sized.SpreadOver(), SizedLanes::Quiet);
  sized.share = 0.4;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sized.lanes.Serving(), SizedLanes::Quiet);
  EXPECT_EQ(sized.resizes.load(), 2);
}

TEST(LaneSizing, TheFirstLookIsTakenBeforeAnyConnectionComes) {
  SizedLanes sized(0.8);
  EXPECT_EQ(sized.lanes.Serving(), SizedLanes::Contended);
  EXPECT_EQ(sized.SpreadOver(), SizedLanes::Contended);
}

// CPU time the process used, user and system.
std::chrono::microseconds ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A lane looks for more work for a moment after its work is done while the CPUs are
// contended; an idle one must sleep, in either state.
TEST(LaneSizing, IdleLanesUseNoCpu) {
  SizedLanes sized;
  for (const double share : {0.0, 1.0}) {
    sized.share = share;
    ASSERT_TRUE(sized.Serve(share > 0.5 ? SizedLanes::Contended : SizedLanes::Quiet));
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i) {
      boost::asio::post(sized.lanes.Next(), [&ran] { ++ran; });
    }
    while (ran.load() < 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto before = ProcessCpu();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(ProcessCpu() - before, std::chrono::milliseconds(50)) << "share " << share;
  }
}

// The CPUs that the calling thread may run on.
std::vector<int> OwnCpus() {
  cpu_set_t own;
  CPU_ZERO(&own);
  std::vector<int> cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof own, &own) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &own)) {
        cpus.push_back(cpu);
      }
    }
  }
  return cpus;
}

// The CPUs each of the serving lanes' leaders may run on, in the order Next() gives the lanes;
// read by a handler posted from a handler, so that the lane has looked at the CPUs in between.
std::vector<std::vector<int>> LeadersCpus(IoLanes& lanes) {
  const std::size_t serving = lanes.Serving();
  std::vector<std::promise<std::vector<int>>> cpus(serving);
  for (std::size_t i = 0; i < serving; ++i) {
    auto& lane = lanes.Next();
    boost::asio::post(lane, [&lane, &cpus, i] {
      boost::asio::post(lane, [&cpus, i] { cpus[i].set_value(OwnCpus()); });
    });
  }
  std::vector<std::vector<int>> all;
  for (auto& each : cpus) {
    all.push_back(each.get_future().get());
  }
  return all;
}

// While other work takes the CPUs, each lane's leader is kept to one CPU of the mask, the
// lanes going round them, so that the kernel cannot gather them on a few; once the CPUs are
// the host's again, the leaders may run on all of them.
TEST(LaneCpus, KeptOnePerCpuInTurnWhileContendedFreeOnceQuiet) {
  const std::vector<int> mask = OwnCpus();
  ASSERT_FALSE(mask.empty());
  SizedLanes sized(0.8);
  ASSERT_EQ(sized.lanes.Serving(), SizedLanes::Contended);
  const auto contended = LeadersCpus(sized.lanes);
  for (std::size_t i = 0; i < contended.size(); ++i) {
    EXPECT_EQ(contended[i], std::vector<int>{mask[i % mask.size()]}) << "lane " << i;
  }
  sized.share = 0.1;
  ASSERT_TRUE(sized.Serve(SizedLanes::Quiet));
  for (const auto& cpus : LeadersCpus(sized.lanes)) {
    EXPECT_EQ(cpus, mask);
  }
}

// A host that runs more lanes than it would add while contended (a gateway's) keeps them all,
// and keeps them to their CPUs all the same.
TEST(LaneCpus, MoreQuietLanesThanContendedOnesAreKeptToCpusToo) {
  const std::vector<int> mask = OwnCpus();
  ASSERT_FALSE(mask.empty());
  constexpr std::size_t Lanes = 4;
  IoLanes lanes(Lanes, Lanes,
                IoLanes::Sizing{.contendedLanes = 2,
                                .othersShare = [] { return std::optional(0.8); },
                                .period = std::chrono::milliseconds(5),
                                .resized = nullptr});
  lanes.Start();
  EXPECT_EQ(lanes.Serving(), Lanes);
  const auto cpus = LeadersCpus(lanes);
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    EXPECT_EQ(cpus[i], std::vector<int>{mask[i % mask.size()]}) << "lane " << i;
  }
  lanes.Stop();
}

} // namespace
} // namespace kvr
