// Sum read on the local library double and through the remote-access double.
#include "engine/sum_read.h"
#include "tests/engine/engine_fixture.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using doubles::KvrCall;
using doubles::KvrDoubleQueueRead;
using testing_engine::EngineTest;
using testing_engine::Le32;
using testing_engine::MakeRequest;
using testing_engine::OtherDevice;
using testing_engine::Record;

// Serves both as the command of the request and as the index group of most records; the latter has
// no effect on a local read, as a test below shows.
constexpr uint32_t Read = 0xF080;

// Calls SumReadLocal directly, without the routing in front of it, so that an ill-fitting buffer
// reaches the operation's own checks. When nothing is queued, the library double succeeds and
// delivers the full length asked for.
class SumReadLocalTest : public EngineTest {
protected:
  // The count n is passed apart from the records, so a test can announce more or fewer than it
  // supplies.
  ResultCode Run(int32_t n, int32_t cbRdLen, const std::string& records) {
    readBuffer_.clear();
    return SumReadLocal(*Context(MakeRequest(Read, n, cbRdLen, records)), readBuffer_);
  }
  ByteString readBuffer_;
};

// Each subcommand has 8 bytes at the front, its code and then its length, and the data follows as
// one block. The second record asks for 0 bytes and gets 0xECA60102 without a library call, which
// is why one call is counted.
TEST_F(SumReadLocalTest, ResultsThenDataWithoutPadding) {
  KvrDoubleQueueRead({0, "\xAA\xBB\xCC\xDD", std::nullopt});
  ASSERT_EQ(Run(2, 100, Record(Read, 0, 4) + Record(Read, 0, 0)), Success);
  EXPECT_EQ(readBuffer_, Le32(0) + Le32(4) + Le32(0xECA60102) + Le32(0) + "\xAA\xBB\xCC\xDD");
  EXPECT_EQ(KvrCalls().size(), 1u);
}

TEST_F(SumReadLocalTest, HandsTheLibraryTheSplitOffsetAndIgnoresTheIndexGroup) {
  // The offset 0x44332211 splits into index 0x4433 (upper half), flags 0x22 and subindex 0x11
  // (lowest byte).
  ASSERT_EQ(Run(2, 100, Record(0xF080, 0x44332211, 3) + Record(0x12345678, 0x44332211, 3)),
            Success);
  const KvrCall expected{"KVRSyncRead", 0x4433, 0x11, 0x22, 3, {}};
  EXPECT_EQ(KvrCalls(), (std::vector<KvrCall>{expected, expected}));
  // The double delivers subIndex + k.
  EXPECT_EQ(readBuffer_.substr(16), "\x11\x12\x13\x11\x12\x13");
}

TEST_F(SumReadLocalTest, SubcommandResultsAreStoredNotExamined) {
  // A negative code is stored as its bit pattern, -5 as 0xFFFFFFFB. The first read fails yet keeps
  // its two bytes, and the third asks for 2 but gets 1, so the lengths are 2, 0 and 1.
  KvrDoubleQueueRead({static_cast<int32_t>(0x98110001), "xy", std::nullopt});
  KvrDoubleQueueRead({-5, "", std::nullopt});
  KvrDoubleQueueRead({0, "z", std::nullopt});
  ASSERT_EQ(Run(3, 100, Record(Read, 1, 2) + Record(Read, 2, 2) + Record(Read, 3, 2)), Success);
  EXPECT_EQ(readBuffer_,
            Le32(0x98110001) + Le32(2) + Le32(0xFFFFFFFB) + Le32(0) + Le32(0) + Le32(1) + "xyz");
}

