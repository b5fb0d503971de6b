// The exported functions: one device profile per process, shared by all requests.
#include "interfaces/kvr_api.h"

#include "base/exception_guard.h"
#include "devices/host_report.h"
#include "devices/kvrapi/device_profile.h"
#include "devices/kvrapi/device_settings.h"
#include "devices/kvrapi/file_stamp.h"
#include "devices/kvrapi/thread_end.h"
#include "platform/file_location.h"
#include "wire/device_results.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kvr {
namespace {

struct ProcessState {
  std::mutex mutex;
  std::shared_ptr<DeviceProfile> profile;
  DeviceSettings settings;
  // The registry file the settings were read from, while it vouches for them.
  std::optional<FileStamp> settingsSource;
  // The parameter table the profile was loaded from, while it vouches for it; and a changed
  // table that did not load, tried again only once it changes once more.
  std::optional<FileStamp> tableSource;
  std::optional<FileStamp> rejectedTable;
  // The table the profile was last loaded from. A table too fresh to vouch for itself is loaded
  // again at every open, and only a new stamp means that it changed.
  std::optional<FileStamp> loadedTable;
  // The file change count plus one at which both sources were last found as they are, while
  // the system watches them, or 0; and the registry file that count speaks for.
  std::atomic<uint64_t> vouchedAt{0};
  std::string verifiedRegistry;
  // Moves whenever the profile or the registry file vouched for changes, so that a thread may
  // keep what it opened last while the serial and the vouch stand.
  std::atomic<uint64_t> serial{0};
  // Stores whose directory was cleared of an interrupted save's temporaries.
  std::set<std::string> clearedStores;
};

constexpr uint64_t NoSerial = UINT64_MAX;

// One request's use of the device, from its KVROpen to its KVRClose on the thread that serves
// it. Its reads all see the values of the open, without a lock; its writes are committed
// together at the close. Where the thread's end can release it, the thread keeps it for its
// next open, which then takes no lock and no shared reference while nothing has changed.
struct Session {
  std::shared_ptr<DeviceProfile> profile;
  // Its base holds the values of the open.
  WriteBatch batch;
  uint32_t opens = 0;
  bool kept = false;
  // What the profile was found under: the registry file, the state's serial, and the serial
  // of the values in the batch's base.
  std::string registryFile;
  uint64_t stateSerial = NoSerial;
  uint64_t valuesSerial = NoSerial;
};

void DeleteSession(void* session) {
  delete static_cast<Session*>(session);
}

// The thread's session. The thread-local slot holds only a pointer: mingw's emulated
// thread-local storage may free a thread's objects before their destructors run at the
// thread's end, so nothing with a destructor lives there.
Session*& ThreadSession() {
  thread_local Session* session = nullptr;
  return session;
}

// A session the thread cannot keep ends with its use.
void EndSession(Session*& session) {
  if (!session->kept) {
    delete std::exchange(session, nullptr);
  }
}

ProcessState& State() {
  static ProcessState state;
  return state;
}

// A broken table, store or disk fails every request until it is mended: once a minute is
// enough.
void ReportOpenFailure(const std::string& problem) {
  static LogThrottle throttle(std::chrono::minutes(1));
  if (const std::string line = throttle.Pass(problem, problem); !line.empty()) {
    ReportLine(LogLevel::Error, "KvrApi", line);
  }
}

std::string LoadedTablePath() {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  return state.settings.tablePath;
}

// The loaded profile while nothing has happened to its sources since they were vouched for.
std::shared_ptr<DeviceProfile> VerifiedProfile(const std::string& registryFile, uint64_t changes) {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  const bool verified =
      state.vouchedAt.load() == changes + 1 && state.verifiedRegistry == registryFile;
  return verified ? state.profile : nullptr;
}

// Sources found as the loaded profile has them while the system watched them vouch for it
// until the change count moves: any change made after the watch began moves it.
void VouchForSources(ProcessState& state, bool watched, const std::string& registryFile,
                     uint64_t changes) {
  if (watched) {
    if (state.verifiedRegistry != registryFile) {
      state.verifiedRegistry = registryFile;
      state.serial.fetch_add(1);
    }
    state.vouchedAt.store(changes + 1);
  } else {
    state.vouchedAt.store(0);
  }
}

// The loaded profile when the registry file is the one its settings came from and the
// parameter table the one it was loaded from (or a broken one already refused).
std::shared_ptr<DeviceProfile> UnchangedProfile(const FileStamp& source, const FileStamp& table,
                                                bool watched, uint64_t changes) {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.profile || state.settingsSource != source ||
      (state.tableSource != table && state.rejectedTable != table)) {
    return nullptr;
  }
  VouchForSources(state, watched && state.tableSource == table, source.path, changes);
  return state.profile;
}

