/*
 * Keeps the process-wide table of file calls in a function-local static, so the native table is in
 * place from first use.
 */
#include "devices/kvrapi/device_files.h"

#include "base/table_in_force.h"

namespace kvr {

namespace {

TableInForce<DeviceFiles>& Tables() {
  static TableInForce<DeviceFiles> tables{NativeDeviceFiles()};
  return tables;
}

} // namespace

const DeviceFiles& CurrentDeviceFiles() {
  return Tables().Current();
}

const DeviceFiles& ReplaceDeviceFiles(const DeviceFiles& files) {
  return Tables().Replace(files);
}

} // namespace kvr
