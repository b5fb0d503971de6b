// Control of the remote-access library's test doubles. The extension loads them at run time, so a
// test reaches a double through its own reference to the same file.
#pragma once

#include "tests/support/test_system.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr::doubles {

struct HuxCall {
  std::string function;
  int32_t port = 0;
  std::array<uint8_t, 8> target{};
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  uint32_t readLength = 0;
  uint32_t writeLength = 0;
  std::string writeData;
  bool bytesReadGiven = false;
  bool operator==(const HuxCall&) const = default;
};

// What every following HuxSyncReadWriteReqEx2 does: its result, the answer it puts into the
// read buffer (cut to the read length), and the bytes-read count it reports.
struct HuxRequestScript {
  int32_t result = 0;
  std::string answer;
  uint32_t bytesRead = 0;
};

} // namespace kvr::doubles

// The control functions every variant exports, C names so that the look-up finds them.
extern "C" {
using HuxDoubleResetFunction = void (*)();
using HuxDoubleSetPortFunction = void (*)(int32_t port);
using HuxDoubleSetLoggingFunction = void (*)(int32_t enabled);
using HuxDoubleScriptRequestFunction = void (*)(const kvr::doubles::HuxRequestScript* script);
using HuxDoubleCopyCallsFunction = void (*)(std::vector<kvr::doubles::HuxCall>* calls);
}

namespace kvr::doubles {

class HuxDouble {
public:
  // directory holds the variant's library file.
  explicit HuxDouble(const std::string& directory)
      : library_(directory + "/" + KVR_HUX_LIBRARY_FILE) {
    reset_ = Resolve<HuxDoubleResetFunction>("HuxDoubleReset");
    setPort_ = Resolve<HuxDoubleSetPortFunction>("HuxDoubleSetPort");
    setLogging_ = Resolve<HuxDoubleSetLoggingFunction>("HuxDoubleSetLogging");
    scriptRequest_ = Resolve<HuxDoubleScriptRequestFunction>("HuxDoubleScriptRequest");
    copyCalls_ = Resolve<HuxDoubleCopyCallsFunction>("HuxDoubleCopyCalls");
    reset_();
  }
  HuxDouble(const HuxDouble&) = delete;
  HuxDouble& operator=(const HuxDouble&) = delete;

  // Port 7, requests succeed with an empty answer, log on.
  void Reset() const { reset_(); }
  void SetPort(int32_t port) const { setPort_(port); }
  void SetLogging(bool enabled) const { setLogging_(enabled ? 1 : 0); }
  void ScriptRequest(const HuxRequestScript& script) const { scriptRequest_(&script); }
  std::vector<HuxCall> Calls() const {
    std::vector<HuxCall> calls;
    copyCalls_(&calls);
    return calls;
  }

private:
  template <typename Function> Function Resolve(const char* name) {
    void* symbol = library_.Symbol(name);
    if (symbol == nullptr) {
      throw std::runtime_error(std::string("double lacks ") + name);
    }
    return reinterpret_cast<Function>(symbol);
  }

  test::DynamicLibrary library_;
  HuxDoubleResetFunction reset_ = nullptr;
  HuxDoubleSetPortFunction setPort_ = nullptr;
  HuxDoubleSetLoggingFunction setLogging_ = nullptr;
  HuxDoubleScriptRequestFunction scriptRequest_ = nullptr;
  HuxDoubleCopyCallsFunction copyCalls_ = nullptr;
};

} // namespace kvr::doubles
