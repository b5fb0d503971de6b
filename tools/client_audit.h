// kvr-client's whoami and audit: the user and the role a device sees, and the latest lines of
// a local installation's audit trail.
#pragma once

#include "tools/client_answer.h"
#include "tools/client_command.h"
#include "tools/client_http.h"

#include <ostream>

namespace kvr {

// The answer of GET /whoami, as lines or (json) as the device gave it.
ClientExit PrintWhoAmI(const HttpReply& reply, bool json, std::ostream& out, std::ostream& err);

// The last command.auditLast lines of command.auditFile that match its user and object, oldest
// first; lines that are not JSON objects are left out.
ClientExit PrintAuditTrail(const ClientCommand& command, std::ostream& out, std::ostream& err);

} // namespace kvr
