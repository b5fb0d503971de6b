// A wait that the device libraries announce to the host process (interfaces/kvr_host.h): a host
// that runs the call on a thread that serves connections has another thread serve them until
// the wait is over. Under a host without the hooks it does nothing.
#pragma once

namespace kvr {

// Announces a wait on the calling thread while it lives.
class HostWait {
public:
  HostWait();
  ~HostWait();
  HostWait(const HostWait&) = delete;
  HostWait& operator=(const HostWait&) = delete;
};

} // namespace kvr
