// Whether a Windows path names its drive or server, so that no working directory completes it.
#pragma once

#include <string_view>

namespace kvr {

inline bool IsAbsoluteWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with("\\\\");
}

} // namespace kvr
