// Where this system's files are, as the operating system places them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The directory of the library this code is linked into, as the loader loaded it.
std::optional<std::string> OwnLibraryDirectory();

// The file the registry is read from; empty where the registry is no file of its own. The text
// stays valid until the environment changes, like getenv's.
std::string_view RegistryFileName();

// A path taken from the registry: an absolute one as it stands, a relative one counted from
// the registry file's directory where there is one.
std::string ResolveRegistryPath(std::string_view path);

} // namespace kvr
