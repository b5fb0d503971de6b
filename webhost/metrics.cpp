/*
 * Counts what the host does with lock-free atomics and turns the totals into Prometheus text on
 * demand. Request, login cache and extension call updates go to the calling thread's shard, while
 * connection and password check counts are single atomics. Routed calls and route states live in
 * maps under one mutex. Render adds the shards up as it writes, without stopping the updates, so
 * figures in one answer may be moments apart.
 */
#include "webhost/metrics.h"

#include <algorithm>
#include <cstdio>

namespace kvr {
namespace {

std::string Number(double value) {
  // Nine significant digits take at most 16 characters, as in -1.23456789e-308, so 32 bytes hold
  // any double.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The help text goes in unescaped, so it must hold no line feed or backslash; the callers pass
// literals.
void Describe(std::string& out, const char* name, const char* type, const char* help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Label values may hold any text; the format escapes backslash, quote and line feed.
std::string LabelValue(const std::string& text) {
  // One pass over the input, so a backslash added here is not escaped again.
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Threads take numbers in turn and OwnShard reduces them modulo 8, so the ninth thread shares
// shard 0 with the first. That is why the shards' counters must still be atomic.
std::atomic<std::size_t> nextShard{0};
thread_local const std::size_t threadShard = nextShard.fetch_add(1, std::memory_order_relaxed);

} // namespace

HostMetrics::Shard& HostMetrics::OwnShard() {
  return shards_[threadShard % ShardCount];
}

// Signed counters are added modulo 2^64: shards holding 3 and -1 sum to 2, and a negative total
// comes back when the caller casts the result to int64_t.
template <class Value> uint64_t HostMetrics::Sum(Value Shard::*counter) const {
  uint64_t sum = 0;
  for (const auto& shard : shards_) {
    sum += static_cast<uint64_t>((shard.*counter).load(std::memory_order_relaxed));
  }
  return sum;
}

// The status indexes the array unchecked, so it must be below 600; Render's loop keeps to that.
uint64_t HostMetrics::Sum(std::size_t status) const {
  uint64_t sum = 0;
  for (const auto& shard : shards_) {
    sum += shard.requestsByStatus[status].load(std::memory_order_relaxed);
  }
  return sum;
}

void HostMetrics::CountRequest(unsigned status, std::chrono::nanoseconds latency) {
  Shard& shard = OwnShard();
  // Keeps the index within the array: 404 counts as itself, 99 and 600 both as 0.
  shard.requestsByStatus[status < shard.requestsByStatus.size() && status >= 100 ? status : 0]
      .fetch_add(1, std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(latency).count();
  // Finds the first bound not below the latency, as the inclusive le label demands: 0.003 s goes
  // to index 3 (0.005), and so does exactly 0.005 s. Above 10 s the index is 14, the extra +Inf
  // slot.
  const auto bucket =
      std::lower_bound(LatencyBounds.begin(), LatencyBounds.end(), seconds) - LatencyBounds.begin();
  shard.latencyBuckets[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  // A negative latency adds nothing; cast unclamped, it would wrap to a huge number and spoil the
  // sum.
  shard.latencyNanoseconds.fetch_add(static_cast<uint64_t>(std::max<int64_t>(latency.count(), 0)),
                                     std::memory_order_relaxed);
}

void HostMetrics::ConnectionOpened() {
  connectionsAccepted_.fetch_add(1, std::memory_order_relaxed);
  connectionsOpen_.fetch_add(1, std::memory_order_relaxed);
}

// Leaves connectionsOpen_ as it is; only ConnectionClosed lowers that gauge.
void HostMetrics::ConnectionClosedIdle() {
  connectionsClosedIdle_.fetch_add(1, std::memory_order_relaxed);
}

void HostMetrics::ConnectionClosed() {
  connectionsOpen_.fetch_sub(1, std::memory_order_relaxed);
}

void HostMetrics::CountLoginCheck() {
  loginChecks_.fetch_add(1, std::memory_order_relaxed);
}

void HostMetrics::CountLoginRemembered() {
  OwnShard().loginsRemembered.fetch_add(1, std::memory_order_relaxed);
}

void HostMetrics::ExtensionCallStarted() {
  OwnShard().extensionCallsInFlight.fetch_add(1, std::memory_order_relaxed);
}

void HostMetrics::ExtensionCallFinished() {
  OwnShard().extensionCallsInFlight.fetch_sub(1, std::memory_order_relaxed);
}

void HostMetrics::CountRoutedCall(const std::string& route, const std::string& outcome) {
  std::lock_guard lock(routedMutex_);
  // A pair seen for the first time starts at zero.
  ++routedCalls_[{route, outcome}];
}

void HostMetrics::SetRouteState(const std::string& route, const std::string& state) {
  std::lock_guard lock(routedMutex_);
  routeStates_[route] = state;
}

std::string HostMetrics::Render() const {
  std::string out;
  Describe(out, "kvr_http_requests_total", "counter", "Requests answered, by HTTP status.");
  for (std::size_t status = 0; status < shards_[0].requestsByStatus.size(); ++status) {
    // Statuses never counted get no line, which keeps the output short.
    if (const uint64_t count = Sum(status)) {
      out += "kvr_http_requests_total{code=\"" + std::to_string(status) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  Describe(out, "kvr_http_request_duration_seconds", "histogram",
           "Time from a request's head to the end of its answer.");
  // Runs on across the buckets because each le line includes the faster ones: bucket counts 2, 3,
  // 1 are written as 2, 5, 6.
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < shards_[0].latencyBuckets.size(); ++i) {
    for (const auto& shard : shards_) {
      cumulative += shard.latencyBuckets[i].load(std::memory_order_relaxed);
    }
    const std::string bound = i < LatencyBounds.size() ? Number(LatencyBounds[i]) : "+Inf";
    out += "kvr_http_request_duration_seconds_bucket{le=\"" + bound + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "kvr_http_request_duration_seconds_sum " +
         Number(static_cast<double>(Sum(&Shard::latencyNanoseconds)) / 1e9) + "\n";
  // Reuses the +Inf total rather than loading again, so the two agree even while requests are
  // being counted.
  out += "kvr_http_request_duration_seconds_count " + std::to_string(cumulative) + "\n";
  Describe(out, "kvr_http_connections_total", "counter", "Connections accepted.");
  out += "kvr_http_connections_total " + std::to_string(connectionsAccepted_.load()) + "\n";
  Describe(out, "kvr_http_connections_open", "gauge", "Connections open now.");
  out += "kvr_http_connections_open " + std::to_string(connectionsOpen_.load()) + "\n";
  Describe(out, "kvr_http_connections_closed_idle_total", "counter",
           "Idle connections closed to admit new ones at --max-connections.");
  out += "kvr_http_connections_closed_idle_total " + std::to_string(connectionsClosedIdle_.load()) +
         "\n";
  Describe(out, "kvr_login_checks_total", "counter",
           "Passwords checked against the password file's hashes.");
  out += "kvr_login_checks_total " + std::to_string(loginChecks_.load()) + "\n";
  Describe(out, "kvr_login_cache_hits_total", "counter",
           "Logins let in from the login cache, without a password check.");
  out += "kvr_login_cache_hits_total " + std::to_string(Sum(&Shard::loginsRemembered)) + "\n";
  Describe(out, "kvr_extension_calls_in_flight", "gauge",
           "Calls of an extension's HttpExtensionProc running now.");
  out += "kvr_extension_calls_in_flight " +
         std::to_string(static_cast<int64_t>(Sum(&Shard::extensionCallsInFlight))) + "\n";
  Describe(out, "kvr_routed_calls_total", "counter",
           "Calls the remote-access library made to other devices, by route and outcome.");
  // Held until the return, so both maps are read with no update between them.
  std::lock_guard lock(routedMutex_);
  for (const auto& [key, count] : routedCalls_) {
    out += "kvr_routed_calls_total{route=\"" + LabelValue(key.first) + "\",outcome=\"" +
           LabelValue(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  Describe(out, "kvr_route_state", "gauge",
           "1 for the state each route's last call left it in (ok, failing or suspended), 0 for "
           "the others; a suspended route stays so until a call gets through again.");
  for (const auto& [route, current] : routeStates_) {
    for (const char* state : {"ok", "failing", "suspended"}) {
      // Compares text, not pointers; a state other than these three would give 0 on all three
      // lines.
      out += "kvr_route_state{route=\"" + LabelValue(route) + "\",state=\"" + state + "\"} " +
             (current == state ? "1" : "0") + "\n";
    }
  }
  return out;
}

} // namespace kvr
