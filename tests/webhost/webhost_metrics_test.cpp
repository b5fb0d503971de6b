// The counters behind GET /metrics and their text, as a Prometheus server reads it.
#include "webhost/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kvr {
namespace {

using namespace std::chrono_literals;

// Drives a HostMetrics object with made-up requests, connections, calls and route states, then
// compares the text of Render() with sample lines worked out by hand. The tests build their own
// object, so no counts carry over from one to the next. Has() looks for a line between two
// newlines, so an expected value of 1 is not met by 12, but a line at the very start of the text
// would not be found.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(HostMetrics, RequestsCountByStatusWithACumulativeLatencyHistogram) {
  HostMetrics metrics;
  metrics.CountRequest(200, 300us);
  metrics.CountRequest(200, 2ms);
  metrics.CountRequest(404, 2s);
  metrics.CountRequest(200, 60s);
  // 1000 is no HTTP status, yet its 1 ms still enters the histogram. It lies exactly on the 0.001
  // bound, which the bucket includes.
  metrics.CountRequest(1000, 1ms);
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"200\"} 3")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"404\"} 1")) << text;
  // Statuses that no answer has count together, as 0.
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"0\"} 1")) << text;
  // A bucket holds the requests up to its bound, those of smaller buckets included: 300 us makes
  // 1, 1 ms makes 2, 2 ms makes 3 and 2 s makes 4. The 60 s request is above 10 and shows only in
  // +Inf, which therefore equals the count.
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"0.0005\"} 1")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"0.001\"} 2")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"0.0025\"} 3")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"2.5\"} 4")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"10\"} 4")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_bucket{le=\"+Inf\"} 5")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_count 5")) << text;
  // In seconds: 0.0003 + 0.002 + 2 + 60 + 0.001.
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
  // The total stays at 2 after the close, while the open gauge is 2 - 1.
  EXPECT_TRUE(Has(text, "kvr_http_connections_total 2")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_connections_open 1")) << text;
  EXPECT_TRUE(Has(text, "kvr_extension_calls_in_flight 1")) << text;
  metrics.ExtensionCallFinished();
  // The earlier text is a snapshot, so the finished call shows only in a new Render().
  EXPECT_TRUE(Has(metrics.Render(), "kvr_extension_calls_in_flight 0"));
}

// Each thread counts apart; what is shown is the sum over all of them, and a call may finish
// on another thread than the one it started on.
TEST(HostMetrics, CountsFromManyThreadsAddUp) {
  HostMetrics metrics;
  constexpr int Threads = 12;
  constexpr int PerThread = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is copied because the loop changes it while the threads run; metrics is shared and must
    // outlive the joins below.
    threads.emplace_back([&metrics, t] {
      for (int i = 0; i < PerThread; ++i) {
        metrics.CountRequest(t % 2 == 0 ? 200 : 503, 1ms);
        // The six even threads only start calls and the six odd ones only finish them, so one
        // thread's share runs to +1000 or -1000 and just the sum comes to 0.
        if (t % 2 == 0) {
          metrics.ExtensionCallStarted();
        } else {
          metrics.ExtensionCallFinished();
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // The counting threads have ended by now, and their counts must still be there: 6 x 1000 per
  // status, and 12000 x 1 ms = 12 s.
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"200\"} 6000")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_requests_total{code=\"503\"} 6000")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_count 12000")) << text;
  EXPECT_TRUE(Has(text, "kvr_http_request_duration_seconds_sum 12")) << text;
  EXPECT_TRUE(Has(text, "kvr_extension_calls_in_flight 0")) << text;
}

TEST(HostMetrics, RoutedCallsCountByRouteAndOutcomeWithLabelsEscaped) {
  HostMetrics metrics;
  metrics.CountRoutedCall("10.0.0.2.1.1", "ok");
  metrics.CountRoutedCall("10.0.0.2.1.1", "ok");
  metrics.CountRoutedCall("10.0.0.2.1.1", "timeout");
  // A quote, a backslash and a line break in one label. The break must come out as a backslash and
  // an n, or it would split the sample line in two.
  metrics.CountRoutedCall("odd\"\\\nroute", "ok");
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "kvr_routed_calls_total{route=\"10.0.0.2.1.1\",outcome=\"ok\"} 2")) << text;
  EXPECT_TRUE(Has(text, "kvr_routed_calls_total{route=\"10.0.0.2.1.1\",outcome=\"timeout\"} 1"))
      << text;
  EXPECT_TRUE(Has(text, "kvr_routed_calls_total{route=\"odd\\\"\\\\\\nroute\",outcome=\"ok\"} 1"))
      << text;
}

// An idle suspended route must still show as suspended, so the state is a gauge of its own.
TEST(HostMetrics, EachRouteShowsTheStateItsLastCallLeftItIn) {
  HostMetrics metrics;
  metrics.SetRouteState("10.0.0.2.1.1", "failing");
  metrics.SetRouteState("10.0.0.3.1.1", "ok");
  // Replaces "failing" for this route: that series must drop to 0, not stay at 1 beside the new
  // state.
  metrics.SetRouteState("10.0.0.2.1.1", "suspended");
  const std::string text = metrics.Render();
  EXPECT_TRUE(Has(text, "# TYPE kvr_route_state gauge")) << text;
  // The value is a char, so adding it to the string below appends the digit itself.
  for (const auto& [series, value] : std::vector<std::pair<std::string, char>>{
           {"route=\"10.0.0.2.1.1\",state=\"ok\"", '0'},
           {"route=\"10.0.0.2.1.1\",state=\"failing\"", '0'},
           {"route=\"10.0.0.2.1.1\",state=\"suspended\"", '1'},
           {"route=\"10.0.0.3.1.1\",state=\"ok\"", '1'},
           {"route=\"10.0.0.3.1.1\",state=\"suspended\"", '0'}}) {
    EXPECT_TRUE(Has(text, "kvr_route_state{" + series + "} " + value)) << series << "\n" << text;
  }
}

} // namespace
} // namespace kvr
