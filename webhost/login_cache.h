// Logins that a password check has lately let in, so that a client sending the same credentials
// with every request costs one hash per lifetime, not one per request. An entry holds the user's
// grant and a keyed hash of user and password (HMAC-SHA256 under a key drawn at random for each
// cache and held only in its HMAC contexts), compared in constant time; never the password.
// Entries live for a fixed time from their check, the least recently used go first when the cache
// is full, and all go when the password file's version moves on: a changed password or role
// never rides on an entry made before. Only logins that held are remembered. Safe from any
// thread. Tests pass the time.
#pragma once

#include "webhost/role.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <openssl/types.h>

namespace kvr {

class LoginCache {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t entries;
    // Zero: nothing is remembered.
    Clock::duration lifetime;
  };

  // Throws std::runtime_error when the key cannot be drawn.
  explicit LoginCache(const Limits& limits);
  ~LoginCache();
  LoginCache(const LoginCache&) = delete;
  LoginCache& operator=(const LoginCache&) = delete;

  // The grant of a login remembered under the password file's version passwordsVersion; a newer
  // version drops every entry.
  std::optional<Grant> Find(const std::string& user, std::string_view password,
                            uint64_t passwordsVersion, Clock::time_point now = Clock::now());
  // Remembers a login that a check against version passwordsVersion let in; one checked against
  // an older version than the cache has seen is not remembered.
  void Remember(const std::string& user, std::string_view password, const Grant& grant,
                uint64_t passwordsVersion, Clock::time_point now = Clock::now());

  bool Enabled() const { return limits_.lifetime > Clock::duration::zero() && limits_.entries > 0; }
  std::size_t Size() const;

private:
  using Digest = std::array<unsigned char, 32>;
  // A keyed HMAC context, set up once: made anew for each digest, a context costs more than the
  // digest, and its shared method objects' counts bounce between the lanes' CPUs. Threads take
  // one by their place, so that lanes rarely wait for each other.
  struct alignas(64) Hasher {
    std::mutex mutex;
    EVP_MAC_CTX* context = nullptr;
  };
  static constexpr std::size_t HasherCount = 16;
  struct Entry {
    Digest digest;
    Grant grant;
    Clock::time_point expires;
    std::list<std::string>::iterator use; // its place in uses_
  };

  Digest DigestOf(std::string_view user, std::string_view password);
  void FreeHashers();
  // Drops everything when the password file moved on; false for a version older than the one seen.
  bool Current(uint64_t passwordsVersion);
  void Drop(std::unordered_map<std::string, Entry>::iterator entry);

  const Limits limits_;
  std::array<Hasher, HasherCount> hashers_;
  mutable std::mutex mutex_;
  uint64_t passwordsVersion_ = 0;
  std::unordered_map<std::string, Entry> entries_; // by user
  std::list<std::string> uses_;                    // users, most recently used first
};

} // namespace kvr
