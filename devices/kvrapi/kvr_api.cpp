// The exported functions: one device profile per process, shared by all requests.
#include "interfaces/kvr_api.h"

#include "base/exception_guard.h"
#include "devices/kvrapi/device_profile.h"
#include "devices/kvrapi/device_result.h"
#include "devices/kvrapi/device_settings.h"
#include "devices/kvrapi/file_stamp.h"
#include "platform/file_location.h"

#include <cstdio>
#include <mutex>
#include <optional>

namespace kvr {
namespace {

struct ProcessState {
  std::mutex mutex;
  std::shared_ptr<DeviceProfile> profile;
  DeviceSettings settings;
  // The registry file the settings were read from, while it vouches for them.
  std::optional<FileStamp> settingsSource;
  uint32_t openCount = 0;
};

ProcessState& State() {
  static ProcessState state;
  return state;
}

FileStamp RegistryFileStamp() {
  return TakeFileStamp(RegistryFileName());
}

// Opens on the loaded profile when the registry file is the one its settings came from.
bool OpenUnchanged(const FileStamp& source) {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.profile || state.settingsSource != source) {
    return false;
  }
  ++state.openCount;
  return true;
}

// A changed registry file takes effect with the next request: its settings are read again
// and the profile is reloaded when they differ.
ResultCode Open() {
  const auto now = std::chrono::system_clock::now();
  FileStamp source = RegistryFileStamp();
  if (OpenUnchanged(source)) {
    return Success;
  }
  DeviceSettingsResult read = ReadDeviceSettings();
  ProcessState& state = State();
  if (read.result != Success) {
    std::fprintf(stderr, "KvrApi: %s\n", read.error.c_str());
    std::lock_guard lock(state.mutex);
    state.settingsSource.reset();
    return read.result;
  }
  DeviceSettings& settings = read.settings;
  std::lock_guard lock(state.mutex);
  if (!state.profile || state.settings != settings) {
    state.settingsSource.reset();
    DeviceProfile::Loaded loaded = DeviceProfile::Load(settings);
    if (!loaded.profile) {
      std::fprintf(stderr, "KvrApi: %s\n", loaded.error.c_str());
      return loaded.result;
    }
    state.profile = std::move(loaded.profile);
    state.settings = std::move(settings);
  }
  if (IsSettled(source, now)) {
    state.settingsSource = std::move(source);
  } else {
    state.settingsSource.reset();
  }
  ++state.openCount;
  return Success;
}

ResultCode Close() {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.openCount == 0) {
    return DeviceNotOpen;
  }
  --state.openCount;
  return Success;
}

std::shared_ptr<DeviceProfile> OpenProfile() {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  return state.openCount == 0 ? nullptr : state.profile;
}

constexpr ExceptionCodes DeviceExceptions{DeviceOutOfMemory, DeviceInternalError,
                                          DeviceInternalError};

} // namespace
} // namespace kvr

extern "C" {

int32_t KVROpen(void) {
  return kvr::GuardExport(kvr::DeviceExceptions, [] { return kvr::Open(); });
}

int32_t KVRClose(void) {
  return kvr::GuardExport(kvr::DeviceExceptions, [] { return kvr::Close(); });
}

int32_t KVRSyncRead(uint16_t index, uint8_t subIndex, uint8_t flags, uint32_t length, void* buffer,
                    uint32_t* count) {
  return kvr::GuardExport(kvr::DeviceExceptions, [&]() -> kvr::ResultCode {
    if (buffer == nullptr || count == nullptr) {
      return kvr::DeviceInvalidArgument;
    }
    *count = 0;
    auto profile = kvr::OpenProfile();
    if (!profile) {
      return kvr::DeviceNotOpen;
    }
    return profile->Read({index, subIndex, flags}, length, static_cast<uint8_t*>(buffer), count);
  });
}

int32_t KVRSyncWrite(uint16_t index, uint8_t subIndex, uint8_t flags, uint32_t length,
                     const void* data) {
  return kvr::GuardExport(kvr::DeviceExceptions, [&]() -> kvr::ResultCode {
    if (data == nullptr && length != 0) {
      return kvr::DeviceInvalidArgument;
    }
    auto profile = kvr::OpenProfile();
    if (!profile) {
      return kvr::DeviceNotOpen;
    }
    return profile->Write({index, subIndex, flags}, length, static_cast<const uint8_t*>(data));
  });
}

} // extern "C"
