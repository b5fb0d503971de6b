#include "tools/client_http.h"

#include "net/soap_post.h"
#include "soap/read_write_call.h"

namespace kvr {
namespace {

constexpr size_t KeptClientConnections = 256;
constexpr uint32_t KeptClientConnectionMs = 2000;

} // namespace

HttpReply PostEnvelope(const ClientSettings& settings, const std::optional<std::string>& password,
                       const std::string& envelope, bool resendable) {
  SoapPost post;
  post.url = settings.url;
  post.soapAction = ReadWriteSoapAction();
  post.totalTimeoutMs = static_cast<uint32_t>(settings.timeoutSeconds * 1000.0 + 0.5);
  post.caFile = settings.caFile;
  post.user = settings.user;
  post.password = password.value_or("");
  // A run's calls to one service go out on the connections the earlier ones opened.
  post.maxIdleConnections = KeptClientConnections;
  post.idleConnectionMs = KeptClientConnectionMs;
  post.resendable = resendable;
  SoapPostReply reply = PostSoapEnvelope(post, envelope);
  return {std::move(reply.errorText), reply.status, std::move(reply.body)};
}

std::string HostPageUrl(std::string_view serviceUrl, std::string_view path) {
  const size_t scheme = serviceUrl.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t pathStart = serviceUrl.find_first_of("/?#", hostStart);
  return std::string(serviceUrl.substr(0, pathStart)) + std::string(path);
}

HttpReply GetHostPage(const ClientSettings& settings, const std::optional<std::string>& password,
                      std::string_view path) {
  SoapPost get;
  get.url = HostPageUrl(settings.url, path);
  get.totalTimeoutMs = static_cast<uint32_t>(settings.timeoutSeconds * 1000.0 + 0.5);
  get.caFile = settings.caFile;
  get.user = settings.user;
  get.password = password.value_or("");
  SoapPostReply reply = GetPage(get);
  return {std::move(reply.errorText), reply.status, std::move(reply.body)};
}

} // namespace kvr
