// Routing: which backend serves a command, and how it is opened and closed.
#include "engine/route_command.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using doubles::KvrDoubleSetOpenResult;
using testing_engine::EngineTest;
using testing_engine::LocalDevice;
using testing_engine::MakeRequest;
using testing_engine::OtherDevice;
using testing_engine::Record;

constexpr uint32_t Read = 0xF080;
constexpr uint32_t Write = 0xF081;

std::vector<std::string> Functions(const auto& calls) {
  std::vector<std::string> names;
  names.reserve(calls.size());
  for (const auto& call : calls) {
    names.push_back(call.function);
  }
  return names;
}

class RouteCommandTest : public EngineTest {
protected:
  ResultCode Route(ReadWriteRequest request) {
    readBuffer_.clear();
    CommandContext context(std::move(request));
    return RouteCommand(context, readBuffer_);
  }
  static ReadWriteRequest ReadOne(std::array<uint8_t, 6> netId) {
    return MakeRequest(Read, 1, 64, Record(Read, 0x10, 2), netId, 258);
  }
  static ReadWriteRequest WriteOne(std::array<uint8_t, 6> netId) {
    return MakeRequest(Write, 1, 64, Record(Write, 0x10, 2) + "ab", netId, 258);
  }
  ByteString readBuffer_;
};

struct RoutingCase {
  const char* what;
  std::array<uint8_t, 6> netId;
  std::optional<bool> setting;
  uint32_t indexGroup;
  bool remote;
};

void PrintTo(const RoutingCase& c, std::ostream* os) {
  *os << c.what;
}

