// The exported functions. Three carry requests; the others, which callers look up but never
// call, answer HuxNotSupported.
#include "interfaces/hux_api.h"

#include "base/exception_guard.h"
#include "devices/rnhux/port_table.h"
#include "devices/rnhux/remote_request.h"
#include "devices/rnhux/route_overview.h"
#include "wire/device_results.h"

#include <cstring>

namespace kvr {
namespace {

constexpr ExceptionCodes HuxExceptions{HuxOutOfMemory, HuxInternalError, HuxInternalError};

} // namespace
} // namespace kvr

extern "C" {

int32_t HuxPortOpenEx(void) {
  try {
    return kvr::ProcessPorts().Open();
  } catch (...) {
    // 0 is the one answer that tells the caller no port was opened.
    return 0;
  }
}

int32_t HuxPortCloseEx(int32_t port) {
  return kvr::GuardExport(kvr::HuxExceptions, [port] {
    return kvr::ProcessPorts().Close(port) ? kvr::Success : kvr::HuxUnknownPort;
  });
}

int32_t HuxSyncReadWriteReqEx2(int32_t port, const TargetAddress* target, uint32_t indexGroup,
                               uint32_t indexOffset, uint32_t readLength, void* readData,
                               uint32_t writeLength, const void* writeData, uint32_t* bytesRead) {
  return kvr::GuardExport(kvr::HuxExceptions, [&] {
    if (bytesRead != nullptr) {
      *bytesRead = 0;
    }
    std::shared_ptr<std::mutex> portLock = kvr::ProcessPorts().Find(port);
    if (!portLock) {
      return kvr::HuxUnknownPort;
    }
    std::lock_guard lock(*portLock);
    return kvr::ForwardRequest(
        {target, indexGroup, indexOffset, readLength, readData, writeLength, writeData, bytesRead});
  });
}

int32_t HuxReadRouteList(void* buffer, uint32_t length, uint32_t* count) {
  return kvr::GuardExport(kvr::HuxExceptions, [&] {
    if (count != nullptr) {
      *count = 0;
    }
    if (buffer == nullptr || count == nullptr) {
      return kvr::HuxInvalidArgument;
    }
    const std::string list = kvr::EncodeRouteList(kvr::OverviewOfRoutes(), length);
    if (list.size() > length) {
      return kvr::HuxInvalidArgument;
    }
    std::memcpy(buffer, list.data(), list.size());
    *count = static_cast<uint32_t>(list.size());
    return kvr::Success;
  });
}

#define KVR_HUX_NOT_SUPPORTED(name)                                                                \
  HUX_API_EXPORT int32_t name(void) {                                                              \
    return static_cast<int32_t>(kvr::HuxNotSupported);                                             \
  }

KVR_HUX_NOT_SUPPORTED(HuxGetDllVersion)
KVR_HUX_NOT_SUPPORTED(HuxPortOpen)
KVR_HUX_NOT_SUPPORTED(HuxPortClose)
KVR_HUX_NOT_SUPPORTED(HuxGetLocalAddress)
KVR_HUX_NOT_SUPPORTED(HuxSyncWriteReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncReadReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncReadReqEx)
KVR_HUX_NOT_SUPPORTED(HuxSyncReadWriteReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncReadWriteReqEx)
KVR_HUX_NOT_SUPPORTED(HuxSyncReadDeviceInfoReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncWriteControlReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncReadStateReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncAddDeviceNotificationReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncDelDeviceNotificationReq)
KVR_HUX_NOT_SUPPORTED(HuxSyncSetTimeout)
KVR_HUX_NOT_SUPPORTED(HuxGetLastError)

} // extern "C"
