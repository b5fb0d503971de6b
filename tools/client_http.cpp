#include "tools/client_http.h"

#include "net/soap_post.h"
#include "soap/read_write_call.h"

namespace kvr {

HttpReply PostEnvelope(const ClientSettings& settings, const std::optional<std::string>& password,
                       const std::string& envelope) {
  SoapPost post;
  post.url = settings.url;
  post.soapAction = ReadWriteSoapAction();
  post.totalTimeoutMs = static_cast<uint32_t>(settings.timeoutSeconds * 1000.0 + 0.5);
  post.caFile = settings.caFile;
  post.user = settings.user;
  post.password = password.value_or("");
  SoapPostReply reply = PostSoapEnvelope(post, envelope);
  return {std::move(reply.errorText), reply.status, std::move(reply.body)};
}

} // namespace kvr
