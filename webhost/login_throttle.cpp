/*
 * Decides whether a login check may run now, later or not at all, from what is known of its
 * address. Admit hands out a Turn; the caller waits for Turn::Wait, runs the check, reports it
 * through Failed or Succeeded, and the Turn's destructor gives the place back. Checks of users let
 * through skip the timeline and are only counted, while the others queue on the entry's next time.
 * Turns point back to the throttle, so it must outlive them. Public methods that touch the table
 * take the mutex, and the private helpers Prune and the static Succeeded rely on it being held.
 */
#include "webhost/login_throttle.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kvr {

namespace {

// When the table grows this large, the entries of addresses without checks under way whose
// last turn has long passed are dropped: their failures, and the users let through there.
constexpr std::size_t PruneSize = 4096;
// Failures are counted per user for this many users of an address; those of the others share
// one count, which no success clears.
constexpr std::size_t UsersPerAddress = 16;

// Rounds up, so that a client is not told to return too early: 1.2 s becomes 2, and 0 becomes 1.
std::chrono::seconds WholeSeconds(LoginThrottle::Clock::duration wait) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
  return std::max(seconds, std::chrono::seconds(1));
}

} // namespace

// The source loses its throttle pointer, so a place is given back once however often the turn is
// moved.
LoginThrottle::Turn::Turn(Turn&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), address_(std::move(other.address_)),
      user_(std::move(other.user_)), wait_(other.wait_) {}

LoginThrottle::Turn& LoginThrottle::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // The place held so far is returned before its address and user are overwritten, as Release
    // needs both.
    if (throttle_ != nullptr) {
      throttle_->Release(*this);
    }
    throttle_ = std::exchange(other.throttle_, nullptr);
    address_ = std::move(other.address_);
    user_ = std::move(other.user_);
    wait_ = other.wait_;
  }
  return *this;
}

LoginThrottle::Turn::~Turn() {
  if (throttle_ != nullptr) {
    throttle_->Release(*this);
  }
}

std::chrono::milliseconds LoginThrottle::Delay(unsigned failures) const {
  if (failures == 0) {
    return std::chrono::milliseconds(0);
  }
  auto delay = limits_.firstDelay;
  // With a first delay of 500 ms and a ceiling of 3000 ms, failures 1 to 4 give 500, 1000, 2000
  // and 3000 ms. Stopping at the ceiling also keeps a huge failure count from overflowing the
  // delay.
  for (unsigned i = 1; i < failures && delay < limits_.ceiling; ++i) {
    delay *= 2;
  }
  return std::min(delay, limits_.ceiling);
}

LoginThrottle::Verdict LoginThrottle::Admit(const std::string& address, const std::string& user,
                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Runs before the entry is looked up, since pruning could erase it and leave the reference
  // dangling.
  Prune(now);
  Entry& entry = entries_[address];
  Verdict verdict;
  if (entry.trusted.count(user) != 0) {
    unsigned& checks = entry.trustedInFlight[user];
    if (checks >= limits_.inFlight) {
      verdict.retryAfter = std::chrono::seconds(1);
      verdict.reason = "too many login checks at once from this address";
      return verdict;
    }
    ++checks;
    verdict.turn.user_ = user;
  } else {
    // A next time already past gives a slot of now, so idle time is not saved up for a later
    // burst.
    const auto slot = std::max(entry.next, now);
    if (entry.inFlight >= limits_.inFlight) {
      verdict.retryAfter = WholeSeconds(slot - now);
      verdict.reason = "too many login checks at once from this address";
      return verdict;
    }
    if (slot - now > limits_.deadline) {
      verdict.retryAfter = WholeSeconds(slot - now);
      verdict.reason = "login checks from this address wait for its failed logins";
      return verdict;
    }
    ++entry.inFlight;
    // The next check queues behind this one. At time 10 with next at 13 and a delay of 2 s, this
    // check waits 3 s and next becomes 15, so another at time 10 waits 5 s.
    entry.next = slot + Delay(entry.failed);
    verdict.turn.wait_ = slot - now;
  }
  // Set on admission alone: a refused verdict carries an empty turn, whose destructor releases
  // nothing.
  verdict.turn.throttle_ = this;
  verdict.turn.address_ = address;
  return verdict;
}

void LoginThrottle::Release(const Turn& turn) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(turn.address_);
  if (found == entries_.end()) {
    return;
  }
  Entry& entry = found->second;
  if (turn.user_.empty()) {
    --entry.inFlight;
  } else if (const auto checks = entry.trustedInFlight.find(turn.user_);
             checks != entry.trustedInFlight.end() && --checks->second == 0) {
    entry.trustedInFlight.erase(checks);
  }
  // Failures and users let through must outlast the check, so the entry goes only when it holds
  // neither and no other check is under way.
  if (entry.failed == 0 && entry.trusted.empty() && entry.Idle()) {
    entries_.erase(found);
  }
}

void LoginThrottle::Failed(const std::string& address, const std::string& user,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[address];
  // Once 16 users have counts, a failure of a further one is added under the empty name, which
  // bounds the map however many names are tried.
  const bool counted = entry.failures.count(user) != 0 || entry.failures.size() < UsersPerAddress;
  ++entry.failures[counted ? user : std::string()];
  // Stops at the maximum, as wrapping to 0 would lift the delay.
  entry.failed += entry.failed == UINT32_MAX ? 0 : 1;
  entry.trusted.erase(user);
  // Measured from the failure, but never earlier than the turns already handed out.
  entry.next = std::max(entry.next, now + Delay(entry.failed));
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& user) {
  std::lock_guard lock(mutex_);
  Succeeded(entries_[address], user);
}

bool LoginThrottle::PassRemembered(const std::string& address, const std::string& user) {
  std::lock_guard lock(mutex_);
  Prune(Clock::now());
  Entry& entry = entries_[address];
  // Refusing here changes no counts; the caller then goes through Admit.
  if (entry.failed != 0 && entry.trusted.count(user) == 0) {
    return false;
  }
  Succeeded(entry, user);
  return true;
}

void LoginThrottle::Succeeded(Entry& entry, const std::string& user) {
  if (const auto own = entry.failures.find(user); own != entry.failures.end()) {
    // If the user had 3 of 5 failures, 2 remain and still delay the others. The min keeps the
    // unsigned total from going below zero.
    entry.failed -= std::min(entry.failed, own->second);
    entry.failures.erase(own);
  }
  if (entry.failed == 0) {
    // Nothing delays the address any more.
    entry.failures.clear();
    entry.next = {};
  }
  entry.trusted.insert(user);
}

void LoginThrottle::Prune(Clock::time_point now) {
  if (entries_.size() < PruneSize) {
    return;
  }
  // Entries with checks under way must stay, or Release would find no counts to lower.
  std::erase_if(entries_, [&](const auto& item) {
    return item.second.Idle() && now - item.second.next > limits_.ceiling;
  });
}

std::size_t LoginThrottle::Tracked() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace kvr
