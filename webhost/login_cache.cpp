#include "webhost/login_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kvr {

LoginCache::LoginCache(const Limits& limits) : limits_(limits) {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("cannot draw a key for the login cache from OpenSSL's random source");
  }
}

LoginCache::~LoginCache() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

LoginCache::Digest LoginCache::DigestOf(std::string_view user, std::string_view password) const {
  std::string text;
  text.reserve(user.size() + 1 + password.size());
  text.append(user).append(1, ':').append(password);
  Digest digest{};
  unsigned int length = 0;
  const bool made = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                         reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         digest.data(), &length) != nullptr &&
                    length == digest.size();
  OPENSSL_cleanse(text.data(), text.size());
  if (!made) {
    throw std::runtime_error("cannot make the login cache's HMAC");
  }
  return digest;
}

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
  if (now >= entry.expires) {
    Drop(found);
    return std::nullopt;
  }
  // Another password of a remembered user is checked in full and leaves the entry be.
  if (CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) != 0) {
    return std::nullopt;
  }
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
    Drop(known);
  }
  while (entries_.size() >= limits_.entries) {
    entries_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(user);
  entries_.emplace(user, Entry{digest, grant, now + limits_.lifetime, uses_.begin()});
}

std::size_t LoginCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace kvr
