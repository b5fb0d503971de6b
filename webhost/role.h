// What a logged-in user may do: read sends sum reads only; audit may also read the audit trail;
// write sends sum writes too, to every object or to those its grant names. The password file
// gives each user one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

enum class Role { Read, Audit, Write };

std::optional<Role> ParseRole(std::string_view name);
std::string_view RoleName(Role role);

// What a login may do: its role and, for the role write, the objects it may write, as
// ObjectPatternsText writes them (wire/object_pattern.h); empty: every object.
struct Grant {
  Role role = Role::Read;
  std::string writableObjects;
  bool operator==(const Grant&) const = default;
};

inline bool MayWrite(Role role) {
  return role == Role::Write;
}
inline bool MayReadAudit(Role role) {
  return role != Role::Read;
}

} // namespace kvr
