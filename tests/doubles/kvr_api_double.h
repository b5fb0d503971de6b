// Control of the libKvrApi.so test double: scripted results and delivered bytes, and a log
// of every call with its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#define KVR_DOUBLE_EXPORT __attribute__((visibility("default")))

namespace kvr::doubles {

struct KvrCall {
  std::string function;
  uint16_t index = 0;
  uint8_t subIndex = 0;
  uint8_t flags = 0;
  uint32_t length = 0;
  // KVRSyncWrite: the bytes it was given.
  std::string data;
  bool operator==(const KvrCall&) const = default;
};

struct KvrReadScript {
  int32_t result = 0;
  std::string bytes;
  // The count the library reports; the number of bytes delivered when not given.
  std::optional<uint32_t> count;
};

// What the next KVRSyncRead or KVRSyncWrite throws instead of returning.
enum class KvrThrow { Nothing, BadAlloc, OutOfRange, Other };

// Forgets scripts and the log; KVROpen and KVRClose then return 0 and every read or write succeeds,
// a read delivering its whole length with byte k = subIndex + k.
KVR_DOUBLE_EXPORT void KvrDoubleReset();
KVR_DOUBLE_EXPORT void KvrDoubleSetOpenResult(int32_t result);
KVR_DOUBLE_EXPORT void KvrDoubleSetCloseResult(int32_t result);
// Consumed by the following KVRSyncRead calls, one each, in order.
KVR_DOUBLE_EXPORT void KvrDoubleQueueRead(KvrReadScript script);
KVR_DOUBLE_EXPORT void KvrDoubleQueueWriteResult(int32_t result);
KVR_DOUBLE_EXPORT void KvrDoubleThrowOnNextSync(KvrThrow what);
// Benchmarks and stress tests turn the log off so it does not grow without bound.
KVR_DOUBLE_EXPORT void KvrDoubleSetLogging(bool enabled);
KVR_DOUBLE_EXPORT std::vector<KvrCall> KvrDoubleCalls();

} // namespace kvr::doubles
