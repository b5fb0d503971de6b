// The remote-access library double. Built three times: with all nineteen functions, without
// HuxSyncReadWriteReqEx2 (HUX_DOUBLE_WITHOUT_REQUEST), and with only the three that the
// extension calls (HUX_DOUBLE_CALLED_ONLY).
#include "interfaces/hux_api.h"
#include "tests/doubles/hux_double.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// C linkage keeps the names unmangled for look-up by name, and default visibility exports them
// even where the build hides symbols.
#define HUX_DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kvr::doubles::HuxCall;
using kvr::doubles::HuxRequestScript;

// The mutex guards all the other fields. Their initial values match what HuxDoubleReset restores,
// so the two must change together.
struct State {
  std::mutex mutex;
  int32_t port = 7;
  HuxRequestScript request;
  bool logging = true;
  std::vector<HuxCall> calls;
};

// The state belongs to the loaded library, so a test and the extension see the same calls and
// script as long as both have the same file loaded.
State& Shared() {
  static State state;
  return state;
}

HuxCall Named(const char* function) {
  HuxCall call;
  call.function = function;
  return call;
}

// The caller must already hold the state's mutex; it is not recursive, so locking it here again
// would hang.
void Log(State& state, HuxCall call) {
  if (state.logging) {
    state.calls.push_back(std::move(call));
  }
}

// Takes the lock itself, unlike Log. Its only users are the uncalled functions below, which
// HUX_DOUBLE_CALLED_ONLY leaves out, hence maybe_unused.
[[maybe_unused]] void LogNamed(const char* function) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  Log(state, Named(function));
}

} // namespace

HUX_DOUBLE_EXPORT void HuxDoubleReset() {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.port = 7;
  state.request = {};
  state.logging = true;
  state.calls.clear();
}

HUX_DOUBLE_EXPORT void HuxDoubleSetPort(int32_t port) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.port = port;
}

HUX_DOUBLE_EXPORT void HuxDoubleSetLogging(int32_t enabled) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.logging = enabled != 0;
}

// The script is copied, so the caller's may go away after the call. It stays in force for every
// later request until replaced or reset.
HUX_DOUBLE_EXPORT void HuxDoubleScriptRequest(const HuxRequestScript* script) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.request = *script;
}

// Copying under the lock gives the test a snapshot that later calls do not change. A C++ vector
// crosses the library boundary here, so both sides must be built with the same HuxCall layout and
// standard library.
HUX_DOUBLE_EXPORT void HuxDoubleCopyCalls(std::vector<HuxCall>* calls) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  *calls = state.calls;
}

HUX_DOUBLE_EXPORT int32_t HuxPortOpenEx(void) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  Log(state, Named("HuxPortOpenEx"));
  return state.port;
}

// Succeeds for whatever port it is given; a wrong one shows only in the log.
HUX_DOUBLE_EXPORT int32_t HuxPortCloseEx(int32_t port) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  HuxCall call = Named("HuxPortCloseEx");
  call.port = port;
  Log(state, std::move(call));
  return 0;
}

#if !defined(HUX_DOUBLE_WITHOUT_REQUEST)
HUX_DOUBLE_EXPORT int32_t HuxSyncReadWriteReqEx2(int32_t port, const TargetAddress* target,
                                                 uint32_t indexGroup, uint32_t indexOffset,
                                                 uint32_t readLength, void* readData,
                                                 uint32_t writeLength, const void* writeData,
                                                 uint32_t* bytesRead) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  HuxCall call = Named("HuxSyncReadWriteReqEx2");
  call.port = port;
  std::memcpy(call.target.data(), target, call.target.size());
  call.indexGroup = indexGroup;
  call.indexOffset = indexOffset;
  call.readLength = readLength;
  call.writeLength = writeLength;
  // Assigning by length keeps zero bytes in the written data, which a C string copy would cut off.
  call.writeData.assign(static_cast<const char*>(writeData), writeLength);
  call.bytesReadGiven = bytesRead != nullptr;
  Log(state, std::move(call));
  const auto& script = state.request;
  // With a ten-byte answer and a read length of 4, four bytes are copied; a shorter answer leaves
  // the rest of the buffer untouched.
  std::memcpy(readData, script.answer.data(), std::min<size_t>(script.answer.size(), readLength));
  // The reported count comes from the script and not from the copy above, so a test can make the
  // two disagree.
  if (bytesRead != nullptr) {
    *bytesRead = script.bytesRead;
  }
  return script.result;
}
#endif

// Looked up by the extension and never called; a call would show in the log.
#if !defined(HUX_DOUBLE_CALLED_ONLY)
#define HUX_DOUBLE_UNCALLED(name)                                                                  \
  HUX_DOUBLE_EXPORT int32_t name(void) {                                                           \
    LogNamed(#name);                                                                               \
    return 0;                                                                                      \
  }
HUX_DOUBLE_UNCALLED(HuxGetDllVersion)
HUX_DOUBLE_UNCALLED(HuxPortOpen)
HUX_DOUBLE_UNCALLED(HuxPortClose)
HUX_DOUBLE_UNCALLED(HuxGetLocalAddress)
HUX_DOUBLE_UNCALLED(HuxSyncWriteReq)
HUX_DOUBLE_UNCALLED(HuxSyncReadReq)
HUX_DOUBLE_UNCALLED(HuxSyncReadReqEx)
HUX_DOUBLE_UNCALLED(HuxSyncReadWriteReq)
HUX_DOUBLE_UNCALLED(HuxSyncReadWriteReqEx)
HUX_DOUBLE_UNCALLED(HuxSyncReadDeviceInfoReq)
HUX_DOUBLE_UNCALLED(HuxSyncWriteControlReq)
HUX_DOUBLE_UNCALLED(HuxSyncReadStateReq)
HUX_DOUBLE_UNCALLED(HuxSyncAddDeviceNotificationReq)
HUX_DOUBLE_UNCALLED(HuxSyncDelDeviceNotificationReq)
HUX_DOUBLE_UNCALLED(HuxSyncSetTimeout)
HUX_DOUBLE_UNCALLED(HuxGetLastError)
#endif
