// One ISAPI extension library, loaded by path for the life of the host.
#pragma once

#include "interfaces/isapi.h"

#include <stdexcept>
#include <string>

namespace kvr {

class ExtensionLoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ExtensionModule {
public:
  // Loads the library and calls GetExtensionVersion once; throws ExtensionLoadError with a
  // message fit for the user when the file, a symbol or the version call fails.
  explicit ExtensionModule(const std::string& path);
  // Calls TerminateExtension(HSE_TERM_MUST_UNLOAD) once, then unloads.
  ~ExtensionModule();
  ExtensionModule(const ExtensionModule&) = delete;
  ExtensionModule& operator=(const ExtensionModule&) = delete;

  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return proc_(ecb); }
  const std::string& Path() const { return path_; }
  const std::string& Description() const { return description_; }
  DWORD Version() const { return version_; }

private:
  void* Symbol(const char* name) const;

  std::string path_;
  void* handle_ = nullptr;
  PFN_HTTPEXTENSIONPROC proc_ = nullptr;
  PFN_TERMINATEEXTENSION terminate_ = nullptr;
  std::string description_;
  DWORD version_ = 0;
};

} // namespace kvr
