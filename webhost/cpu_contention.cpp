#include "webhost/cpu_contention.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace kvr {

namespace {

// "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; guest time is in user.
enum Column { User, Nice, System, Idle, IoWait, Irq, SoftIrq, Steal, Columns };

// Below this share of the CPUs' time left by the host, its share is not told; nor over fewer
// ticks than this (a tick's time goes to whatever ran at the tick).
constexpr double MinLeft = 0.05;
constexpr std::uint64_t MinTicks = 4;

std::uint64_t OwnTicks() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return 0;
  }
  const auto micros = [](const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
  };
  const long hz = sysconf(_SC_CLK_TCK);
  return (micros(usage.ru_utime) + micros(usage.ru_stime)) *
         static_cast<std::uint64_t>(hz > 0 ? hz : 100) / 1'000'000;
}

} // namespace

CpuTicks CpuTicksOf(std::string_view procStat, const cpu_set_t& cpus) {
  CpuTicks ticks;
  while (!procStat.empty()) {
    const auto end = procStat.find('\n');
    std::string_view line = procStat.substr(0, end);
    procStat.remove_prefix(end == std::string_view::npos ? procStat.size() : end + 1);
    // "cpu " is the sum of them all; only "cpuN" lines count.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
      continue;
    }
    int cpu = 0;
    auto [at, error] = std::from_chars(line.data() + 3, line.data() + line.size(), cpu);
    if (error != std::errc() || cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &cpus)) {
      continue;
    }
    std::uint64_t column[Columns] = {};
    const char* const lineEnd = line.data() + line.size();
    for (auto& value : column) {
      while (at < lineEnd && *at == ' ') {
        ++at;
      }
      const auto parsed = std::from_chars(at, lineEnd, value);
      if (parsed.ec != std::errc()) {
        break;
      }
      at = parsed.ptr;
    }
    ticks.busy += column[User] + column[System] + column[Irq] + column[SoftIrq];
    for (const auto value : column) {
      ticks.total += value;
    }
  }
  return ticks;
}

std::vector<int> AffinityCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    return cpus;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) {
      cpus.push_back(cpu);
    }
  }
  return cpus;
}

CpuContention::CpuContention() {
  CPU_ZERO(&cpus_);
  if (sched_getaffinity(0, sizeof cpus_, &cpus_) != 0) {
    CPU_ZERO(&cpus_);
  }
  last_ = Take();
}

std::optional<CpuContention::Look> CpuContention::Take() const {
  std::ifstream file("/proc/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const CpuTicks cpus = CpuTicksOf(text, cpus_);
  if (cpus.total == 0) {
    return std::nullopt;
  }
  return Look{cpus, OwnTicks()};
}

std::optional<double> CpuContention::OthersShare() {
  const auto now = Take();
  const auto before = last_;
  last_ = now;
  if (!now || !before || now->cpus.total < before->cpus.total + MinTicks) {
    return std::nullopt;
  }
  const double busy = static_cast<double>(now->cpus.busy - before->cpus.busy);
  const double own = static_cast<double>(now->own - before->own);
  const double left = static_cast<double>(now->cpus.total - before->cpus.total) - own;
  // Of the time the host left; when it took nearly all of it, there is nothing to say.
  if (left < MinLeft * static_cast<double>(now->cpus.total - before->cpus.total)) {
    return std::nullopt;
  }
  return std::clamp((busy - own) / left, 0.0, 1.0);
}

} // namespace kvr
