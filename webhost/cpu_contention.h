// How much of the CPUs the host may run on other work takes. The kernel shares a scheduling
// group's CPUs by runnable thread, so a few lanes beside many busy threads of other programs get
// a small share of them; the lanes grow while that is so (see IoLanes).
#pragma once

#include <sched.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvr {

// The CPUs of the process's affinity mask (taskset, systemd's CPUAffinity=), in order; empty
// when the mask cannot be read.
std::vector<int> AffinityCpus();

struct CpuTicks {
  std::uint64_t busy = 0;  // at normal priority or above: user, system, interrupts
  std::uint64_t total = 0; // all of it, idle too
};

// The ticks of the CPUs in the set, from the text of /proc/stat. Time of programs that lowered
// their priority (nice) is left out of busy: in the host's scheduling group they yield to it,
// and in a group of their own more lanes would not win their share.
CpuTicks CpuTicksOf(std::string_view procStat, const cpu_set_t& cpus);

class CpuContention {
public:
  // Over the CPUs of the process's affinity mask at the time.
  CpuContention();

  // Of the time on those CPUs that this process left since the last look (or construction),
  // the share (0 to 1) that other work took: near 1 when it would take whatever the host gives
  // up, whether the host is idle or busy. None while the counters cannot be read, or when the
  // host took nearly all of the time.
  std::optional<double> OthersShare();

private:
  struct Look {
    CpuTicks cpus;
    std::uint64_t own = 0;
  };
  std::optional<Look> Take() const;

  cpu_set_t cpus_;
  std::optional<Look> last_;
};

} // namespace kvr
