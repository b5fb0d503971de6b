// The exported functions: one device profile per process, shared by all requests.
#include "interfaces/kvr_api.h"

#include "base/exception_guard.h"
#include "devices/host_report.h"
#include "devices/kvrapi/device_profile.h"
#include "devices/kvrapi/device_settings.h"
#include "devices/kvrapi/file_stamp.h"
#include "platform/file_location.h"
#include "wire/device_results.h"

#include <mutex>
#include <optional>
#include <utility>

namespace kvr {
namespace {

struct ProcessState {
  std::mutex mutex;
  std::shared_ptr<DeviceProfile> profile;
  DeviceSettings settings;
  // The registry file the settings were read from, while it vouches for them.
  std::optional<FileStamp> settingsSource;
};

// One request's use of the device, from its KVROpen to its KVRClose on the thread that serves
// it. Its reads all see the values of the open, without a lock; its writes are committed
// together at the close.
struct Session {
  std::shared_ptr<DeviceProfile> profile;
  std::shared_ptr<const ParameterValues> values;
  WriteBatch batch;
  uint32_t opens = 0;
};

Session& ThreadSession() {
  thread_local Session session;
  return session;
}

ProcessState& State() {
  static ProcessState state;
  return state;
}

// A broken table or store fails every request until it is mended: once a minute is enough.
void ReportOpenFailure(const std::string& problem) {
  static LogThrottle throttle(std::chrono::minutes(1));
  if (const std::string line = throttle.Pass(problem, problem); !line.empty()) {
    ReportLine(LogLevel::Error, "KvrApi", line);
  }
}

FileStamp RegistryFileStamp() {
  return TakeFileStamp(RegistryFileName());
}

// The loaded profile when the registry file is the one its settings came from.
std::shared_ptr<DeviceProfile> UnchangedProfile(const FileStamp& source) {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.profile || state.settingsSource != source) {
    return nullptr;
  }
  return state.profile;
}

// A changed registry file takes effect with the next request: its settings are read again
// and the profile is reloaded when they differ.
ResultCode CurrentProfile(std::shared_ptr<DeviceProfile>& profile) {
  const auto now = std::chrono::system_clock::now();
  FileStamp source = RegistryFileStamp();
  if ((profile = UnchangedProfile(source))) {
    return Success;
  }
  DeviceSettingsResult read = ReadDeviceSettings();
  ProcessState& state = State();
  if (read.result != Success) {
    ReportOpenFailure(read.error);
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
      ReportOpenFailure(loaded.error);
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
  profile = state.profile;
  return Success;
}

// A nested open joins the session that is already open on this thread.
ResultCode Open() {
  Session& session = ThreadSession();
  if (session.opens > 0) {
    ++session.opens;
    return Success;
  }
  std::shared_ptr<DeviceProfile> profile;
  if (const ResultCode opened = CurrentProfile(profile); opened != Success) {
    return opened;
  }
  session.values = profile->Values();
  session.profile = std::move(profile);
  session.opens = 1;
  return Success;
}

// The last close commits the session's writes; its result is whether they are durable.
ResultCode Close() {
  Session& session = ThreadSession();
  if (session.opens == 0) {
    return DeviceNotOpen;
  }
  if (--session.opens > 0) {
    return Success;
  }
  Session ended = std::exchange(session, Session{});
  return ended.profile->Commit(ended.batch);
}

Session* OpenSession() {
  Session& session = ThreadSession();
  return session.opens == 0 ? nullptr : &session;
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
    const kvr::Session* session = kvr::OpenSession();
    if (session == nullptr) {
      return kvr::DeviceNotOpen;
    }
    return session->profile->Read(*session->values, session->batch, {index, subIndex, flags},
                                  length, static_cast<uint8_t*>(buffer), count);
  });
}

int32_t KVRSyncWrite(uint16_t index, uint8_t subIndex, uint8_t flags, uint32_t length,
                     const void* data) {
  return kvr::GuardExport(kvr::DeviceExceptions, [&]() -> kvr::ResultCode {
    if (data == nullptr && length != 0) {
      return kvr::DeviceInvalidArgument;
    }
    kvr::Session* session = kvr::OpenSession();
    if (session == nullptr) {
      return kvr::DeviceNotOpen;
    }
    return session->profile->Accept({index, subIndex, flags}, length,
                                    static_cast<const uint8_t*>(data), session->batch);
  });
}

} // extern "C"