TEST_F(SumReadLocalTest, LengthLimitOfOneSubcommand) {
  KvrDoubleQueueRead({0, "", std::nullopt});
  // 0x100000 is the largest length let through; one more gets 0xECA60104 and no call. The library
  // is asked for the full length although the read buffer has 100 bytes, and the command succeeds
  // because nothing is delivered.
  ASSERT_EQ(Run(2, 100, Record(Read, 0, 0x100000) + Record(Read, 0, 0x100001)), Success);
  ASSERT_EQ(KvrCalls().size(), 1u);
  EXPECT_EQ(KvrCalls()[0].length, 0x100000u);
  EXPECT_EQ(readBuffer_, Le32(0) + Le32(0) + Le32(0xECA60104) + Le32(0));
}

TEST_F(SumReadLocalTest, OnlyTheFirstNRecordsRun) {
  ASSERT_EQ(Run(1, 100, Record(Read, 0, 1) + Record(Read, 0, 1)), Success);
  EXPECT_EQ(KvrCalls().size(), 1u);
  EXPECT_EQ(readBuffer_.size(), 9u);
}

TEST_F(SumReadLocalTest, ReadBufferOfExactlyTheResultTable) {
  KvrDoubleQueueRead({0, "", std::nullopt});
  // Two table entries fill the 16 bytes, which is enough as long as neither subcommand delivers a
  // byte.
  ASSERT_EQ(Run(2, 16, Record(Read, 0, 4) + Record(Read, 0, 0)), Success);
  EXPECT_EQ(readBuffer_.size(), 16u);

  KvrDoubleQueueRead({0, "", std::nullopt});
  // The table takes all 24 bytes. The first read delivers nothing and passes; the second finds no
  // room and ends the command. With the one call of the run above, that makes 3.
  EXPECT_EQ(Run(3, 24, Record(Read, 0, 4) + Record(Read, 0, 4) + Record(Read, 0, 4)), OutOfRange);
  EXPECT_TRUE(readBuffer_.empty());
  // The third subcommand never ran.
  EXPECT_EQ(KvrCalls().size(), 3u);
}

// Data that starts inside the area and runs past its end gives ReadBufferTooSmall; data that finds
// the area already full gives OutOfRange.
TEST_F(SumReadLocalTest, DataBeyondTheReadBuffer) {
  // 8 + 6 bytes exceed 12, and no later subcommand delivers once the area is full.
  EXPECT_EQ(Run(1, 12, Record(Read, 0, 6)), ReadBufferTooSmall);
  EXPECT_TRUE(readBuffer_.empty());
  // The second subcommand delivers after the first filled the area.
  EXPECT_EQ(Run(2, 20, Record(Read, 0, 4) + Record(Read, 0, 4)), OutOfRange);
}

TEST_F(SumReadLocalTest, CountAboveTheAskedLengthIsCut) {
  // The library claims 1000 bytes for a read of 4. Both the length word and the data are held to
  // 4.
  KvrDoubleQueueRead({0, "abcd", 1000});
  ASSERT_EQ(Run(1, 100, Record(Read, 0, 4)), Success);
  EXPECT_EQ(readBuffer_, Le32(0) + Le32(4) + "abcd");
}

// The library reads into the data area itself; what it wrote beyond its count is not data.
TEST_F(SumReadLocalTest, BytesBeyondTheReportedCountAreNotKept) {
  // A block starts where the previous reported count ended: 2 of 4 bytes are kept, then 0 of 4, so
  // "pq" lands at data offset 2.
  KvrDoubleQueueRead({0, "abcd", 2});
  KvrDoubleQueueRead({0, "wxyz", 0});
  KvrDoubleQueueRead({0, "pq", std::nullopt});
  ASSERT_EQ(Run(3, 100, Record(Read, 0, 4) + Record(Read, 0, 4) + Record(Read, 0, 2)), Success);
  EXPECT_EQ(readBuffer_, Le32(0) + Le32(2) + Le32(0) + Le32(0) + Le32(0) + Le32(2) + "abpq");
}

TEST_F(SumReadLocalTest, ResultTableLargerThanTheReadBuffer) {
  // Unreachable after validation; the operation still guards itself.
  EXPECT_EQ(Run(2, 15, Record(Read, 0, 1) + Record(Read, 0, 1)), ReadBufferTooSmall);
  EXPECT_TRUE(KvrCalls().empty());
}