class Routing : public RouteCommandTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(Routing, PicksTheBackend) {
  const RoutingCase& c = GetParam();
  if (c.setting) {
    SetRemoteAccess(*c.setting);
  }
  const auto request = c.indexGroup == Read ? ReadOne(c.netId) : WriteOne(c.netId);
  ASSERT_EQ(Route(request), Success);
  if (c.remote) {
    EXPECT_TRUE(KvrCalls().empty());
    const auto calls = hux_.Calls();
    EXPECT_EQ(Functions(calls), (std::vector<std::string>{"HuxPortOpenEx", "HuxSyncReadWriteReqEx2",
                                                          "HuxPortCloseEx"}));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].indexGroup, c.indexGroup == Read ? 0xF304u : 0xF305u);
    EXPECT_EQ(calls[1].port, 7);
    EXPECT_EQ(calls[2].port, 7);
  } else {
    EXPECT_TRUE(hux_.Calls().empty());
    const std::string operation = c.indexGroup == Read ? "KVRSyncRead" : "KVRSyncWrite";
    EXPECT_EQ(Functions(KvrCalls()), (std::vector<std::string>{"KVROpen", operation, "KVRClose"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(RoutingCase{"local_read_setting_on", LocalDevice, true, Read, false},
                      RoutingCase{"local_write_setting_on", LocalDevice, true, Write, false},
                      RoutingCase{"local_read_setting_off", LocalDevice, false, Read, false},
                      RoutingCase{"other_read_setting_off", OtherDevice, false, Read, false},
                      RoutingCase{"other_write_setting_off", OtherDevice, false, Write, false},
                      RoutingCase{"other_read_no_setting", OtherDevice, std::nullopt, Read, false},
                      RoutingCase{"other_read_setting_on", OtherDevice, true, Read, true},
                      RoutingCase{"other_write_setting_on", OtherDevice, true, Write, true},
                      RoutingCase{"one_byte_set_is_other", {0, 0, 0, 0, 0, 1}, true, Read, true}),
    test::CaseName());

TEST_F(RouteCommandTest, ValidationFailsBeforeAnyBackendIsOpened) {
  SetRemoteAccess(true);
  for (auto netId : {LocalDevice, OtherDevice}) {
    EXPECT_EQ(Route(MakeRequest(Read, 0, 64, Record(Read, 0, 1), netId)), InvalidArgument);
  }
  EXPECT_TRUE(KvrCalls().empty());
  EXPECT_TRUE(hux_.Calls().empty());
  EXPECT_TRUE(readBuffer_.empty());
}

TEST_F(RouteCommandTest, SettingIsReadAfreshForEveryCommand) {
  SetRemoteAccess(true);
  ASSERT_EQ(Route(ReadOne(OtherDevice)), Success);
  SetRemoteAccess(false);
  ASSERT_EQ(Route(ReadOne(OtherDevice)), Success);
  EXPECT_EQ(hux_.Calls().size(), 3u);
  EXPECT_EQ(KvrCalls().size(), 3u);
}

TEST_F(RouteCommandTest, FailedOpenOfTheLocalLibraryEndsTheCommandWithoutClose) {
  KvrDoubleSetOpenResult(static_cast<int32_t>(0x98110002));
  EXPECT_EQ(Route(ReadOne(LocalDevice)), 0x98110002u);
  EXPECT_EQ(Functions(KvrCalls()), (std::vector<std::string>{"KVROpen"}));
  EXPECT_TRUE(readBuffer_.empty());

  // Positive is not a failure, yet the command still does not run.
  doubles::KvrDoubleReset();
  KvrDoubleSetOpenResult(3);
  EXPECT_EQ(Route(ReadOne(LocalDevice)), 3u);
  EXPECT_EQ(Functions(KvrCalls()), (std::vector<std::string>{"KVROpen"}));
  EXPECT_TRUE(readBuffer_.empty());
}

TEST_F(RouteCommandTest, LocalLibraryIsClosedAlsoWhenTheSumOperationFails) {
  EXPECT_EQ(Route(MakeRequest(Write, 1, 64, Record(Write, 0, 9) + "short")), InvalidWriteBuffer);
  EXPECT_EQ(Functions(KvrCalls()), (std::vector<std::string>{"KVROpen", "KVRClose"}));
}

struct CloseCase {
  const char* what;
  ReadWriteRequest request;
  ResultCode expected;
  bool answered;
};

class FailingClose : public RouteCommandTest, public ::testing::WithParamInterface<CloseCase> {};

// Only a sum write commits at the close; a read has nothing to lose, and a command that has
// already failed keeps its own code.
TEST_P(FailingClose, FailsOnlyASumWriteThatSucceeded) {
  const CloseCase& c = GetParam();
  doubles::KvrDoubleSetCloseResult(static_cast<int32_t>(0xECA60206));
  EXPECT_EQ(Route(c.request), c.expected);
  EXPECT_EQ(readBuffer_.empty(), !c.answered);
  EXPECT_EQ(Functions(KvrCalls()).back(), "KVRClose");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingClose,
    ::testing::Values(
        CloseCase{"write", MakeRequest(Write, 1, 64, Record(Write, 0x10, 2) + "ab"), 0xECA60206,
                  false},
        CloseCase{"read", MakeRequest(Read, 1, 64, Record(Read, 0x10, 2)), Success, true},
        CloseCase{"failed_write", MakeRequest(Write, 1, 64, Record(Write, 0, 9) + "short"),
                  InvalidWriteBuffer, false}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return param.param.what; });

TEST_F(RouteCommandTest, RemotePortZeroEndsTheCommand) {
  SetRemoteAccess(true);
  hux_.SetPort(0);
  EXPECT_EQ(Route(ReadOne(OtherDevice)), 0xECAF0421u);
  EXPECT_EQ(Functions(hux_.Calls()), (std::vector<std::string>{"HuxPortOpenEx"}));
}

TEST_F(RouteCommandTest, RemotePortIsClosedAlsoWhenTheSumOperationFails) {
  SetRemoteAccess(true);
  hux_.SetPort(-20);
  EXPECT_EQ(Route(MakeRequest(Write, 1, 64, Record(Write, 0, 9) + "short", OtherDevice)),
            InvalidWriteBuffer);
  const auto calls = hux_.Calls();
  EXPECT_EQ(Functions(calls), (std::vector<std::string>{"HuxPortOpenEx", "HuxPortCloseEx"}));
  EXPECT_EQ(calls.back().port, -20);
}

TEST_F(RouteCommandTest, RemoteTargetIsNetIdAndPort) {
  SetRemoteAccess(true);
  ASSERT_EQ(Route(ReadOne(OtherDevice)), Success);
  ASSERT_EQ(hux_.Calls().size(), 3u);
  EXPECT_EQ(hux_.Calls()[1].target, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 2, 1}));
}

TEST_F(RouteCommandTest, RemoteWithoutTheLibrarySucceedsWithAnEmptyReadBuffer) {
  SetRemoteAccess(true);
  UseRemoteLibrary("/nonexistent");
  EXPECT_EQ(Route(ReadOne(OtherDevice)), Success);
  EXPECT_TRUE(readBuffer_.empty());
  EXPECT_TRUE(KvrCalls().empty());
  EXPECT_TRUE(hux_.Calls().empty());
}

TEST_F(RouteCommandTest, CalledOnlyLibraryServesRemoteCommandsFully) {
  SetRemoteAccess(true);
  UseRemoteLibrary(KVR_HUX_CALLED_ONLY_DIR);
  doubles::HuxDouble calledOnly(KVR_HUX_CALLED_ONLY_DIR);
  calledOnly.ScriptRequest({0, "answer", 6});
  EXPECT_EQ(Route(ReadOne(OtherDevice)), Success);
  EXPECT_EQ(readBuffer_, "answer");
  EXPECT_EQ(calledOnly.Calls().size(), 3u);
}

struct ExceptionCase {
  const char* what;
  doubles::KvrThrow raised;
  uint32_t indexGroup;
  ResultCode expected;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) {
  *os << c.what;
}

class ExceptionInSumOperation : public RouteCommandTest,
                                public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ExceptionInSumOperation, BecomesItsCodeAndTheLibraryIsStillClosed) {
  const ExceptionCase& c = GetParam();
  doubles::KvrDoubleThrowOnNextSync(c.raised);
  const auto request = c.indexGroup == Read ? ReadOne(LocalDevice) : WriteOne(LocalDevice);
  EXPECT_EQ(Route(request), c.expected);
  EXPECT_TRUE(readBuffer_.empty());
  EXPECT_EQ(Functions(KvrCalls()).back(), "KVRClose");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionInSumOperation,
    ::testing::Values(
        ExceptionCase{"read_out_of_memory", doubles::KvrThrow::BadAlloc, Read, OutOfMemory},
        ExceptionCase{"read_out_of_range", doubles::KvrThrow::OutOfRange, Read, OutOfRange},
        ExceptionCase{"read_other", doubles::KvrThrow::Other, Read, UnspecificError},
        ExceptionCase{"write_out_of_memory", doubles::KvrThrow::BadAlloc, Write, OutOfMemory},
        ExceptionCase{"write_out_of_range", doubles::KvrThrow::OutOfRange, Write, OutOfRange},
        ExceptionCase{"write_other", doubles::KvrThrow::Other, Write, UnspecificError}),
    test::CaseName());

} // namespace
} // namespace kvr
