// What a logged-in user may do: read sends sum reads only; audit may also read the audit trail;
// write sends sum writes too. The password file gives each user one.
#pragma once

#include <optional>
#include <string_view>

namespace kvr {

enum class Role { Read, Audit, Write };

std::optional<Role> ParseRole(std::string_view name);
std::string_view RoleName(Role role);

inline bool MayWrite(Role role) {
  return role == Role::Write;
}
inline bool MayReadAudit(Role role) {
  return role != Role::Read;
}

} // namespace kvr
