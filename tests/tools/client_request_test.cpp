// The ReadWrite call a command becomes, checked against bytes written out by hand and read
// back by the service's own request reader.
#include "base/base64.h"
#include "soap/read_write_call.h"
#include "soap/request_reader.h"
#include "tests/support/wire_bytes.h"
#include "tools/client_request.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

using wire_bytes::Le32;

using wire_bytes::Record;

// The room asked for is 8 bytes for each result entry plus the length of each value: 24 + 4 + 64 +
// 128 = 220. An f32 takes 4 bytes, an object without type or length gets 64, and a given length is
// used as it is.
TEST(ClientRequest, SumReadLeavesRoomForEveryEntryAndLength) {
  const ClientCommand command =
      ParseClientCommand({"--net-id", "10.0.0.2.1.1", "--port", "852", "read", "2001:01:f32",
                          "1000:01", "2000:02:128"});
  const ReadWriteRequest request = BuildClientRequest(command);
  EXPECT_EQ(request.indexGroup, 0xF080u);
  EXPECT_EQ(request.indexOffset, 3);
  EXPECT_EQ(request.cbRdLen, 8 * 3 + 4 + 64 + 128);
  EXPECT_EQ(request.netId, (std::array<uint8_t, 6>{10, 0, 0, 2, 1, 1}));
  EXPECT_EQ(request.nPort, 852);
  EXPECT_EQ(request.pwrData, Record(0xF080, 0x20010001, 4) + Record(0xF080, 0x10000001, 64) +
                                 Record(0xF080, 0x20000002, 128));
}

// A write is answered with 4 bytes for each record, so three records need 12. The empty text still
// has a record, of length 0, and adds nothing to the data: 02 is followed directly by e1 10 00 00,
// which is 4321.
TEST(ClientRequest, SumWriteSendsRecordsThenTheirDataInOrder) {
  const ClientCommand command =
      ParseClientCommand({"write", "2001:02=u8:2", "2000:02=text:", "2001:03=i32:4321"});
  const ReadWriteRequest request = BuildClientRequest(command);
  EXPECT_EQ(request.indexGroup, 0xF081u);
  EXPECT_EQ(request.indexOffset, 3);
  EXPECT_EQ(request.cbRdLen, 12);
  EXPECT_EQ(request.pwrData, Record(0xF081, 0x20010002, 1) + Record(0xF081, 0x20000002, 0) +
                                 Record(0xF081, 0x20010003, 4) + "\x02" + Le32(4321));
}

TEST(ClientRequest, TheServiceReadsTheEnvelopeBackUnchanged) {
  // Uses the highest port number and characters that are special in XML, where a careless envelope
  // would show.
  const ClientCommand command = ParseClientCommand(
      {"--net-id", "1.2.3.4.5.6", "--port", "65535", "write", "2000:01=text:<&>\"'"});
  const ReadWriteRequest sent = BuildClientRequest(command);
  ReadWriteRequest received;
  ASSERT_EQ(ParseReadWriteRequest(BuildReadWriteCall(sent), received), Success);
  EXPECT_EQ(received.netId, sent.netId);
  EXPECT_EQ(received.nPort, sent.nPort);
  EXPECT_EQ(received.indexGroup, sent.indexGroup);
  EXPECT_EQ(received.indexOffset, sent.indexOffset);
  EXPECT_EQ(received.cbRdLen, sent.cbRdLen);
  // The request reader leaves the write data in its Base64 form, so it is decoded before the
  // comparison.
  EXPECT_EQ(Base64Decode(received.pwrData), sent.pwrData);
}

} // namespace
} // namespace kvr
