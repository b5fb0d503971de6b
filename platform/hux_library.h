// The remote-access library as one request holds it: the module and its nineteen entries.
#pragma once

#include "interfaces/hux_api.h"
#include "platform/system_services.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {

// Looked up in this order; only HuxPortOpenEx, HuxPortCloseEx and HuxSyncReadWriteReqEx2 are
// ever called.
inline constexpr std::array<const char16_t*, 19> HuxFunctionNames{
    u"HuxGetDllVersion",
    u"HuxPortOpen",
    u"HuxPortOpenEx",
    u"HuxPortClose",
    u"HuxPortCloseEx",
    u"HuxGetLocalAddress",
    u"HuxSyncWriteReq",
    u"HuxSyncReadReq",
    u"HuxSyncReadReqEx",
    u"HuxSyncReadWriteReq",
    u"HuxSyncReadWriteReqEx",
    u"HuxSyncReadWriteReqEx2",
    u"HuxSyncReadDeviceInfoReq",
    u"HuxSyncWriteControlReq",
    u"HuxSyncReadStateReq",
    u"HuxSyncAddDeviceNotificationReq",
    u"HuxSyncDelDeviceNotificationReq",
    u"HuxSyncSetTimeout",
    u"HuxGetLastError",
};

inline constexpr const char16_t* HuxLibraryFileName = u"RnHuxDllCe.dll";

class HuxLibrary {
public:
  HuxLibrary() = default;
  ~HuxLibrary() { Release(); }
  HuxLibrary(const HuxLibrary&) = delete;
  HuxLibrary& operator=(const HuxLibrary&) = delete;

  void Clear();
  // False when the library could not be loaded; missing functions do not fail the load.
  bool Load();
  void Release();

  // Each yields -1 without calling anything when its function is missing.
  int32_t PortOpenEx() const;
  int32_t PortCloseEx(int32_t port) const;
  int32_t SyncReadWriteReqEx2(int32_t port, const TargetAddress* target, uint32_t indexGroup,
                              uint32_t indexOffset, uint32_t readLength, void* readData,
                              uint32_t writeLength, const void* writeData,
                              uint32_t* bytesRead) const;

  bool IsLoaded() const { return module_ != nullptr; }
  // Entry 0 is HuxGetDllVersion, in the order of HuxFunctionNames.
  ProcAddress Entry(size_t index) const { return entries_.at(index); }

private:
  ModuleHandle module_ = nullptr;
  std::array<ProcAddress, HuxFunctionNames.size()> entries_{};
};

} // namespace kvr
