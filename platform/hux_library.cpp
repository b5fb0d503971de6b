#include "platform/hux_library.h"

namespace kvr {

namespace {

constexpr size_t PortOpenExEntry = 2;
constexpr size_t PortCloseExEntry = 4;
constexpr size_t SyncReadWriteReqEx2Entry = 11;

template <typename Function> Function As(ProcAddress entry) {
  return reinterpret_cast<Function>(entry);
}

} // namespace

void HuxLibrary::Clear() {
  module_ = nullptr;
  entries_.fill(nullptr);
}

bool HuxLibrary::Load() {
  if (module_ != nullptr) {
    Release();
  }
  const SystemServices& system = CurrentSystemServices();
  module_ = system.OpenLibrary(HuxLibraryFileName);
  if (module_ == nullptr) {
    return false;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    entries_[i] = system.FindFunction(module_, HuxFunctionNames[i]);
  }
  return true;
}

void HuxLibrary::Release() {
  if (module_ != nullptr) {
    CurrentSystemServices().CloseLibrary(module_);
  }
  Clear();
}

int32_t HuxLibrary::PortOpenEx() const {
  const auto function = As<PFN_HuxPortOpenEx>(entries_[PortOpenExEntry]);
  return function == nullptr ? -1 : function();
}

int32_t HuxLibrary::PortCloseEx(int32_t port) const {
  const auto function = As<PFN_HuxPortCloseEx>(entries_[PortCloseExEntry]);
  return function == nullptr ? -1 : function(port);
}

int32_t HuxLibrary::SyncReadWriteReqEx2(int32_t port, const TargetAddress* target,
                                        uint32_t indexGroup, uint32_t indexOffset,
                                        uint32_t readLength, void* readData, uint32_t writeLength,
                                        const void* writeData, uint32_t* bytesRead) const {
  const auto function = As<PFN_HuxSyncReadWriteReqEx2>(entries_[SyncReadWriteReqEx2Entry]);
  if (function == nullptr) {
    return -1;
  }
  return function(port, target, indexGroup, indexOffset, readLength, readData, writeLength,
                  writeData, bytesRead);
}

} // namespace kvr
