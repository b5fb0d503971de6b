// What every system reports alike; the rest is in the folder of each system.
#include "devices/kvrapi/live_status.h"

#include <chrono>

namespace kvr {

uint64_t UnixTimeSeconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

} // namespace kvr
