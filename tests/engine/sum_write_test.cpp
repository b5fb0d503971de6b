// Sum write on the local library double and through the remote-access double.
#include "engine/sum_write.h"
#include "tests/engine/engine_fixture.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using doubles::KvrCall;
using doubles::KvrDoubleQueueWriteResult;
using testing_engine::EngineTest;
using testing_engine::Le32;
using testing_engine::MakeRequest;
using testing_engine::OtherDevice;
using testing_engine::Record;

constexpr uint32_t Write = 0xF081;

// Calls SumWriteLocal directly. Results come from the double's queue, and a write with nothing
// queued succeeds.
class SumWriteLocalTest : public EngineTest {
protected:
  // The write data carries n records of 12 bytes, followed by their data blocks packed in record
  // order.
  ResultCode Run(int32_t n, int32_t cbRdLen, const std::string& pwrData) {
    readBuffer_.clear();
    return SumWriteLocal(*Context(MakeRequest(Write, n, cbRdLen, pwrData)), readBuffer_);
  }
  ByteString readBuffer_;
};

TEST_F(SumWriteLocalTest, WritesEachBlockAndAnswersOneWordPerSubcommand) {
  const std::string pwrData =
      Record(0xF081, 0x44332211, 3) + Record(0x1, 0x00010002, 2) + "abc" + "de" + "surplus";
  ASSERT_EQ(Run(2, 100, pwrData), Success);
  // Blocks are found by adding up the record lengths: "abc" at data offset 0, "de" at 3, and the
  // rest is ignored. The second offset, 0x00010002, splits into index 0x0001, flags 0x00 and
  // subindex 0x02.
  EXPECT_EQ(KvrCalls(), (std::vector<KvrCall>{{"KVRSyncWrite", 0x4433, 0x11, 0x22, 3, "abc"},
                                              {"KVRSyncWrite", 0x0001, 0x02, 0x00, 2, "de"}}));
  EXPECT_EQ(readBuffer_, Le32(0) + Le32(0));
}

TEST_F(SumWriteLocalTest, RejectedSubcommandStandsInItsWordOnly) {
  std::string records;
  std::string data;
  for (uint32_t j = 0; j < 5; ++j) {
    records += Record(Write, j, 1);
    data += static_cast<char>('a' + j);
  }
  // Every result is nonzero, yet all five writes run and the command returns Success. The codes
  // stand in record order.
  for (int32_t result : {1, 2, static_cast<int32_t>(0x98110004), 4, 5}) {
    KvrDoubleQueueWriteResult(result);
  }
  ASSERT_EQ(Run(5, 20, records + data), Success);
  EXPECT_EQ(readBuffer_, Le32(1) + Le32(2) + Le32(0x98110004) + Le32(4) + Le32(5));
  EXPECT_EQ(KvrCalls().size(), 5u);
}

TEST_F(SumWriteLocalTest, ReadBufferIsFourBytesPerSubcommandWhateverWasAsked) {
  std::string records;
  for (uint32_t j = 0; j < 300; ++j) {
    records += Record(Write, j, 1);
  }
  ASSERT_EQ(Run(300, 0x500000, records + std::string(300, 'x')), Success);
  // 300 * 4 bytes, not the 0x500000 asked for.
  EXPECT_EQ(readBuffer_.size(), 1200u);
}

TEST_F(SumWriteLocalTest, LengthZeroGetsItsOwnCodeWithoutACall) {
  // A record of length zero takes no data, so the third write must receive "b", the byte right
  // after the first block.
  ASSERT_EQ(Run(3, 12, Record(Write, 1, 1) + Record(Write, 2, 0) + Record(Write, 3, 1) + "ab"),
            Success);
  EXPECT_EQ(readBuffer_, Le32(0) + Le32(0xECA60102) + Le32(0));
  ASSERT_EQ(KvrCalls().size(), 2u);
  EXPECT_EQ(KvrCalls()[1].data, "b");
}

