// Where the local device finds its parameter table and keeps its values: the registry values
// "ParameterTable" and "ParameterStore" under SOFTWARE\Trelvon\KVR\Device, each a path; a
// relative one counts from the registry file's directory. Without them both files sit beside
// the library itself. "DeviceName", text, names the device (object 1000:01) instead of the
// host name.
#pragma once

#include "base/result_code.h"
#include "devices/kvrapi/device_profile.h"

namespace kvr {

struct DeviceSettingsResult {
  DeviceSettings settings;
  ResultCode result = Success;
  std::string error;
};

DeviceSettingsResult ReadDeviceSettings();

} // namespace kvr
