// One POST of a ReadWrite envelope to the device's web service.
#pragma once

#include "tools/client_command.h"

#include <optional>
#include <string>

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

} // namespace kvr
