/*
 * Answers repeated logins from memory by comparing keyed digests. Find and Remember both compute
 * the digest first, under the lock of one of the shared hashers, and only then take the cache's
 * mutex, so hashing never holds up the table. The map and the usage list describe the same users
 * and must change together: an entry keeps an iterator to its list node, and the list's back names
 * the next user to evict.
 */
#include "webhost/login_cache.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <stdexcept>

namespace kvr {

namespace {

constexpr std::size_t KeySize = 32;

// Threads are numbered in the order they first come here. With 16 hashers, places 0 and 16 share
// the first one.
std::size_t ThreadPlace() {
  static std::atomic<std::size_t> threads{0};
  thread_local const std::size_t place = threads.fetch_add(1, std::memory_order_relaxed);
  return place;
}

void Add(EVP_MAC_CTX* context, std::string_view text, bool& made) {
  made = made &&
         EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace

LoginCache::LoginCache(const Limits& limits) : limits_(limits) {
  std::array<unsigned char, KeySize> key{};
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  bool made = hmac != nullptr && RAND_bytes(key.data(), static_cast<int>(key.size())) == 1;
  char digestName[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end()};
  // After one failure made stays false and the remaining contexts become null, which
  // EVP_MAC_CTX_free accepts.
  for (Hasher& hasher : hashers_) {
    hasher.context = made ? EVP_MAC_CTX_new(hmac) : nullptr;
    made = hasher.context != nullptr &&
           EVP_MAC_init(hasher.context, key.data(), key.size(), parameters) == 1;
  }
  OPENSSL_cleanse(key.data(), key.size());
  EVP_MAC_free(hmac);
  if (!made) {
    // The destructor does not run for an object whose constructor throws, so the contexts are
    // freed here.
    FreeHashers();
    throw std::runtime_error("cannot key the login cache's HMAC-SHA256 (OpenSSL)");
  }
}

LoginCache::~LoginCache() {
  FreeHashers();
}

void LoginCache::FreeHashers() {
  for (Hasher& hasher : hashers_) {
    EVP_MAC_CTX_free(hasher.context);
    hasher.context = nullptr;
  }
}

LoginCache::Digest LoginCache::DigestOf(std::string_view user, std::string_view password) {
  Hasher& hasher = hashers_[ThreadPlace() % hashers_.size()];
  Digest digest{};
  std::size_t length = 0;
  std::lock_guard lock(hasher.mutex);
  // Without a key the context starts again from the one it was given.
  bool made = EVP_MAC_init(hasher.context, nullptr, 0, nullptr) == 1;
  Add(hasher.context, user, made);
  // The separator keeps user "ab" with password "c" apart from user "a" with password "bc".
  Add(hasher.context, ":", made);
  Add(hasher.context, password, made);
  if (!made || EVP_MAC_final(hasher.context, digest.data(), &length, digest.size()) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("cannot make the login cache's HMAC-SHA256 (OpenSSL)");
  }
  return digest;
}

// Call with mutex_ held. If version 5 was seen, 4 returns false and changes nothing, while 6
// empties the cache and becomes the version seen.
bool LoginCache::Current(uint64_t passwordsVersion) {
  if (passwordsVersion < passwordsVersion_) {
    return false;
  }
  if (passwordsVersion > passwordsVersion_) {
    entries_.clear();
    uses_.clear();
    passwordsVersion_ = passwordsVersion;
  }
  return true;
}

void LoginCache::Drop(std::unordered_map<std::string, Entry>::iterator entry) {
  // The list node goes first, because the iterator to it lives in the map entry erased next.
  uses_.erase(entry->second.use);
  entries_.erase(entry);
}

std::optional<Grant> LoginCache::Find(const std::string& user, std::string_view password,
                                      uint64_t passwordsVersion, Clock::time_point now) {
  if (!Enabled()) {
    return std::nullopt;
  }
  const Digest digest = DigestOf(user, password);
  std::lock_guard lock(mutex_);
  if (!Current(passwordsVersion)) {
    return std::nullopt;
  }
  const auto found = entries_.find(user);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  Entry& entry = found->second;
  // An entry is already stale at the very moment it expires.
  if (now >= entry.expires) {
    Drop(found);
    return std::nullopt;
  }
  // Another password of a remembered user is checked in full and leaves the entry be.
  if (CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) != 0) {
    return std::nullopt;
  }
  // splice moves the node to the front without copying it, so entry.use stays valid.
  uses_.splice(uses_.begin(), uses_, entry.use);
  return entry.grant;
}

void LoginCache::Remember(const std::string& user, std::string_view password, const Grant& grant,
                          uint64_t passwordsVersion, Clock::time_point now) {
  if (!Enabled()) {
    return;
  }
  const Digest digest = DigestOf(user, password);
  std::lock_guard lock(mutex_);
  if (!Current(passwordsVersion)) {
    return;
  }
  if (const auto known = entries_.find(user); known != entries_.end()) {
    // Dropped before the eviction below, so renewing a login in a full cache does not push out
    // another user.
    Drop(known);
  }
  // Enabled() has ensured a limit of at least 1, so the loop ends before the list runs empty.
  while (entries_.size() >= limits_.entries) {
    entries_.erase(uses_.back());
    uses_.pop_back();
  }
  // The node must exist before the entry is made, which stores uses_.begin() as its place.
  uses_.push_front(user);
  entries_.emplace(user, Entry{digest, grant, now + limits_.lifetime, uses_.begin()});
}

std::size_t LoginCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace kvr
