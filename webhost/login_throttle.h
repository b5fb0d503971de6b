// Failed logins slow down the address they come from, not each guess: the address's checks take
// turns, spaced by a delay that doubles with each failure up to a ceiling; a check whose turn is
// further off than the deadline, and any beyond a few at once from the address, are refused at
// once. A success clears the failures of its user at that address, and lets that user's checks
// from there pass the delay; the failures of other users there stay, so a valid login of one's
// own does not reopen the guessing of another's. Behind NAT every client shares the delay that
// one guesser earns, until each has logged in once.
//
// A turn is the place a check holds while it waits and runs; the wait is a timer of the
// connection, so a waiting check holds no worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kvr {

class LoginThrottle {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds firstDelay;
    std::chrono::milliseconds ceiling;
    // The longest a check may wait for its turn.
    std::chrono::milliseconds deadline;
    // Checks at once from one address (and, past the delay, of one user let through there).
    unsigned inFlight;
  };

  explicit LoginThrottle(const Limits& limits) : limits_(limits) {}

  // A check's place; it gives the place back when it goes.
  class Turn {
  public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    ~Turn();
    // How long the check waits before it runs.
    Clock::duration Wait() const { return wait_; }
    explicit operator bool() const { return throttle_ != nullptr; }

  private:
    friend class LoginThrottle;
    LoginThrottle* throttle_ = nullptr;
    std::string address_;
    std::string user_; // set: one of the users let through past the delay
    Clock::duration wait_{};
  };

  // A turn, or, refused, how long until the address may try again.
  struct Verdict {
    Turn turn;
    std::chrono::seconds retryAfter{0};
    const char* reason = nullptr; // why it was refused
  };

  // Tests pass the time.
  Verdict Admit(const std::string& address, const std::string& user,
                Clock::time_point now = Clock::now());
  void Failed(const std::string& address, const std::string& user,
              Clock::time_point now = Clock::now());
  void Succeeded(const std::string& address, const std::string& user);
  // A login known to hold without a check (login_cache.h) passes where a check of it would not
  // wait: its user was let through at the address, or the address has no failures; it counts as
  // a success there. Elsewhere it takes its turn as a check, so that the answers to a guesser's
  // address come no sooner for a right password than for a wrong one.
  bool PassRemembered(const std::string& address, const std::string& user);

  std::chrono::milliseconds Deadline() const { return limits_.deadline; }
  // Addresses with failures, users let through or checks under way, for the tests.
  std::size_t Tracked() const;

private:
  struct Entry {
    std::map<std::string, unsigned> failures; // by user; the many beyond a few under ""
    unsigned failed = 0;                      // of all users
    Clock::time_point next;                   // the next turn on the address's timeline
    unsigned inFlight = 0;                    // checks on the timeline
    std::set<std::string> trusted;            // users let through past the delay
    std::map<std::string, unsigned> trustedInFlight;
    bool Idle() const { return inFlight == 0 && trustedInFlight.empty(); }
  };

  std::chrono::milliseconds Delay(unsigned failures) const;
  static void Succeeded(Entry& entry, const std::string& user);
  void Release(const Turn& turn);
  void Prune(Clock::time_point now);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

} // namespace kvr
