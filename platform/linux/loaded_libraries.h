// Shared objects that stay loaded between the requests that use them. Loading a library that
// is loaded from an unchanged file (as the file watch tells, or else its version) only counts a
// reference, and a look-up is answered from the names looked up before, so that neither waits
// for the dynamic loader's process-wide lock. A file replaced since is loaded afresh for the first
// request that starts once no request holds the old one, which is when the loader itself would load
// it afresh.
#pragma once

#include "platform/system_services.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kvr {

class LoadedLibraries {
public:
  LoadedLibraries() = default;
  ~LoadedLibraries();
  LoadedLibraries(const LoadedLibraries&) = delete;
  LoadedLibraries& operator=(const LoadedLibraries&) = delete;

  // Null when the file is missing or the loader refuses it.
  ModuleHandle Open(const std::string& path);
  // Null when the module does not export the name.
  ProcAddress Find(ModuleHandle module, const char16_t* name);
  void Close(ModuleHandle module);

private:
  struct Library;

  // A reference to the library loaded from path when the file watch vouches that its file has
  // not changed since it was last looked at.
  ModuleHandle OpenUnchanged(const std::string& path, uint64_t generation);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Library>> byPath_;
};

LoadedLibraries& ProcessLibraries();

} // namespace kvr
