// Tells the service manager what the host is doing (systemd's Type=notify). Without a
// manager (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <string>

namespace kvr {

// The host listens and serves; status is a line for `systemctl status`.
void NotifyServiceReady(const std::string& status);
// A reload (SIGHUP) begins; NotifyServiceReloaded ends it, keeping the status line.
void NotifyServiceReloading();
void NotifyServiceReloaded();
void NotifyServiceStopping();

} // namespace kvr
