// Reports of the answers a service gives, from answer texts written out independently.
#include "tools/client_answer.h"

#include "base/base64.h"
#include "tests/support/answer_texts.h"
#include "tests/support/wire_bytes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kvr {
namespace {

using wire_bytes::Le32;

struct Report {
  ClientExit exit;
  std::string out;
  std::string err;
};

Report ReportOf(std::vector<std::string_view> arguments, const std::string& body) {
  const ClientCommand command = ParseClientCommand(arguments);
  std::ostringstream out;
  std::ostringstream err;
  const ClientExit exit = ReportAnswer(command, body, out, err);
  return {exit, out.str(), err.str()};
}

std::string Answer(const std::string& readBuffer) {
  return test::ResponseText(Base64Encode(readBuffer));
}

TEST(ClientAnswer, SumReadGivesOneLinePerObjectInOrder) {
  const std::string buffer =
      Le32(0) + Le32(7) + Le32(0xECA60201) + Le32(0) + Le32(0) + Le32(2) + "station" + "\x01\x7f";
  const Report report = ReportOf({"read", "1000:01", "2001:09", "2003:02:2"}, Answer(buffer));
  EXPECT_EQ(report.out, "1000:01 0x00000000 ok 7 bytes 73746174696f6e \"station\"\n"
                        "2001:09 0xECA60201 0 bytes (no such object)\n"
                        "2003:02 0x00000000 ok 2 bytes 017f\n");
  EXPECT_EQ(report.exit, ExitSubcommandFailed);
  EXPECT_EQ(report.err, "");
}

TEST(ClientAnswer, TypedReadsShowTheValueDecoded) {
  struct Case {
    std::string_view item;
    std::string data;
    std::string shown;
    std::string warning = "";
  };
  const Case cases[] = {
      {"1:1:u8", "\xff", "ff u8 255"},
      {"1:1:i8", "\xff", "ff i8 -1"},
      {"1:1:u16", std::string("\x0c\x00", 2), "0c00 u16 12"},
      {"1:1:i16", "\x18\xfc", "18fc i16 -1000"},
      {"1:1:u32", Le32(4000000000), "00286bee u32 4000000000"},
      {"1:1:i32", Le32(0xFFFFFC18), "18fcffff i32 -1000"},
      {"1:1:u64", std::string(8, '\xff'), "ffffffffffffffff u64 18446744073709551615"},
      {"1:1:i64", std::string(8, '\xff'), "ffffffffffffffff i64 -1"},
      {"1:1:f32", Le32(0x41AC0000), "0000ac41 f32 21.5"},
      {"1:1:f64", Le32(0) + Le32(0xBFE00000), "000000000000e0bf f64 -0.5"},
      // A number of another size is shown as it came, not decoded, and said so.
      {"1:1:u32", "AB", "4142",
       "warning: 0001:01 holds 2 bytes, not the 4 of u32: shown undecoded\n"},
      {"1:1:u8", "AB", "4142",
       "warning: 0001:01 holds 2 bytes, not the 1 of u8: shown undecoded\n"},
      {"1:1:f64", Le32(0x41AC0000), "0000ac41",
       "warning: 0001:01 holds 4 bytes, not the 8 of f64: shown undecoded\n"},
      {"1:1:text", "Hall 3", "48616c6c2033 \"Hall 3\""},
      {"1:1:text", "a\tb\"", "61096222 \"a\\x09b\\x22\""},
      // Untyped data shows as text only when it is printable.
      {"1:1", "AB", "4142 \"AB\""},
      {"1:1", "A\x01", "4101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string buffer = Le32(0) + Le32(static_cast<uint32_t>(c.data.size())) + c.data;
    const Report report = ReportOf({"read", c.item}, Answer(buffer));
    EXPECT_EQ(report.out, "0001:01 0x00000000 ok " + std::to_string(c.data.size()) + " bytes " +
                              c.shown + "\n");
    EXPECT_EQ(report.err, c.warning);
    EXPECT_EQ(report.exit, ExitOk);
  }
}

TEST(ClientAnswer, SumWriteGivesEachResultWord) {
  const Report mixed =
      ReportOf({"write", "2001:02=u8:1", "2004:01=u16:5"}, Answer(Le32(0) + Le32(0xECA60202)));
  EXPECT_EQ(mixed.out, "2001:02 0x00000000 ok\n2004:01 0xECA60202 (the object is read-only)\n");
  EXPECT_EQ(mixed.exit, ExitSubcommandFailed);
  EXPECT_EQ(ReportOf({"write", "2001:02=u8:1"}, Answer(Le32(0))).exit, ExitOk);
}

TEST(ClientAnswer, RawPrintsTheWholeBufferInHex) {
  const Report report =
      ReportOf({"--raw", "read", "2001:02:u8"}, Answer(Le32(0) + Le32(1) + "\x02"));
  EXPECT_EQ(report.out, "000000000100000002\n");
  EXPECT_EQ(report.exit, ExitOk);
}

TEST(ClientAnswer, FaultShowsItsCodeInHexAndSignedWithItsMessage) {
  const Report report = ReportOf(
      {"read", "1000:01"}, test::FaultText(0xA03D0105, "Maximum amount of subcommands reached"));
  EXPECT_EQ(report.exit, ExitFault);
  EXPECT_EQ(report.err, "fault 0xA03D0105 (-1606614779): Maximum amount of subcommands reached\n");
  EXPECT_EQ(report.out, "");
}

// The extension names device codes "Unknown error"; the client knows what they mean.
TEST(ClientAnswer, FaultWithADeviceCodeIsExplained) {
  const Report report = ReportOf({"read", "1000:01"}, test::FaultText(0xECA60003, "Unknown error"));
  EXPECT_EQ(report.exit, ExitFault);
  EXPECT_EQ(report.err, "fault 0xECA60003 (-324665341): Unknown error (the device's parameter "
                        "table is missing or has a bad line)\n");
}

TEST(ClientAnswer, AnswersWithoutUsableDataAreFailures) {
  struct Case {
    std::string name;
    std::vector<std::string_view> arguments;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"empty ppRdData", {"read", "1000:01"}, test::ResponseText(""), "ppRdData is empty"},
      {"no ppRdData", {"read", "1000:01"}, "<html>gateway</html>", "no readable ppRdData"},
      {"bad base64", {"read", "1000:01"}, test::ResponseText("AAAA*AAA"), "no readable ppRdData"},
      {"fewer entries than objects",
       {"read", "1000:01", "1000:02"},
       Answer(Le32(0) + Le32(0)),
       "shorter than its result entries say"},
      {"count beyond the data",
       {"read", "1000:01"},
       Answer(Le32(0) + Le32(10) + "abc"),
       "shorter than its result entries say"},
      {"fewer words than objects",
       {"write", "2001:02=u8:1", "2001:05=u8:1"},
       Answer(Le32(0)),
       "shorter than its result entries say"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = ReportOf(c.arguments, c.body);
    EXPECT_EQ(report.exit, ExitNoData);
    EXPECT_NE(report.err.find(c.message), std::string::npos) << report.err;
    EXPECT_EQ(report.out, "");
  }
}

} // namespace
} // namespace kvr
