#include "webhost/service_notify.h"

#include <systemd/sd-daemon.h>

namespace kvr {

void NotifyServiceReady(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1");
}

} // namespace kvr
