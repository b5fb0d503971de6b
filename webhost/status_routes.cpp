/*
 * Adds two fixed-path routes that share one class and differ in path, content type and the
 * function producing the text. That function runs per request, so the answer shows the state at
 * that moment, and no-store keeps caches from replaying it.
 */
#include "webhost/status_routes.h"

#include <functional>

namespace kvr {
namespace {

namespace http = boost::beast::http;

// Answers one path from the text that body gives at the time of the request.
class StatusRoute final : public Route {
public:
  StatusRoute(std::string path, std::string contentType, std::function<std::string()> body)
      : path_(std::move(path)), contentType_(std::move(contentType)), body_(std::move(body)) {}

  // The method plays no part here, so a POST to the path is claimed too and gets the 405 from
  // Serve.
  bool Takes(const Request&, const RequestInfo& info) const override { return info.path == path_; }
  Answer Serve(const Request& request, const RequestInfo&) override {
    const bool headOnly = request.Method() == http::verb::head;
    if (request.Method() != http::verb::get && !headOnly) {
      return PlainAnswer(405, request.KeepAlive(), false, "Allow: GET, HEAD\r\n");
    }
    // A HEAD request also produces the text; headOnly is handed on with it.
    return MakeAnswer(200, contentType_, body_(), request.KeepAlive(), headOnly,
                      "Cache-Control: no-store\r\n");
  }

private:
  std::string path_;
  std::string contentType_;
  std::function<std::string()> body_;
};

} // namespace

void AddStatusRoutes(Router& router, const HostMetrics& metrics) {
  router.Add(std::make_unique<StatusRoute>("/healthz", "text/plain; charset=utf-8",
                                           [] { return std::string("ok\n"); }));
  // The lambda holds a reference, so the metrics object must outlive the router's routes.
  router.Add(std::make_unique<StatusRoute>("/metrics", "text/plain; version=0.0.4; charset=utf-8",
                                           [&metrics] { return metrics.Render(); }));
}

} // namespace kvr
