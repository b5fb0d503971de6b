// The CPUs' use read from /proc/stat: only the CPUs the host may run on, and only time of work
// at normal priority counts as taken.
#include "tests/support/case_name.h"
#include "webhost/cpu_contention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>

namespace kvr {
namespace {

// Two CPUs and the sum line, as the kernel writes them.
constexpr std::string_view ProcStat = "cpu  1110 2220 330 4440 55 6 7 8 9 10\n"
                                      "cpu0 100 200 30 400 5 1 2 3 0 0\n"
                                      "cpu1 1000 2000 300 4000 50 5 5 5 9 10\n"
                                      "cpu12 7 0 0 3 0 0 0 0 0 0\n"
                                      "intr 123456 1 2 3\n"
                                      "ctxt 99999\n"
                                      "procs_running 3\n";

struct TicksCase {
  const char* what;
  std::initializer_list<int> cpus;
  std::uint64_t busy;
  std::uint64_t total;
};

void PrintTo(const TicksCase& c, std::ostream* out) {
  *out << c.what;
}

class CpuTicks : public testing::TestWithParam<TicksCase> {};

TEST_P(CpuTicks, CountTheMasksCpusAndLeaveNiceTimeOutOfBusy) {
  const TicksCase& c = GetParam();
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : c.cpus) {
    CPU_SET(cpu, &set);
  }
  const auto ticks = CpuTicksOf(ProcStat, set);
  EXPECT_EQ(ticks.busy, c.busy);
  EXPECT_EQ(ticks.total, c.total);
}

const TicksCase TicksCases[] = {
    // user + system + irq + softirq; total: every column up to steal (guest is in user).
    {"first cpu", {0}, 100 + 30 + 1 + 2, 100 + 200 + 30 + 400 + 5 + 1 + 2 + 3},
    {"second cpu", {1}, 1000 + 300 + 5 + 5, 1000 + 2000 + 300 + 4000 + 50 + 5 + 5 + 5},
    {"both", {0, 1}, 133 + 1310, 741 + 7365},
    {"a two-digit cpu, not cpu1's line", {12}, 7, 10},
    {"a cpu the text has not", {5}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Stat, CpuTicks, testing::ValuesIn(TicksCases), test::CaseName());

TEST(CpuContention, ReadsTheMachinesCountersAsAShareOfItsCpus) {
  CpuContention contention;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto share = contention.OthersShare();
  ASSERT_TRUE(share.has_value());
  EXPECT_GE(*share, 0.0);
  EXPECT_LE(*share, 1.0);
}

} // namespace
} // namespace kvr
