#include "webhost/host_routes.h"

#include "soap/service_description.h"
#include "webhost/answer_head.h"
#include "webhost/isapi_request.h"
#include "webhost/service_address.h"
#include "webhost/static_files.h"
#include "webhost/text.h"

#include <system_error>

namespace kvr {

namespace {

namespace http = boost::beast::http;

// A mapping matches its own path and the paths below it, in any letter case, as the
// extension's clients know it from the device's own web server.
bool MatchesMapping(const MappedExtension& mapping, std::string_view path) {
  const std::string_view prefix = mapping.urlPath;
  return path.size() >= prefix.size() && EqualsNoCase(path.substr(0, prefix.size()), prefix) &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

class ExtensionRoute final : public Route {
public:
  ExtensionRoute(const MappedExtension& mapping, HostMetrics& metrics, AuditLog* auditLog)
      : mapping_(mapping), metrics_(metrics), auditLog_(auditLog) {}

  bool Takes(const Request&, const RequestInfo& info) const override {
    return MatchesMapping(mapping_, info.path);
  }
  bool Blocks() const override { return true; }
  Answer Serve(const Request& request, const RequestInfo& info) override {
    const InFlight counted(metrics_);
    IsapiRequest call(*mapping_.module, request, info, info.path.substr(mapping_.urlPath.size()),
                      auditLog_);
    return call.Run();
  }

private:
  struct InFlight {
    explicit InFlight(HostMetrics& counted) : metrics(counted) { metrics.ExtensionCallStarted(); }
    ~InFlight() { metrics.ExtensionCallFinished(); }
    HostMetrics& metrics;
  };

  const MappedExtension& mapping_;
  HostMetrics& metrics_;
  AuditLog* auditLog_;
};

// GET <extension path>?wsdl: the service's WSDL, its address the one by which the client
// reached the extension (from Host, or else the listening address), so that a toolkit calls
// back where it loaded the description.
class ServiceDescriptionRoute final : public Route {
public:
  explicit ServiceDescriptionRoute(const MappedExtension& mapping) : mapping_(mapping) {}

  bool Takes(const Request& request, const RequestInfo& info) const override {
    return AsksForServiceDescription(request.MethodText(), info.query) &&
           MatchesMapping(mapping_, info.path);
  }
  Answer Serve(const Request& request, const RequestInfo& info) override {
    // Only HTTP/1.0 may leave Host out (admission refuses HTTP/1.1 without it).
    const std::string host = request.Has(http::field::host)
                                 ? std::string(request[http::field::host])
                                 : ListeningHost(info.secure, info.localAddress, info.localPort);
    const auto address = ServiceAddress(info.secure, host, info.path);
    if (!address) {
      return PlainAnswer(400, request.KeepAlive(), false);
    }
    return MakeAnswer(200, "text/xml; charset=utf-8", BuildServiceDescription(*address),
                      request.KeepAlive(), false);
  }

private:
  const MappedExtension& mapping_;
};

class StaticRoute final : public Route {
public:
  explicit StaticRoute(std::filesystem::path root) : root_(std::move(root)) {}

  bool Takes(const Request&, const RequestInfo&) const override { return true; }
  Answer Serve(const Request& request, const RequestInfo& info) override {
    const bool headOnly = request.Method() == http::verb::head;
    const bool keepAlive = request.KeepAlive();
    // A path that names nothing is a 404 whatever the method: a mistyped URL should read as
    // one, not as a method problem.
    const auto file = ResolveStaticPath(root_, info.path);
    std::error_code ec;
    const auto size = file ? std::filesystem::file_size(*file, ec) : 0;
    if (!file || ec) {
      return PlainAnswer(404, keepAlive, headOnly);
    }
    if (request.Method() != http::verb::get && !headOnly) {
      return PlainAnswer(405, keepAlive, false, "Allow: GET, HEAD\r\n");
    }
    Answer answer;
    AppendAnswerHead(answer.bytes, {200, MediaTypeFor(*file), size, keepAlive, StaticFileHeaders});
    if (!headOnly) {
      answer.file = file->string();
      answer.fileBytes = size;
    }
    answer.outcome = {200, headOnly ? 0 : size, keepAlive};
    return answer;
  }

private:
  std::filesystem::path root_;
};

} // namespace

void AddHostRoutes(Router& router, HostContext& host) {
  for (const auto& mapping : host.extensions) {
    router.Add(std::make_unique<ServiceDescriptionRoute>(mapping));
    router.Add(std::make_unique<ExtensionRoute>(mapping, host.metrics, host.auditLog));
  }
  if (!host.config.documentRoot.empty()) {
    router.Add(std::make_unique<StaticRoute>(host.config.documentRoot));
  }
}

} // namespace kvr
