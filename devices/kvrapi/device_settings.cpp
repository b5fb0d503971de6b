#include "devices/kvrapi/device_settings.h"

#include "devices/kvrapi/device_result.h"
#include "devices/registry_value.h"
#include "platform/system_services.h"

#include <cstdlib>
#include <dlfcn.h>

namespace kvr {
namespace {

constexpr std::string_view DeviceKey = "SOFTWARE\\Trelvon\\KVR\\Device";

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadDeviceSettings), &info) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  return DirectoryOf(info.dli_fname);
}

// Fills path from the value, or with the default when the value is missing.
bool ReadPath(std::string_view valueName, const std::string& defaultPath, std::string& path,
              std::string& error) {
  RegistryText value = ReadRegistryText(DeviceKey, valueName);
  if (value.error == ErrorFileNotFound) {
    path = defaultPath;
    return true;
  }
  if (value.error != ErrorSuccess || value.text.empty()) {
    error = "the registry value " + std::string(valueName) + " is not a path (error " +
            std::to_string(value.error) + ")";
    return false;
  }
  const char* registryFile = std::getenv("KVR_REGISTRY_FILE");
  bool relative = value.text.front() != '/' && registryFile != nullptr;
  path = relative ? DirectoryOf(registryFile) + "/" + value.text : value.text;
  return true;
}

} // namespace

DeviceSettingsResult ReadDeviceSettings() {
  DeviceSettingsResult result;
  std::string directory = LibraryDirectory();
  if (!ReadPath("ParameterTable", directory + "/device_parameters.txt", result.settings.tablePath,
                result.error) ||
      !ReadPath("ParameterStore", directory + "/device_parameters.store", result.settings.storePath,
                result.error)) {
    result.result = DeviceSettingsInvalid;
  }
  return result;
}

} // namespace kvr
