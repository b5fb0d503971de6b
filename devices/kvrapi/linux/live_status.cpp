// What Linux reports about itself, through the C library and /proc.
#include "devices/kvrapi/live_status.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

namespace kvr {

std::optional<std::string> HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> OperatingSystem() {
  utsname system{};
  if (uname(&system) != 0) {
    return std::nullopt;
  }
  return std::string(system.sysname) + " " + system.release;
}

std::optional<uint64_t> SystemUptimeSeconds() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(now.tv_sec);
}

std::optional<uint32_t> LoadAverageHundredths(int minutes) {
  double loads[3] = {};
  if (getloadavg(loads, 3) != 3) {
    return std::nullopt;
  }
  int slot = minutes == 1 ? 0 : minutes == 5 ? 1 : 2;
  return static_cast<uint32_t>(std::lround(loads[slot] * 100.0));
}

std::optional<uint32_t> CpuCount() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(count);
}

std::optional<MemoryStatus> Memory() {
  FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) {
    return std::nullopt;
  }
  MemoryStatus status;
  bool haveTotal = false;
  bool haveAvailable = false;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) {
      status.totalKiB = kib;
      haveTotal = true;
    } else if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      status.availableKiB = kib;
      haveAvailable = true;
    }
  }
  std::fclose(file);
  if (!haveTotal || !haveAvailable) {
    return std::nullopt;
  }
  return status;
}

} // namespace kvr
