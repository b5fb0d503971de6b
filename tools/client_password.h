// The password of Basic authentication: never on the command line, where other users of the
// machine can read it.
#pragma once

#include <optional>
#include <string>

namespace kvr {

// KVR_PASSWORD when set, else asked for on the terminal without echo; nothing when neither
// is there.
std::optional<std::string> ClientPassword(const std::string& user);

} // namespace kvr
