// One device as a user runs it: the web host with the extension and the device libraries, on
// a free loopback port, with a registry file of its own. Stopped and reaped on destruction.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kvr {

class DeviceHost {
public:
  // Starts the host on a port of its choosing and waits (bounded) until it reports it listens;
  // Running() tells.
  DeviceHost(const std::string& registryFile, const std::string& logFile);
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  bool Running() const { return pid_ > 0; }
  uint16_t Port() const { return port_; }
  std::string Url() const;
  // Freezes the host, as a device that stopped answering; Resume undoes it.
  void Pause();
  void Resume();
  void Stop();

private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

struct SoapAnswer {
  long status = 0;
  std::string body;
};

// One POST of a ReadWrite envelope, bounded by timeoutMs.
SoapAnswer PostReadWrite(const std::string& url, const std::string& envelope, long timeoutMs);

} // namespace kvr
