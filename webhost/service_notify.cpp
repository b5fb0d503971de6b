#include "webhost/service_notify.h"

#include <systemd/sd-daemon.h>

#include <time.h>

#include <cinttypes>
#include <cstdint>

namespace kvr {

namespace {

std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

} // namespace

void NotifyServiceReady(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

// Managers from systemd 253 on take a reload as begun only with the time it began; older
// ones ignore the field.
void NotifyServiceReloading() {
  sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%" PRIu64, MonotonicMicroseconds());
}

void NotifyServiceReloaded() {
  sd_notify(0, "READY=1");
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1");
}

} // namespace kvr
