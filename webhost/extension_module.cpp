/*
 * Binds a library's three entry points and starts it in the constructor, so a constructed module
 * is ready to call; the destructor ends it and unloads.
 */
#include "webhost/extension_module.h"

#include <cstring>
#include <dlfcn.h>

namespace kvr {

ExtensionModule::ExtensionModule(const std::string& path) : path_(path) {
  // RTLD_NOW makes an unresolved function fail here, not in the middle of a request.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw ExtensionLoadError("cannot load extension " + path + ": " +
                             (reason != nullptr ? reason : "unknown error"));
  }
  try {
    auto getVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(Symbol("GetExtensionVersion"));
    proc_ = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(Symbol("HttpExtensionProc"));
    // Looked up before getVersion runs, so that a missing export is found before the extension has
    // started.
    terminate_ = reinterpret_cast<PFN_TERMINATEEXTENSION>(Symbol("TerminateExtension"));
    HSE_VERSION_INFO info{};
    if (getVersion(&info) == FALSE) {
      throw ExtensionLoadError("extension " + path + " refused to start (GetExtensionVersion " +
                               "returned FALSE)");
    }
    version_ = info.dwExtensionVersion;
    // The length is bounded by the array, as a description that fills it has no terminating null.
    description_.assign(info.lpszExtensionDesc,
                        strnlen(info.lpszExtensionDesc, sizeof info.lpszExtensionDesc));
  } catch (...) {
    // No destructor runs when a constructor throws.
    dlclose(handle_);
    throw;
  }
}

ExtensionModule::~ExtensionModule() {
  terminate_(HSE_TERM_MUST_UNLOAD);
  dlclose(handle_);
}

void* ExtensionModule::Symbol(const char* name) const {
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    throw ExtensionLoadError("extension " + path_ + " does not export " + name);
  }
  return symbol;
}

} // namespace kvr
