#include "tests/doubles/kvr_api_double.h"

#include "interfaces/kvr_api.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace kvr::doubles {

namespace {

struct State {
  std::mutex mutex;
  int32_t openResult = 0;
  int32_t closeResult = 0;
  std::deque<KvrReadScript> reads;
  std::deque<int32_t> writes;
  bool logging = true;
  KvrThrow nextThrow = KvrThrow::Nothing;
  std::vector<KvrCall> calls;
};

State& Shared() {
  static State state;
  return state;
}

void Log(State& state, KvrCall call) {
  if (state.logging) {
    state.calls.push_back(std::move(call));
  }
}

void ThrowIfScripted(State& state) {
  const KvrThrow what = std::exchange(state.nextThrow, KvrThrow::Nothing);
  switch (what) {
  case KvrThrow::BadAlloc:
    throw std::bad_alloc();
  case KvrThrow::OutOfRange:
    throw std::out_of_range("scripted");
  case KvrThrow::Other:
    throw std::runtime_error("scripted");
  case KvrThrow::Nothing:
    break;
  }
}

KvrReadScript DefaultRead(uint8_t subIndex, uint32_t length) {
  KvrReadScript script;
  script.bytes.resize(length);
  for (uint32_t k = 0; k < length; ++k) {
    script.bytes[k] = static_cast<char>(subIndex + k);
  }
  return script;
}

} // namespace

void KvrDoubleReset() {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.openResult = 0;
  state.closeResult = 0;
  state.reads.clear();
  state.writes.clear();
  state.logging = true;
  state.nextThrow = KvrThrow::Nothing;
  state.calls.clear();
}

void KvrDoubleSetOpenResult(int32_t result) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.openResult = result;
}

void KvrDoubleSetCloseResult(int32_t result) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.closeResult = result;
}

void KvrDoubleQueueRead(KvrReadScript script) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.reads.push_back(std::move(script));
}

void KvrDoubleQueueWriteResult(int32_t result) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.writes.push_back(result);
}

void KvrDoubleThrowOnNextSync(KvrThrow what) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.nextThrow = what;
}

void KvrDoubleSetLogging(bool enabled) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.logging = enabled;
}

std::vector<KvrCall> KvrDoubleCalls() {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  return state.calls;
}

} // namespace kvr::doubles

using kvr::doubles::KvrCall;
using kvr::doubles::Shared;

int32_t KVROpen(void) {
  auto& state = Shared();
  std::lock_guard lock(state.mutex);
  Log(state, KvrCall{"KVROpen", 0, 0, 0, 0, {}});
  return state.openResult;
}

int32_t KVRClose(void) {
  auto& state = Shared();
  std::lock_guard lock(state.mutex);
  Log(state, KvrCall{"KVRClose", 0, 0, 0, 0, {}});
  return state.closeResult;
}

int32_t KVRSyncRead(uint16_t index, uint8_t subIndex, uint8_t flags, uint32_t length, void* buffer,
                    uint32_t* count) {
  auto& state = Shared();
  std::lock_guard lock(state.mutex);
  Log(state, KvrCall{"KVRSyncRead", index, subIndex, flags, length, {}});
  kvr::doubles::ThrowIfScripted(state);
  kvr::doubles::KvrReadScript script;
  if (state.reads.empty()) {
    script = kvr::doubles::DefaultRead(subIndex, length);
  } else {
    script = std::move(state.reads.front());
    state.reads.pop_front();
  }
  // Never more than the buffer holds, whatever count is scripted.
  const size_t delivered = std::min<size_t>(script.bytes.size(), length);
  std::memcpy(buffer, script.bytes.data(), delivered);
  *count = script.count.value_or(static_cast<uint32_t>(delivered));
  return script.result;
}

int32_t KVRSyncWrite(uint16_t index, uint8_t subIndex, uint8_t flags, uint32_t length,
                     const void* data) {
  auto& state = Shared();
  std::lock_guard lock(state.mutex);
  Log(state, KvrCall{"KVRSyncWrite", index, subIndex, flags, length,
                     std::string(static_cast<const char*>(data), length)});
  kvr::doubles::ThrowIfScripted(state);
  if (state.writes.empty()) {
    return 0;
  }
  const int32_t result = state.writes.front();
  state.writes.pop_front();
  return result;
}
