// What a user may learn of its own login and of the audit trail, behind the same access list
// and authentication as every other route:
//   GET /whoami  the user and the role as this host sees them, and what they allow, the objects
//                a user of role write is held to among them (JSON)
//   GET /audit   the trail's latest lines as a JSON array, newest last, every write answered
//                before it included; ?last=N (1 to 1000,
//                100 by default), &user=NAME, &object=IIII:SS narrow them. For the roles audit
//                and write, or anyone when no password file is in force.
#pragma once

#include "webhost/audit_log.h"
#include "webhost/route.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// logins: a password file is in force, so every request carries its user's role.
void AddAuditRoutes(Router& router, AuditLog* auditLog, bool logins);

// The query of GET /audit; nothing when it is malformed.
struct AuditQuery {
  std::size_t last = 100;
  std::string user;
  std::string object;
};
std::optional<AuditQuery> ParseAuditQuery(std::string_view query);

// Whether a trail line names the user and the object the query asks for.
bool AuditLineMatches(std::string_view line, const AuditQuery& query);

} // namespace kvr
