// The user and password written into a URL before its host are percent-encoded: "%40" stands
// for an '@' and "%3A" for a ':'. Both systems' posts read them the same way.
#pragma once

#include "base/text_escapes.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

struct UrlLogin {
  std::string user;
  std::string password;
};

// Nullopt for a broken escape, which is refused rather than sent as it stands.
inline std::optional<UrlLogin> DecodeUrlLogin(std::string_view user, std::string_view password) {
  std::optional<std::string> decodedUser = PercentDecode(user);
  std::optional<std::string> decodedPassword = PercentDecode(password);
  if (!decodedUser || !decodedPassword) {
    return std::nullopt;
  }
  return UrlLogin{std::move(*decodedUser), std::move(*decodedPassword)};
}

// Names no part of the login, which may stand in a log.
inline constexpr std::string_view BrokenUrlLoginText =
    "the user or password in the URL has a broken %-escape; write a '%' there as %25, an '@' as "
    "%40 and a ':' in the user as %3A";

} // namespace kvr
