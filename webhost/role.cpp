/*
 * Turns role names into Role values and back through one table.
 */
#include "webhost/role.h"

#include <iterator>

namespace kvr {

namespace {

// Must keep the order of Role's enumerators, as the index is the value: "audit" is 1, Role::Audit.
constexpr std::string_view RoleNames[] = {"read", "audit", "write"};

} // namespace

std::optional<Role> ParseRole(std::string_view name) {
  for (std::size_t i = 0; i < std::size(RoleNames); ++i) {
    if (name == RoleNames[i]) {
      return static_cast<Role>(i);
    }
  }
  return std::nullopt;
}

std::string_view RoleName(Role role) {
  return RoleNames[static_cast<std::size_t>(role)];
}

} // namespace kvr
