// The counters behind GET /metrics and their text, as a Prometheus server reads it.
#include "webhost/metrics.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(HostMetrics, RequestsCountByStatusWithACumulativeLatencyHistogram) {
  HostMetrics metrics;
  metrics.CountRequest(200, 300us);
  metrics.CountRequest(200, 2ms);
  metrics.CountRequest(404, 2s);
  metrics.CountRequest(200, 60s);
  metrics.CountRequest(1000, 1ms);
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"200\"} 3")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"404\"} 1")) << text;
  // Statuses that no answer has count together, as 0.
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"0\"} 1")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"0.0005\"} 1")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"0.001\"} 2")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"0.0025\"} 3")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"2.5\"} 4")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"10\"} 4")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"+Inf\"} 5")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_count 5")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_sum 62.0033")) << text;
  EXPECT_TRUE(Has(text, "# TYPE kvr_http_request_duration_seconds histogram")) << text;
}

TEST(HostMetrics, GaugesFollowOpenConnectionsAndRunningCalls) {
  HostMetrics metrics;
  metrics.ConnectionOpened();
  metrics.ConnectionOpened();
  metrics.ConnectionClosed();
  metrics.ExtensionCallStarted();
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "kvr_http_connections_total 2")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_connections_open 1")) << text;
  EXPECT_TRUE(Has(text, "kvr_extension_calls_in_flight 1")) << text;
  metrics.ExtensionCallFinished();
  EXPECT_TRUE(Has(metrics.Render(), "kvr_extension_calls_in_flight 0"));
}

TEST(HostMetrics, RoutedCallsCountByRouteAndOutcomeWithLabelsEscaped) {
  HostMetrics metrics;
  metrics.CountRoutedCall("10.0.0.2.1.1", "ok");
  metrics.CountRoutedCall("10.0.0.2.1.1", "ok");
  metrics.CountRoutedCall("10.0.0.2.1.1", "timeout");
  metrics.CountRoutedCall("odd\"\\\nroute", "ok");
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "kvr_routed_calls_total{route=\"10.0.0.2.1.1\",outcome=\"ok\"} 2")) << text;
  EXPECT_TRUE(Has(text, "kvr_routed_calls_total{route=\"10.0.0.2.1.1\",outcome=\"timeout\"} 1"))
      << text;
  EXPECT_TRUE(Has(text, "kvr_routed_calls_total{route=\"odd\\\"\\\\\\nroute\",outcome=\"ok\"} 1"))
      << text;
}

} // namespace
} // namespace kvr
