// Building, destroying and validating a command.
#include "engine/command_context.h"
#include "tests/doubles/recording_system_services.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/case_name.h"
#include "wire/buffer_layout.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using testing_engine::EngineTest;
using testing_engine::MakeRequest;

struct ValidationCase {
  const char* what;
  uint32_t indexGroup;
  int32_t n;
  int32_t cbRdLen;
  size_t writeLength;
  ResultCode expected;
};

void PrintTo(const ValidationCase& c, std::ostream* os) {
  *os << c.what;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, FirstFailingCheckDecides) {
  const ValidationCase& c = GetParam();
  CommandContext context(
      MakeRequest(c.indexGroup, c.n, c.cbRdLen, std::string(c.writeLength, 'w')));
  EXPECT_EQ(context.Validate(), c.expected);
}

constexpr uint32_t Read = 0xF080;
constexpr uint32_t Write = 0xF081;

INSTANTIATE_TEST_SUITE_P(
    Table, Validation,
    ::testing::Values(
        ValidationCase{"read_passes", Read, 1, 8, 12, Success},
        ValidationCase{"write_passes", Write, 2, 8, 24, Success},
        ValidationCase{"remote_read_group", 0xF304, 1, 8, 12, InvalidArgument},
        ValidationCase{"remote_write_group", 0xF305, 1, 8, 12, InvalidArgument},
        ValidationCase{"no_subcommands", Read, 0, 8, 12, InvalidArgument},
        ValidationCase{"negative_count", Read, -1, 8, 12, InvalidArgument},
        ValidationCase{"most_subcommands", Read, 300, 2400, 3600, Success},
        ValidationCase{"too_many_subcommands", Read, 301, 2408, 3612, MaxSubcommandsReached},
        ValidationCase{"no_read_buffer", Read, 1, 0, 12, ReadBufferTooSmall},
        ValidationCase{"negative_read_buffer", Read, 1, -8, 12, ReadBufferTooSmall},
        ValidationCase{"largest_read_buffer", Read, 1, 0x500000, 12, Success},
        ValidationCase{"read_buffer_too_large", Read, 1, 0x500001, 12, MaxReadBufferLengthReached},
        ValidationCase{"empty_write_buffer", Read, 1, 8, 0, InvalidWriteBuffer},
        ValidationCase{"count_before_read_length", Read, 500, 0, 12, MaxSubcommandsReached},
        ValidationCase{"group_before_everything", 1, 0, 0, 0, InvalidArgument},
        ValidationCase{"read_length_before_write_buffer", Read, 1, 0, 0, ReadBufferTooSmall},
        ValidationCase{"read_results_do_not_fit", Read, 1, 7, 12, ReadBufferTooSmall},
        ValidationCase{"read_partial_record_long", Read, 1, 8, 13, InvalidWriteBuffer},
        ValidationCase{"read_partial_record_short", Read, 1, 8, 11, InvalidWriteBuffer},
        ValidationCase{"read_more_records_than_used", Read, 1, 8, 24, Success},
        ValidationCase{"read_fewer_records_than_count", Read, 2, 16, 12, InvalidWriteBuffer},
        ValidationCase{"read_length_before_records", Read, 2, 15, 13, ReadBufferTooSmall},
        ValidationCase{"write_records_short", Write, 2, 8, 23, InvalidWriteBuffer},
        ValidationCase{"write_result_words_do_not_fit", Write, 2, 7, 24, ReadBufferTooSmall},
        ValidationCase{"write_any_length_past_records", Write, 2, 8, 25, Success}),
    test::CaseName());

TEST(CommandContext, LoadsTheRemoteLibraryOnBuildAndReleasesItOnDestruction) {
  doubles::ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR);
  doubles::RecordingSystemServices system;
  {
    CommandContext context(MakeRequest(Read, 1, 8, std::string(12, 'r')));
    ASSERT_EQ(system.CallsOf("OpenLibrary").size(), 1u);
    EXPECT_EQ(system.CallsOf("OpenLibrary")[0].name, "RnHuxDllCe.dll");
    EXPECT_TRUE(context.Hux().IsLoaded());
    EXPECT_TRUE(system.CallsOf("CloseLibrary").empty());
    EXPECT_EQ(context.Request().pwrData, std::string(12, 'r'));
  }
  ASSERT_EQ(system.CallsOf("CloseLibrary").size(), 1u);
  EXPECT_EQ(system.CallsOf("CloseLibrary")[0].handle, system.CallsOf("OpenLibrary")[0].handle);
}

TEST(CommandContext, AbsentRemoteLibraryIsNoFailure) {
  doubles::TemporaryDirectory empty;
  doubles::ScopedEnvironment path("KVR_LIBRARY_PATH", empty.Path().string());
  CommandContext context(MakeRequest(Read, 1, 8, std::string(12, 'r')));
  EXPECT_FALSE(context.Hux().IsLoaded());
  EXPECT_EQ(context.Validate(), Success);
}

TEST(CommandContext, TargetAddressIsNetIdThenPortLittleEndian) {
  CommandContext context(
      MakeRequest(Read, 1, 8, std::string(12, 'r'), testing_engine::OtherDevice, 258));
  context.FillTargetAddress();
  ASSERT_NE(context.Target(), nullptr);
  EXPECT_EQ(TargetAddressBytes(*context.Target()),
            (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 0x02, 0x01}));
}

} // namespace
} // namespace kvr