TEST_F(SumReadLocalTest, WriteBufferShorterThanTheRecordsIsOutOfRange) {
  // Two records need 2 * 12 bytes and 12 are there. The complete first record is not run either.
  EXPECT_EQ(Run(2, 100, Record(Read, 0, 1)), OutOfRange);
  EXPECT_TRUE(KvrCalls().empty());
}

class SumReadRemoteTest : public EngineTest {
protected:
  // The port goes to the request function as given, while 258 (0x0102) appears low byte first as
  // the last two bytes, 2 and 1, of the expected target.
  ResultCode Run(int32_t n, int32_t cbRdLen, const std::string& pwrData, int32_t port = 9) {
    readBuffer_.clear();
    return SumReadRemote(*Context(MakeRequest(Read, n, cbRdLen, pwrData, OtherDevice, 258)),
                         readBuffer_, port);
  }
  ByteString readBuffer_;
};

TEST_F(SumReadRemoteTest, SendsTheFirstNRecordsInOneRequest) {
  hux_.ScriptRequest({0, "remote answer", 6});
  const std::string records = Record(Read, 0x10, 4) + Record(Read, 0x20, 2);
  ASSERT_EQ(Run(2, 64, records + Record(Read, 0x30, 1), 9), Success);
  EXPECT_EQ(readBuffer_, "remote");
  const auto calls = hux_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  doubles::HuxCall expected;
  expected.function = "HuxSyncReadWriteReqEx2";
  expected.port = 9;
  expected.target = {1, 2, 3, 4, 5, 6, 2, 1};
  expected.indexGroup = 0xF304;
  // The number of subcommands travels as the index offset; the 24 bytes written are two records,
  // without the third.
  expected.indexOffset = 2;
  expected.readLength = 64;
  expected.writeLength = 24;
  expected.writeData = records;
  expected.bytesReadGiven = true;
  EXPECT_EQ(calls[0], expected);
}

TEST_F(SumReadRemoteTest, FailedOrEmptyAnswerGivesAnEmptyReadBuffer) {
  hux_.ScriptRequest({0, "", 0});
  EXPECT_EQ(Run(1, 8, Record(Read, 0, 1)), Success);
  EXPECT_TRUE(readBuffer_.empty());
  // Data that comes with an error code is dropped. The command still returns Success, so the empty
  // buffer is the only sign of the failure.
  hux_.ScriptRequest({static_cast<int32_t>(0x98110007), "data", 4});
  EXPECT_EQ(Run(1, 8, Record(Read, 0, 1)), Success);
  EXPECT_TRUE(readBuffer_.empty());
}

TEST_F(SumReadRemoteTest, ReportedCountAboveTheReadLengthIsCut) {
  hux_.ScriptRequest({0, "0123456789", 5000});
  ASSERT_EQ(Run(1, 8, Record(Read, 0, 1)), Success);
  EXPECT_EQ(readBuffer_, "01234567");
}

TEST_F(SumReadRemoteTest, MissingLibraryOrFunctionSucceedsEmpty) {
  for (const char* directory : {"/nonexistent", KVR_HUX_WITHOUT_REQUEST_DIR}) {
    UseRemoteLibrary(directory);
    EXPECT_EQ(Run(1, 8, Record(Read, 0, 1)), Success) << directory;
    EXPECT_TRUE(readBuffer_.empty());
  }
  EXPECT_TRUE(hux_.Calls().empty());
}

TEST_F(SumReadRemoteTest, ResultTableLargerThanTheReadBuffer) {
  // The 16-byte table is held against the 15 bytes before anything is sent.
  EXPECT_EQ(Run(2, 15, Record(Read, 0, 1) + Record(Read, 0, 1)), ReadBufferTooSmall);
  EXPECT_TRUE(hux_.Calls().empty());
}

} // namespace
} // namespace kvr
