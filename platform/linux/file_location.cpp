// On Linux the registry is the text file named by KVR_REGISTRY_FILE.
#include "platform/file_location.h"

#include "platform/linux/environment_value.h"

#include <climits>
#include <dlfcn.h>

namespace kvr {
namespace {

int AnchorForDladdr = 0;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

std::optional<std::string> OwnLibraryDirectory() {
  Dl_info info{};
  if (dladdr(&AnchorForDladdr, &info) == 0 || info.dli_fname == nullptr) {
    return std::nullopt;
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) {
    return std::nullopt;
  }
  return DirectoryOf(resolved);
}

std::string_view RegistryFileName() {
  thread_local EnvironmentValue variable("KVR_REGISTRY_FILE");
  const char* fileName = variable.Get();
  return fileName == nullptr ? std::string_view() : std::string_view(fileName);
}

std::string ResolveRegistryPath(std::string_view path) {
  const std::string registryFile(RegistryFileName());
  const bool relative = !path.starts_with('/') && !registryFile.empty();
  return relative ? DirectoryOf(registryFile) + "/" + std::string(path) : std::string(path);
}

} // namespace kvr
