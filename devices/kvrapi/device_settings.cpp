#include "devices/kvrapi/device_settings.h"

#include <dlfcn.h>

namespace kvr {
namespace {

std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadDeviceSettings), &info) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

DeviceSettings ReadDeviceSettings() {
  std::string directory = LibraryDirectory();
  return {directory + "/device_parameters.txt", directory + "/device_parameters.store"};
}

} // namespace kvr