// All blocks are measured before the first write, so even record 1, whose byte is present, is not
// written. In 32 bits 0xFFFFFFFF + 2 is 1, exactly the one byte supplied, so a sum of that width
// would let the command through.
TEST_F(SumWriteLocalTest, BlocksPastTheWriteBufferRefuseTheWholeCommand) {
  EXPECT_EQ(Run(2, 8, Record(Write, 1, 1) + Record(Write, 2, 2) + "ab"), InvalidWriteBuffer);
  // Lengths whose 32-bit sum wraps round to fit.
  EXPECT_EQ(Run(2, 8, Record(Write, 1, 0xFFFFFFFF) + Record(Write, 2, 2) + "a"),
            InvalidWriteBuffer);
  EXPECT_TRUE(KvrCalls().empty());
  EXPECT_TRUE(readBuffer_.empty());
}

class SumWriteRemoteTest : public EngineTest {
protected:
  // 4096 bytes are asked for, but the request sent reads just 4 per subcommand.
  ResultCode Run(int32_t n, const std::string& pwrData, int32_t port = 9) {
    readBuffer_.clear();
    return SumWriteRemote(*Context(MakeRequest(Write, n, 4096, pwrData, OtherDevice, 258)),
                          readBuffer_, port);
  }
  ByteString readBuffer_;
};

TEST_F(SumWriteRemoteTest, SendsRecordsAndDataButNotTheSurplus) {
  // The reported count of 0 has no bearing here: the operation does not ask for a count, and keeps
  // the 2 * 4 bytes of result words from the longer answer.
  hux_.ScriptRequest({0, Le32(0x11) + Le32(0x22) + "more than asked", 0});
  const std::string sent = Record(Write, 1, 3) + Record(Write, 2, 0) + "abc";
  ASSERT_EQ(Run(2, sent + "surplus", 4), Success);
  EXPECT_EQ(readBuffer_, Le32(0x11) + Le32(0x22));
  const auto calls = hux_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  doubles::HuxCall expected;
  expected.function = "HuxSyncReadWriteReqEx2";
  expected.port = 4;
  expected.target = {1, 2, 3, 4, 5, 6, 2, 1};
  expected.indexGroup = 0xF305;
  expected.indexOffset = 2;
  expected.readLength = 8;
  // Two records of 12 bytes plus 3 bytes of data; "surplus" stays behind.
  expected.writeLength = 27;
  expected.writeData = sent;
  expected.bytesReadGiven = false;
  EXPECT_EQ(calls[0], expected);
}

TEST_F(SumWriteRemoteTest, AllLengthsZeroSendsOnlyTheRecords) {
  ASSERT_EQ(Run(2, Record(Write, 1, 0) + Record(Write, 2, 0) + "tail"), Success);
  ASSERT_EQ(hux_.Calls().size(), 1u);
  EXPECT_EQ(hux_.Calls()[0].writeLength, 24u);
  EXPECT_EQ(readBuffer_, std::string(8, '\0'));
}

TEST_F(SumWriteRemoteTest, FailedRequestOrMissingLibraryGivesAnEmptyReadBuffer) {
  // The word that came with the failure is discarded, and Success is returned with an empty
  // buffer.
  hux_.ScriptRequest({-3, Le32(1), 0});
  EXPECT_EQ(Run(1, Record(Write, 1, 0)), Success);
  EXPECT_TRUE(readBuffer_.empty());
  for (const char* directory : {"/nonexistent", KVR_HUX_WITHOUT_REQUEST_DIR}) {
    UseRemoteLibrary(directory);
    EXPECT_EQ(Run(1, Record(Write, 1, 0)), Success) << directory;
    EXPECT_TRUE(readBuffer_.empty());
  }
}

TEST_F(SumWriteRemoteTest, BlocksPastTheWriteBufferSendNothing) {
  // The record announces 5 bytes and 4 follow. The check comes before the request, so the other
  // device hears nothing.
  EXPECT_EQ(Run(1, Record(Write, 1, 5) + "abcd"), InvalidWriteBuffer);
  EXPECT_TRUE(hux_.Calls().empty());
}

} // namespace
} // namespace kvr
