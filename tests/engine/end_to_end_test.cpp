// Whole requests through the built extension's HttpExtensionProc, with the library doubles
// in place of the device libraries. This binary imports the local double, so the
// extension's import of the local device library binds to it.
#include "base/base64.h"
#include "interfaces/isapi.h"
#include "tests/doubles/hux_double.h"
#include "tests/doubles/kvr_api_double.h"
#include "tests/doubles/test_environment.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"
#include "tests/support/test_system.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using testing_engine::Le32;
using testing_engine::Record;

constexpr uint32_t Read = 0xF080;
constexpr uint32_t Write = 0xF081;

class Extension {
public:
  Extension() : library_(KVR_EXTENSION_PATH) {
    proc_ = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(library_.Symbol("HttpExtensionProc"));
    if (proc_ == nullptr) {
      throw std::runtime_error("no HttpExtensionProc");
    }
  }
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  // The body of the answer to one posted ReadWrite.
  std::string Post(const std::string& body) const {
    test::FixtureEcb ecb;
    ecb.SetBody(body);
    EXPECT_EQ(proc_(&ecb.ecb), static_cast<DWORD>(HSE_STATUS_SUCCESS_AND_KEEP_CONN));
    EXPECT_EQ(ecb.status, "200 OK");
    return ecb.Body();
  }

private:
  test::DynamicLibrary library_;
  PFN_HTTPEXTENSIONPROC proc_ = nullptr;
};

class EndToEnd : public ::testing::Test {
protected:
  EndToEnd() { doubles::KvrDoubleReset(); }

  void SetRemoteAccess(bool enabled) const {
    registry_.Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
                    "\"HuxCommunicationEnabled\"=dword:" +
                    std::string(enabled ? "00000001" : "00000000") + "\n");
  }

  static std::string Body(const std::string& writeBuffer, const std::string& netId,
                          uint32_t indexGroup, int32_t n, int32_t cbRdLen) {
    return test::ReadWriteBody(Base64Encode(writeBuffer), netId, indexGroup, n, cbRdLen);
  }

  doubles::TemporaryRegistry registry_;
  doubles::ScopedEnvironment libraryPath_{"KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR};
  doubles::HuxDouble hux_{KVR_HUX_FULL_DIR};
  Extension extension_;
};

TEST_F(EndToEnd, LocalSumRead) {
  doubles::KvrDoubleQueueRead({0, "\xAA\xBB\xCC\xDD", std::nullopt});
  const std::string body =
      test::ReadWriteBody("gPAAAAAAAAAEAAAAgPAAAAAAAAAAAAAA", "0.0.0.0.0.0", Read, 2, 100);
  EXPECT_EQ(extension_.Post(body), test::ResponseText("AAAAAAQAAAACAabsAAAAAKq7zN0="));
  EXPECT_EQ(doubles::KvrDoubleCalls().size(), 3u);
}

TEST_F(EndToEnd, LocalSumWrite) {
  doubles::KvrDoubleQueueWriteResult(0x11);
  const std::string writeBuffer = Record(Write, 0x00050102, 2) + Record(Write, 3, 0) + "hi";
  EXPECT_EQ(extension_.Post(Body(writeBuffer, "0.0.0.0.0.0", Write, 2, 8)),
            test::ResponseText(Base64Encode(Le32(0x11) + Le32(0xECA60102))));
  const auto calls = doubles::KvrDoubleCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (doubles::KvrCall{"KVRSyncWrite", 5, 2, 1, 2, "hi"}));
}

TEST_F(EndToEnd, RemoteSumReadWhenTheSettingIsOn) {
  SetRemoteAccess(true);
  hux_.ScriptRequest({0, "remote bytes", 6});
  const std::string records = Record(Read, 7, 4);
  EXPECT_EQ(extension_.Post(Body(records, "1.2.3.4.5.6", Read, 1, 32)),
            test::ResponseText(Base64Encode("remote")));
  const auto calls = hux_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].indexGroup, 0xF304u);
  EXPECT_EQ(calls[1].target, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 0x53, 0x03}));
  EXPECT_EQ(calls[1].writeData, records);
  EXPECT_TRUE(doubles::KvrDoubleCalls().empty());
}

