// What the running system reports about itself, read afresh for every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvr {

std::optional<std::string> HostName();
// Kernel name and release, "Linux 6.1.0".
std::optional<std::string> OperatingSystem();
std::optional<uint64_t> SystemUptimeSeconds();
// The load averages over 1, 5 and 15 minutes, in hundredths.
std::optional<uint32_t> LoadAverageHundredths(int minutes);
std::optional<uint32_t> CpuCount();
struct MemoryStatus {
  uint64_t totalKiB = 0;
  uint64_t availableKiB = 0;
};
std::optional<MemoryStatus> Memory();
uint64_t UnixTimeSeconds();

} // namespace kvr
