#include "devices/kvrapi/device_settings.h"

#include "devices/kvrapi/builtin_objects.h"
#include "platform/file_location.h"
#include "platform/registry.h"
#include "wire/device_results.h"

namespace kvr {
namespace {

constexpr std::string_view DeviceKey = "SOFTWARE\\Trelvon\\KVR\\Device";

std::string LibraryDirectory() {
  return OwnLibraryDirectory().value_or(".");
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
  path = ResolveRegistryPath(value.text);
  return true;
}

// The device's own name, when the registry gives one.
bool ReadName(std::string& name, std::string& error) {
  RegistryText value = ReadRegistryText(DeviceKey, "DeviceName");
  if (value.error == ErrorFileNotFound) {
    return true;
  }
  if (value.error != ErrorSuccess) {
    error = "the registry value DeviceName is not text (error " + std::to_string(value.error) + ")";
    return false;
  }
  // Clients read the name with the size the directory gives it.
  if (value.text.size() > LongestIdentityText) {
    error = "the registry value DeviceName is longer than " + std::to_string(LongestIdentityText) +
            " bytes";
    return false;
  }
  name = value.text;
  return true;
}

} // namespace

DeviceSettingsResult ReadDeviceSettings() {
  DeviceSettingsResult result;
  std::string directory = LibraryDirectory();
  if (!ReadPath("ParameterTable", directory + "/device_parameters.txt", result.settings.tablePath,
                result.error) ||
      !ReadPath("ParameterStore", directory + "/device_parameters.store", result.settings.storePath,
                result.error) ||
      !ReadName(result.settings.deviceName, result.error)) {
    result.result = DeviceSettingsInvalid;
  }
  return result;
}

} // namespace kvr
