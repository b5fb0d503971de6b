// libcurl handles kept between posts, with the one connection each holds open. A handle is
// taken for one post and given back after it; the next post to the same origin finds its
// connection still open, so a route costs one TCP connect (and one TLS handshake) per handle
// rather than per call. TLS sessions are shared by all handles, so a new connection to an https
// peer resumes a session instead of a full handshake.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace kvr {

struct KeptConnections {
  // Idle handles kept for one origin; 0 keeps none.
  size_t maxIdle = 0;
  // A handle idle this long is closed, its connection with it.
  std::chrono::milliseconds idleFor{0};
};

// Handles of the whole process; every function is safe to call from any thread.
class CurlHandlePool {
public:
  // Beyond this many idle handles in all, the longest idle is closed first.
  static constexpr size_t MaxIdleInAll = 1024;

  struct Taken {
    // Null when memory runs out.
    CURL* handle = nullptr;
    // The handle served an earlier post to the same origin and keeps the options that post
    // set; a new one has libcurl's defaults.
    bool kept = false;
  };
  // A handle with its connection when one was kept for origin, or a new one.
  Taken Take(const std::string& origin);
  // Keeps the handle for later posts to origin, or closes it.
  void Give(const std::string& origin, CURL* handle, const KeptConnections& kept);
  size_t IdleCount();

  static CurlHandlePool& Process();

private:
  CurlHandlePool();
  struct Impl;
  Impl* impl_;
};

} // namespace kvr