TEST_F(EndToEnd, OtherDeviceRunsLocallyWhenTheSettingIsOff) {
  SetRemoteAccess(false);
  const std::string answer = extension_.Post(Body(Record(Read, 0, 2), "1.2.3.4.5.6", Read, 1, 32));
  EXPECT_EQ(answer,
            test::ResponseText(Base64Encode(Le32(0) + Le32(2) + std::string("\x00\x01", 2))));
  EXPECT_TRUE(hux_.Calls().empty());
}

TEST_F(EndToEnd, RemoteSumWriteWithoutTheLibraryAnswersEmpty) {
  SetRemoteAccess(true);
  libraryPath_.Set("/nonexistent");
  EXPECT_EQ(extension_.Post(Body(Record(Write, 0, 1) + "x", "1.2.3.4.5.6", Write, 1, 8)),
            test::ResponseText(""));
}

TEST_F(EndToEnd, FailuresAreFaults) {
  EXPECT_EQ(extension_.Post(Body(Record(Read, 0, 1), "0.0.0.0.0.0", Read, 0, 8)),
            test::FaultText(0xA03D0104, "Invalid argument"));
  EXPECT_EQ(extension_.Post(Body(Record(Write, 0, 5) + "abc", "0.0.0.0.0.0", Write, 1, 8)),
            test::FaultText(0xA03D0102, "Invalid writebuffer"));
  SetRemoteAccess(true);
  hux_.SetPort(0);
  EXPECT_EQ(extension_.Post(Body(Record(Read, 0, 1), "1.2.3.4.5.6", Read, 1, 8)),
            test::FaultText(0xECAF0421, "Unknown error"));
  doubles::KvrDoubleSetOpenResult(static_cast<int32_t>(0x98110002));
  EXPECT_EQ(extension_.Post(Body(Record(Read, 0, 1), "0.0.0.0.0.0", Read, 1, 8)),
            test::FaultText(0x98110002, "Unknown error"));
}

// Many requests at once, each with its own context, library reference and backend calls.
TEST_F(EndToEnd, ConcurrentRequestsEachGetTheirOwnAnswer) {
  SetRemoteAccess(true);
  hux_.ScriptRequest({0, "far", 3});
  hux_.SetLogging(false);
  doubles::KvrDoubleSetLogging(false);
  constexpr int Threads = 8;
  constexpr int RequestsPerThread = 25;
  std::vector<int> wrong(Threads, 0);
  std::vector<std::thread> workers;
  workers.reserve(Threads);
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&, t] {
      const auto subIndex = static_cast<uint8_t>(0x10 * t);
      const std::string localRead = Body(Record(Read, subIndex, 3), "0.0.0.0.0.0", Read, 1, 16);
      const std::string localExpected = test::ResponseText(
          Base64Encode(Le32(0) + Le32(3) +
                       std::string{static_cast<char>(subIndex), static_cast<char>(subIndex + 1),
                                   static_cast<char>(subIndex + 2)}));
      const std::string remoteRead = Body(Record(Read, 1, 3), "1.2.3.4.5.6", Read, 1, 16);
      const std::string localWrite =
          Body(Record(Write, subIndex, 1) + "w", "0.0.0.0.0.0", Write, 1, 4);
      for (int i = 0; i < RequestsPerThread; ++i) {
        wrong[t] += extension_.Post(localRead) != localExpected;
        wrong[t] += extension_.Post(remoteRead) != test::ResponseText(Base64Encode("far"));
        wrong[t] += extension_.Post(localWrite) != test::ResponseText(Base64Encode(Le32(0)));
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
}

} // namespace
} // namespace kvr
