// One POST of a ReadWrite envelope to the device's web service, and a GET of the host's own
// pages beside it.
#pragma once

#include "tools/client_command.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

struct HttpReply {
  // Empty once a whole answer arrived; else what kept it from arriving.
  std::string transportError;
  long status = 0;
  std::string body;
};

// TLS peers are always verified, against caFile when given, else the system's store.
// password goes with settings.user as Basic authentication. A call goes out on a connection an
// earlier call of the run left open where there is one; resendable (a read) lets it go out
// again on a new one when that connection turns out closed after it was sent.
HttpReply PostEnvelope(const ClientSettings& settings, const std::optional<std::string>& password,
                       const std::string& envelope, bool resendable);

// The host's own page at path ("/whoami") beside the service of settings.url, with the same
// login and TLS checks.
HttpReply GetHostPage(const ClientSettings& settings, const std::optional<std::string>& password,
                      std::string_view path);
// "http://device:8080/KVRWebService.dll" and "/whoami" give "http://device:8080/whoami".
std::string HostPageUrl(std::string_view serviceUrl, std::string_view path);

} // namespace kvr