// A save cut short leaves its temporary file beside the store; the first load of a store in
// this process removes them.
void ClearInterruptedSaves(ProcessState& state, const std::string& storePath) {
  if (!state.clearedStores.insert(storePath).second) {
    return;
  }
  const std::vector<std::string> removed = RemoveInterruptedSaves(storePath);
  if (!removed.empty()) {
    std::string names;
    for (const std::string& name : removed) {
      names += " " + name;
    }
    ReportLine(LogLevel::Warning, "KvrApi",
               "removed the temporary files of interrupted saves beside " + storePath + ":" +
                   names);
  }
}

// The first load of a store says what it found there; any load that finds it damaged says
// where, once, and writes it anew.
void ReportStore(const DeviceProfile::Loaded& loaded, bool firstLoad) {
  for (const std::string& problem : loaded.storeProblems) {
    ReportLine(LogLevel::Warning, "KvrApi", loaded.profile->StorePath() + ": " + problem);
  }
  if (!loaded.storeSummary.empty() && (firstLoad || !loaded.storeProblems.empty())) {
    ReportLine(loaded.storeProblems.empty() ? LogLevel::Info : LogLevel::Warning, "KvrApi",
               loaded.storeSummary);
  }
}

// Loads the profile of settings into state. A table that changed under the same settings and
// no longer loads leaves the loaded profile in place, and the log says why.
ResultCode LoadProfile(ProcessState& state, DeviceSettings& settings, const FileStamp& table) {
  const bool reload = state.profile && state.settings == settings;
  const bool firstLoad = !state.clearedStores.contains(settings.storePath);
  ClearInterruptedSaves(state, settings.storePath);
  DeviceProfile::Loaded loaded = DeviceProfile::Load(settings, state.profile.get());
  if (!loaded.profile && reload) {
    ReportOpenFailure("the parameter table " + settings.tablePath + " changed but does not load (" +
                      loaded.error + "); the device goes on with the table it had");
    state.rejectedTable = table;
    return Success;
  }
  if (!loaded.profile) {
    ReportOpenFailure(loaded.error);
    return loaded.result;
  }
  ReportStore(loaded, firstLoad);
  if (reload && state.loadedTable != table) {
    ReportLine(LogLevel::Info, "KvrApi",
               "the parameter table " + settings.tablePath + " changed: reloaded");
  }
  state.profile = std::move(loaded.profile);
  state.serial.fetch_add(1);
  state.settings = std::move(settings);
  state.rejectedTable.reset();
  state.loadedTable = table;
  return Success;
}

// A changed registry file takes effect with the next request: its settings are read again
// and the profile is reloaded when they differ. So does a changed parameter table.
ResultCode CurrentProfile(std::shared_ptr<DeviceProfile>& profile, uint64_t changes,
                          const std::string& registryFile) {
  if ((profile = VerifiedProfile(registryFile, changes))) {
    return Success;
  }
  const auto now = std::chrono::system_clock::now();
  const std::string tablePath = LoadedTablePath();
  // Watched before the stamps are taken, so that no change falls between the two.
  bool watched = WatchFile(registryFile) && WatchFile(tablePath);
  FileStamp source = TakeFileStamp(registryFile);
  FileStamp table = TakeFileStamp(tablePath);
  if ((profile = UnchangedProfile(source, table, watched, changes))) {
    return Success;
  }
  DeviceSettingsResult read = ReadDeviceSettings();
  ProcessState& state = State();
  if (read.result != Success) {
    ReportOpenFailure(read.error);
    std::lock_guard lock(state.mutex);
    state.settingsSource.reset();
    state.vouchedAt.store(0);
    return read.result;
  }
  DeviceSettings& settings = read.settings;
  watched = watched && (settings.tablePath == tablePath || WatchFile(settings.tablePath));
  table = TakeFileStamp(settings.tablePath);
  std::lock_guard lock(state.mutex);
  state.settingsSource.reset();
  state.vouchedAt.store(0);
  const bool tableChanged = state.tableSource != table && state.rejectedTable != table;
  const bool tableRead = !state.profile || state.settings != settings || tableChanged;
  if (tableRead) {
    state.tableSource.reset();
    if (const ResultCode loaded = LoadProfile(state, settings, table); loaded != Success) {
      return loaded;
    }
  }
  // Only a registry file's stamp speaks for the settings: the system's own registry is read
  // again at every open.
  if (!registryFile.empty() && IsSettled(source, now)) {
    state.settingsSource = source;
  }
  if (IsSettled(table, now) && state.rejectedTable != table) {
    state.tableSource = table;
  }
  // The settings were read after the watch began, and so was the table unless its settled
  // stamp already spoke for it: fresh files need not be read again at every open.
  VouchForSources(state, watched && (tableRead || state.tableSource == table), registryFile,
                  changes);
  profile = state.profile;
  return Success;
}

