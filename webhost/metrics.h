// What the host has done since it started, for GET /metrics in the Prometheus text format:
// requests by status and their latency, connections, extension calls in flight, and the calls
// that the device libraries routed to other devices, by route and outcome, with each route's
// state. Every update is safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kvr {

class HostMetrics {
public:
  // Upper bounds of the latency buckets, in seconds; the last bucket is +Inf.
  static constexpr std::array<double, 14> LatencyBounds{
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

  void CountRequest(unsigned status, std::chrono::nanoseconds latency);
  void ConnectionOpened();
  void ConnectionClosed();
  // An idle connection closed to admit a new one at the cap.
  void ConnectionClosedIdle();
  // A password checked against its hash; a login let in from the login cache, without one.
  void CountLoginCheck();
  void CountLoginRemembered();
  void ExtensionCallStarted();
  void ExtensionCallFinished();
  // route names a device (its network identifier); outcome is "ok" or the failure's name.
  void CountRoutedCall(const std::string& route, const std::string& outcome);
  // state is "ok", "failing" or "suspended", as the route's last call left it.
  void SetRouteState(const std::string& route, const std::string& state);

  std::string Render() const;

private:
  // What every request updates, kept apart per thread (a thread's shard is fixed at its first
  // update) so that the lanes do not pass the counters' cache lines to and fro; Render sums.
  struct alignas(64) Shard {
    // Statuses outside 100..599 count as 0, which no answer has.
    std::array<std::atomic<uint64_t>, 600> requestsByStatus{};
    std::array<std::atomic<uint64_t>, LatencyBounds.size() + 1> latencyBuckets{};
    std::atomic<uint64_t> latencyNanoseconds{0};
    // Started on one shard, finished perhaps on another: only the sum means anything.
    std::atomic<int64_t> extensionCallsInFlight{0};
    std::atomic<uint64_t> loginsRemembered{0};
  };
  static constexpr std::size_t ShardCount = 8;

  Shard& OwnShard();
  template <class Value> uint64_t Sum(Value Shard::*counter) const;
  uint64_t Sum(std::size_t status) const;

  std::array<Shard, ShardCount> shards_{};
  std::atomic<uint64_t> connectionsAccepted_{0};
  std::atomic<int64_t> connectionsOpen_{0};
  std::atomic<uint64_t> connectionsClosedIdle_{0};
  std::atomic<uint64_t> loginChecks_{0};
  mutable std::mutex routedMutex_;
  std::map<std::pair<std::string, std::string>, uint64_t> routedCalls_;
  std::map<std::string, std::string> routeStates_;
};

} // namespace kvr
