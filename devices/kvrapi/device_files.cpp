#include "devices/kvrapi/device_files.h"

#include <atomic>

namespace kvr {

namespace {

std::atomic<const DeviceFiles*>& CurrentTable() {
  static std::atomic<const DeviceFiles*> table{&NativeDeviceFiles()};
  return table;
}

} // namespace

const DeviceFiles& CurrentDeviceFiles() {
  return *CurrentTable().load();
}

const DeviceFiles& ReplaceDeviceFiles(const DeviceFiles& files) {
  return *CurrentTable().exchange(&files);
}

} // namespace kvr