// The session's profile and values as they are now: those it holds while the watch vouches
// for the sources and neither the profile nor the values have moved since.
ResultCode RefreshSession(Session& session) {
  const uint64_t changes = FileChangeCount();
  const std::string_view registryFile = RegistryFileName();
  ProcessState& state = State();
  const bool unchanged = session.profile && state.vouchedAt.load() == changes + 1 &&
                         state.serial.load() == session.stateSerial &&
                         session.registryFile == registryFile;
  if (!unchanged) {
    // Taken before the look, so that a change meanwhile shows at the next open.
    const uint64_t serial = state.serial.load();
    std::shared_ptr<DeviceProfile> profile;
    if (const ResultCode found = CurrentProfile(profile, changes, std::string(registryFile));
        found != Success) {
      return found;
    }
    if (profile != session.profile) {
      session.profile = std::move(profile);
      session.valuesSerial = NoSerial;
    }
    session.stateSerial = serial;
    session.registryFile = registryFile;
  }
  if (session.valuesSerial != session.profile->ValuesSerial()) {
    session.batch.base = session.profile->Values(session.valuesSerial);
  }
  return Success;
}

// A nested open joins the session that is already open on this thread.
ResultCode Open() {
  Session*& open = ThreadSession();
  if (open && open->opens > 0) {
    ++open->opens;
    return Success;
  }
  if (!open) {
    auto session = std::make_unique<Session>();
    session->kept = ReleaseAtThreadEnd(session.get(), DeleteSession);
    open = session.release();
  }
  if (const ResultCode opened = RefreshSession(*open); opened != Success) {
    EndSession(open);
    return opened;
  }
  open->opens = 1;
  return Success;
}

// The loaded profile as it is, without looking at the files.
std::shared_ptr<DeviceProfile> LoadedProfile() {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  return state.profile;
}

// The writes of the session, accepted again by a profile loaded since its open; false with
// result set when the profile now refuses one of them, which then none of them may be.
bool HandOver(Session& session, const std::shared_ptr<DeviceProfile>& successor,
              ResultCode& result) {
  WriteBatch batch{successor->Values(), {}};
  for (const WriteBatch::Entry& entry : session.batch.entries) {
    const std::string& value = *session.batch.ValueOf(entry);
    result = successor->Accept(*batch.base, entry.address, static_cast<uint32_t>(value.size()),
                               reinterpret_cast<const uint8_t*>(value.data()), batch);
    if (result != Success) {
      return false;
    }
  }
  session.profile = successor;
  session.batch = std::move(batch);
  session.stateSerial = NoSerial;
  session.valuesSerial = NoSerial;
  return true;
}

// A table reloaded during the session retires the profile it opened: its writes then go to
// the profile that took over the store.
ResultCode CommitSession(Session& session) {
  for (;;) {
    if (const auto committed = session.profile->CommitUnlessRetired(session.batch)) {
      return *committed;
    }
    ResultCode refused = Success;
    if (!HandOver(session, LoadedProfile(), refused)) {
      return refused;
    }
  }
}

// The last close commits the session's writes; its result is whether they are durable.
ResultCode Close() {
  Session*& open = ThreadSession();
  if (!open || open->opens == 0) {
    return DeviceNotOpen;
  }
  if (--open->opens > 0) {
    return Success;
  }
  const ResultCode committed = CommitSession(*open);
  // A refused batch is not kept for the next open.
  open->batch.entries.clear();
  if (committed == DeviceStoreWriteFailed) {
    ReportOpenFailure("the written values could not be made durable in " +
                      open->profile->StorePath() +
                      "; the sum write was refused. Check that its directory is writable and "
                      "the disk has room");
  }
  EndSession(open);
  return committed;
}

Session* OpenSession() {
  Session* session = ThreadSession();
  return session != nullptr && session->opens > 0 ? session : nullptr;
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
    return session->profile->Read(*session->batch.base, session->batch, {index, subIndex, flags},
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
    return session->profile->Accept(*session->batch.base, {index, subIndex, flags}, length,
                                    static_cast<const uint8_t*>(data), session->batch);
  });
}

} // extern "C"
