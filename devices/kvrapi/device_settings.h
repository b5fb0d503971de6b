// Where the local device finds its parameter table and keeps its values.
#pragma once

#include "devices/kvrapi/device_profile.h"

namespace kvr {

// By default both files sit beside the library itself.
DeviceSettings ReadDeviceSettings();

} // namespace kvr
