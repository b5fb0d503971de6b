// Who besides its owner a file's access list lets in, read from the list itself, so that every
// kind of list can be tried without a file system that keeps it.
#pragma once

#include <windows.h>

#include <string>

namespace kvr {

struct FileExposure {
  // Someone other than the owner, SYSTEM and the Administrators may read or change the file,
  // or give themselves the right to.
  bool open = false;
  // The first such account, as an operator knows it ("Everyone", "BUILTIN\Users"), and its SID
  // as text; both empty for a null list, which lets everyone in.
  std::string account;
  std::string sid;
};

FileExposure ExposureOf(PACL accessList, PSID owner);

} // namespace kvr
