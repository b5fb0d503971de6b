// Every code a device library returns has a meaning for the client and the log.
#include "wire/device_results.h"

#include "wire/sum_command_constants.h"

#include <gtest/gtest.h>

#include <set>

namespace kvr {
namespace {

TEST(DeviceResults, EveryCodeOfBothLibrariesIsDescribed) {
  // The list is kept by hand: a new code is checked here only once it has been added.
  const ResultCode codes[] = {
      SubcommandLengthZero,
      SubcommandTooLong,
      DeviceNotOpen,
      DeviceSettingsInvalid,
      DeviceTableInvalid,
      DeviceStoreInvalid,
      DeviceOutOfMemory,
      DeviceInternalError,
      DeviceUnknownObject,
      DeviceReadOnly,
      DeviceWrongSize,
      DeviceInvalidArgument,
      DeviceStatusUnavailable,
      DeviceStoreWriteFailed,
      HuxNotSupported,
      HuxUnknownPort,
      HuxInvalidArgument,
      HuxUnsupportedIndexGroup,
      HuxOutOfMemory,
      HuxInternalError,
      HuxNoRoute,
      HuxConnectFailed,
      HuxTimeout,
      HuxHttpError,
      HuxPeerFault,
      HuxBadAnswer,
      HuxTransportError,
      HuxTooManyCalls,
      HuxRouteBusy,
      HuxRouteSuspended,
  };
  // The set holds views, not copies, so the descriptions must stay in place until the loop ends.
  std::set<std::string_view> texts;
  for (const ResultCode code : codes) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    const ResultDescription* meaning = DescribeDeviceResult(code);
    // The test stops at a code without a description, because the lines below dereference the
    // pointer. The trace above puts the code in hex into the failure.
    ASSERT_NE(meaning, nullptr);
    EXPECT_FALSE(meaning->name.empty());
    // Names go into metric labels.
    EXPECT_EQ(meaning->name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
    EXPECT_TRUE(texts.insert(meaning->text).second) << "a text given twice: " << meaning->text;
  }
}

// Null is the answer for success as well as for codes outside the table, so a caller must check
// before using the result.
TEST(DeviceResults, OtherCodesHaveNoMeaningHere) {
  // The braces give each number the type of Success, without which the list's element type could
  // not be deduced.
  for (const ResultCode code : {Success, ResultCode{0xA03D0001}, ResultCode{0xECA60007},
                                ResultCode{0xECA80110}, ResultCode{0xECA70002}}) {
    EXPECT_EQ(DescribeDeviceResult(code), nullptr) << std::hex << code;
  }
}

} // namespace
} // namespace kvr
