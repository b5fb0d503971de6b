// Failed logins slow down the address they come from: each failure doubles the wait before
// that address's next password check, up to a ceiling; a success clears it. The wait is a
// timer of the connection, so a guessing client holds no worker.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kvr {

class LoginThrottle {
public:
  using Clock = std::chrono::steady_clock;

  LoginThrottle(std::chrono::milliseconds first, std::chrono::milliseconds ceiling)
      : first_(first), ceiling_(ceiling) {}

  // How long a check from this address must wait from now. Tests pass the time.
  Clock::duration Wait(const std::string& address, Clock::time_point now = Clock::now());
  void Failed(const std::string& address, Clock::time_point now = Clock::now());
  void Succeeded(const std::string& address);

private:
  std::chrono::milliseconds Delay(unsigned failures) const;

  struct Entry {
    unsigned failures = 0;
    Clock::time_point next;
  };

  const std::chrono::milliseconds first_;
  const std::chrono::milliseconds ceiling_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

} // namespace kvr
