#include "webhost/metrics.h"

#include <algorithm>
#include <cstdio>

namespace kvr {
namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

void Describe(std::string& out, const char* name, const char* type, const char* help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Label values may hold any text; the format escapes backslash, quote and line feed.
std::string LabelValue(const std::string& text) {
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

} // namespace

void HostMetrics::CountRequest(unsigned status, std::chrono::nanoseconds latency) {
  requestsByStatus_[status < requestsByStatus_.size() && status >= 100 ? status : 0].fetch_add(
      1, std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(latency).count();
  const auto bucket =
      std::lower_bound(LatencyBounds.begin(), LatencyBounds.end(), seconds) - LatencyBounds.begin();
  latencyBuckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  latencyNanoseconds_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(latency.count(), 0)),
                                std::memory_order_relaxed);
}

void HostMetrics::ConnectionOpened() {
  connectionsAccepted_.fetch_add(1, std::memory_order_relaxed);
  connectionsOpen_.fetch_add(1, std::memory_order_relaxed);
}

void HostMetrics::ConnectionClosed() {
  connectionsOpen_.fetch_sub(1, std::memory_order_relaxed);
}

void HostMetrics::ExtensionCallStarted() {
  extensionCallsInFlight_.fetch_add(1, std::memory_order_relaxed);
}

void HostMetrics::ExtensionCallFinished() {
  extensionCallsInFlight_.fetch_sub(1, std::memory_order_relaxed);
}

void HostMetrics::CountRoutedCall(const std::string& route, const std::string& outcome) {
  std::lock_guard lock(routedMutex_);
  ++routedCalls_[{route, outcome}];
}

std::string HostMetrics::Render() const {
  std::string out;
  Describe(out, "kvr_http_requests_total", "counter", "Requests answered, by HTTP status.");
  for (std::size_t status = 0; status < requestsByStatus_.size(); ++status) {
    if (const uint64_t count = requestsByStatus_[status].load(std::memory_order_relaxed)) {
      out += "kvr_http_requests_total{code=\"" + std::to_string(status) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  Describe(out, "kvr_http_request_duration_seconds", "histogram",
           "Time from a request's head to the end of its answer.");
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < latencyBuckets_.size(); ++i) {
    cumulative += latencyBuckets_[i].load(std::memory_order_relaxed);
    const std::string bound = i < LatencyBounds.size() ? Number(LatencyBounds[i]) : "+Inf";
    out += "kvr_http_request_duration_seconds_bucket{le=\"" + bound + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "kvr_http_request_duration_seconds_sum " +
         Number(static_cast<double>(latencyNanoseconds_.load(std::memory_order_relaxed)) / 1e9) +
         "\n";
  out += "kvr_http_request_duration_seconds_count " + std::to_string(cumulative) + "\n";
  Describe(out, "kvr_http_connections_total", "counter", "Connections accepted.");
  out += "kvr_http_connections_total " + std::to_string(connectionsAccepted_.load()) + "\n";
  Describe(out, "kvr_http_connections_open", "gauge", "Connections open now.");
  out += "kvr_http_connections_open " + std::to_string(connectionsOpen_.load()) + "\n";
  Describe(out, "kvr_extension_calls_in_flight", "gauge",
           "Calls of an extension's HttpExtensionProc running now.");
  out += "kvr_extension_calls_in_flight " + std::to_string(extensionCallsInFlight_.load()) + "\n";
  Describe(out, "kvr_routed_calls_total", "counter",
           "Calls the remote-access library made to other devices, by route and outcome.");
  std::lock_guard lock(routedMutex_);
  for (const auto& [key, count] : routedCalls_) {
    out += "kvr_routed_calls_total{route=\"" + LabelValue(key.first) + "\",outcome=\"" +
           LabelValue(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  return out;
}

} // namespace kvr
