// Commands against the two library doubles, with the registry setting under test control.
#pragma once

#include "engine/command_context.h"
#include "soap/read_write_request.h"
#include "tests/doubles/hux_double.h"
#include "tests/doubles/kvr_api_double.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/wire_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kvr::testing_engine {

using wire_bytes::Le32;
using wire_bytes::Record;

constexpr std::array<uint8_t, 6> LocalDevice{};
constexpr std::array<uint8_t, 6> OtherDevice{1, 2, 3, 4, 5, 6};

inline ReadWriteRequest MakeRequest(uint32_t indexGroup, int32_t n, int32_t cbRdLen,
                                    std::string pwrData, std::array<uint8_t, 6> netId = LocalDevice,
                                    uint16_t nPort = 851) {
  ReadWriteRequest request;
  request.netId = netId;
  request.nPort = nPort;
  request.indexGroup = indexGroup;
  request.indexOffset = n;
  request.cbRdLen = cbRdLen;
  request.pwrData = std::move(pwrData);
  return request;
}

class EngineTest : public ::testing::Test {
protected:
  EngineTest() { doubles::KvrDoubleReset(); }

  void SetRemoteAccess(bool enabled) const {
    registry_.Write("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
                    "\"HuxCommunicationEnabled\"=dword:0000000" +
                    std::string(enabled ? "1" : "0") + "\n");
  }
  void UseRemoteLibrary(const char* directory) const { libraryPath_.Set(directory); }

  // Built after the library path is set: the context loads the library when it is built.
  std::unique_ptr<CommandContext> Context(ReadWriteRequest request) const {
    auto context = std::make_unique<CommandContext>(std::move(request));
    context->FillTargetAddress();
    return context;
  }

  std::vector<doubles::KvrCall> KvrCalls() const { return doubles::KvrDoubleCalls(); }

  doubles::TemporaryRegistry registry_;
  doubles::ScopedEnvironment libraryPath_{"KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR};
  doubles::HuxDouble hux_{KVR_HUX_FULL_DIR};
};

} // namespace kvr::testing_engine
