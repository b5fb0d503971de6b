// Shared objects that stay loaded between the requests that use them. Loading a library that
// is loaded from an unchanged file (as the file watch tells, or else its version) only counts a
// reference, and a look-up is answered from the names looked up before, so that neither waits
// for the dynamic loader's process-wide lock. While the watch vouches for the file, neither takes
// a lock of ours nor writes memory that another thread's request writes too. A file replaced
// since is loaded afresh for the first request that starts once no request holds the old one,
// which is when the loader itself would load it afresh.
#pragma once

#include "platform/system_services.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kvr {

class LoadedLibraries {
public:
  LoadedLibraries() = default;
  ~LoadedLibraries();
  LoadedLibraries(const LoadedLibraries&) = delete;
  LoadedLibraries& operator=(const LoadedLibraries&) = delete;

  // Null when the file is missing or the loader refuses it.
  ModuleHandle Open(std::string_view path);
  // Null when the module does not export the name.
  ProcAddress Find(ModuleHandle module, const char16_t* name);
  void Close(ModuleHandle module);

private:
  struct Library;

  // The file was missing when last looked at, and the watch vouches that it has not come since:
  // a host without the library looks for it at every request, and should not wait for others.
  bool KnownMissing(std::string_view path, uint64_t generation) const;
  // A reference to the library loaded from path when the file watch vouches that its file has
  // not changed since it was last looked at.
  ModuleHandle OpenUnchanged(std::string_view path, uint64_t generation);
  ModuleHandle OpenLooking(const std::string& path, uint64_t generation);
  // Under mutex_: the path's entry, made at its first look.
  Library& Entry(const std::string& path);
  // Under mutex_, once nothing holds the library.
  static void Unload(Library& library);

  std::mutex mutex_;
  // A path's entry stays until the end: a request may still look at it after its library is
  // unloaded, and finds it no longer vouched for.
  std::map<std::string, std::unique_ptr<Library>, std::less<>> byPath_;
  // The entry opened last, where a request looks without a lock.
  std::atomic<Library*> latest_{nullptr};
};

LoadedLibraries& ProcessLibraries();

} // namespace kvr
