// The audit trail's lines, byte for byte and as a JSON reader takes them, and the file that
// holds them: whole lines under many writers, a reopen after rotation, malformed records
// refused.
#include "tests/doubles/test_environment.h"
#include "webhost/audit_log.h"
#include "webhost/config.h"
#include "webhost/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace kvr {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t Local[6] = {};
constexpr uint8_t Routed[6] = {10, 0, 0, 2, 1, 1};

// Bytes of a type of the device's directory (8 f32, 10 text), or of none.
KVR_AUDIT_VALUE Typed(uint32_t type, std::string_view bytes) {
  return {KVR_VALUE_TYPED, type, static_cast<uint32_t>(bytes.size()), bytes.data()};
}
KVR_AUDIT_VALUE Untyped(std::string_view bytes) {
  return {KVR_VALUE_UNTYPED, 0, static_cast<uint32_t>(bytes.size()), bytes.data()};
}
constexpr uint32_t F32 = 8;
constexpr uint32_t Text = 10;

KVR_AUDIT_WRITE Write(uint32_t object, std::string_view name, KVR_AUDIT_VALUE before,
                      KVR_AUDIT_VALUE after, uint32_t result, uint32_t outcome) {
  return {object,
          result,
          outcome,
          static_cast<uint32_t>(name.size()),
          name.empty() ? nullptr : name.data(),
          before,
          after};
}

const KVR_AUDIT_VALUE None{KVR_VALUE_ABSENT, 0, 0, nullptr};

struct LineCase {
  const char* what;
  AuditCaller caller;
  const uint8_t* netId;
  KVR_AUDIT_WRITE write;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.what;
}

class AuditLine : public testing::TestWithParam<LineCase> {};

TEST_P(AuditLine, HoldsEveryFieldInItsOrder) {
  const LineCase& c = GetParam();
  const uint8_t(&netId)[6] = *reinterpret_cast<const uint8_t(*)[6]>(c.netId);
  const std::string line = FormatAuditLine("2026-12-30T09:00:00.123Z", c.caller, netId, c.write);
  EXPECT_EQ(line, c.line);
  // Whatever the device's bytes, the line is one JSON object with the fields a reader expects.
  const auto parsed = nlohmann::json::parse(line);
  for (const char* field :
       {"time", "user", "address", "net_id", "object", "name", "old", "new", "result"}) {
    EXPECT_TRUE(parsed.contains(field)) << field;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuditLine,
    testing::Values(
        LineCase{"written",
                 {"operator", "192.0.2.7"},
                 Local,
                 Write(0x20010001, "control.setpoint",
                       Typed(F32, std::string_view("\x00\x00\xac\x41", 4)),
                       Typed(F32, std::string_view("\x00\x00\x9c\x41", 4)), 0, KVR_WRITE_WRITTEN),
                 R"({"time":"2026-12-30T09:00:00.123Z","user":"operator","address":"192.0.2.7",)"
                 R"("net_id":"0.0.0.0.0.0","object":"2001:01","name":"control.setpoint",)"
                 R"("old":21.5,"new":19.5,"result":"0x00000000","outcome":"written"})"},
        LineCase{"refused_without_a_login",
                 {"", "::1"},
                 Local,
                 Write(0x20000001, "device.location", None, Typed(Text, "Hall \"3\""), 0xA03D0201,
                       KVR_WRITE_REFUSED),
                 R"({"time":"2026-12-30T09:00:00.123Z","user":null,"address":"::1",)"
                 R"("net_id":"0.0.0.0.0.0","object":"2000:01","name":"device.location",)"
                 R"("old":null,"new":"Hall \"3\"","result":"0xA03D0201","outcome":"refused"})"},
        LineCase{"routed_unnamed_in_hex",
                 {"gateway", "10.1.1.1"},
                 Routed,
                 Write(0x20030002, "", None, Untyped(std::string_view("\x00\xff", 2)), 0,
                       KVR_WRITE_ROUTED),
                 R"({"time":"2026-12-30T09:00:00.123Z","user":"gateway","address":"10.1.1.1",)"
                 R"("net_id":"10.0.0.2.1.1","object":"2003:02","name":null,"old":null,)"
                 R"("new":"00ff","result":"0x00000000","outcome":"routed"})"},
        LineCase{"failed_with_flags_and_odd_bytes",
                 {"o\"p\n", "192.0.2.8"},
                 Local,
                 Write(0x30000501, "", Typed(Text, std::string_view("a\0\x01\xff", 4)),
                       Typed(F32, std::string_view("\x00\x00\xc0\x7f", 4)), 0xECA60201,
                       KVR_WRITE_FAILED),
                 R"({"time":"2026-12-30T09:00:00.123Z","user":"o\"p\u000a",)"
                 R"("address":"192.0.2.8","net_id":"0.0.0.0.0.0","object":"3000:01:05",)"
                 R"("name":null,"old":"a\u0000\u0001\ufffd","new":"nan",)"
                 R"("result":"0xECA60201","outcome":"failed"})"}),
    [](const testing::TestParamInfo<LineCase>& param) { return param.param.what; });

TEST(AuditText, JsonStringsKeepUtf8AndReplaceWhatIsNot) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"\xc2\xb0"
       "C",
       "\"\xc2\xb0"
       "C\""},                                      // a two-byte sequence stays
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},         // three bytes
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""}, // four bytes
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // cut short
      {"\\\x7f\t", "\"\\\\\x7f\\u0009\""},
  };
  for (const auto& [text, json] : cases) {
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, json);
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
  EXPECT_EQ(AuditTime({1798621200, 7000000}), "2026-12-30T09:00:00.007Z");
}

class AuditFile : public testing::Test {
protected:
  std::string Read() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  doubles::TemporaryDirectory directory_;
  const std::string path_ = (directory_.Path() / "audit.log").string();
  const std::string errorPath_ = (directory_.Path() / "error.log").string();
  ErrorLog errors_{errorPath_};
};

TEST_F(AuditFile, ACommandsLinesStayTogetherUnderManyWriters) {
  AuditLog log(path_, false, errors_);
  ASSERT_TRUE(log.Enabled());
  const std::string big(200, 'x');
  std::vector<KVR_AUDIT_WRITE> writes(
      300, Write(0x20010001, "n", None, Typed(Text, big), 0, KVR_WRITE_WRITTEN));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string user = "user" + std::to_string(t);
      for (int i = 0; i < 10; ++i) {
        KVR_AUDIT_WRITES record{sizeof(KVR_AUDIT_WRITES), {}, 300, writes.data()};
        EXPECT_TRUE(log.Record({user, "127.0.0.1"}, record));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  log.Flush();
  std::istringstream lines(Read());
  std::string line;
  std::string user;
  size_t count = 0;
  for (; std::getline(lines, line); ++count) {
    const auto parsed = nlohmann::json::parse(line);
    // 300 lines of one command, then the next command's.
    if (count % 300 == 0) {
      user = parsed["user"];
    }
    EXPECT_EQ(parsed["user"], user) << "line " << count;
  }
  EXPECT_EQ(count, 8u * 10u * 300u);
}

TEST_F(AuditFile, TheRecordIsCopiedBeforeTheCallReturns) {
  AuditLog log(path_, false, errors_);
  {
    // Short texts, as the extension's buffers hold them until the call returns.
    std::string name = "n";
    std::string value = "ab";
    KVR_AUDIT_WRITE write = Write(0x20010001, name, None, Typed(Text, value), 0, KVR_WRITE_WRITTEN);
    ASSERT_TRUE(log.Record({"u", "a"}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &write}));
    name.assign("XXXXXXXX");
    value.assign("YYYYYYYY");
  }
  log.Flush();
  const auto line = nlohmann::json::parse(Read());
  EXPECT_EQ(line["name"], "n");
  EXPECT_EQ(line["new"], "ab");
}

// Lines go out in batches; a command alone is written a moment later all the same, and an
// object's name is the one its own command gives.
TEST_F(AuditFile, LinesArriveWithoutAFlushUnderTheNameTheirCommandGives) {
  AuditLog log(path_, false, errors_);
  for (std::string_view name : {"old.name", "new.name", ""}) {
    KVR_AUDIT_WRITE write = Write(0x20010001, name, None, None, 0, KVR_WRITE_WRITTEN);
    ASSERT_TRUE(log.Record({"u", "a"}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &write}));
  }
  std::string text;
  for (int i = 0; i < 500 && std::count(text.begin(), text.end(), '\n') < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = Read();
  }
  std::istringstream lines(text);
  std::vector<nlohmann::json> names;
  for (std::string line; std::getline(lines, line);) {
    names.push_back(nlohmann::json::parse(line)["name"]);
  }
  EXPECT_EQ(names, (std::vector<nlohmann::json>{"old.name", "new.name", nullptr}));
}

TEST_F(AuditFile, MalformedRecordsAreRefusedAndAnEmptyOneOnlyAsks) {
  AuditLog log(path_, false, errors_);
  KVR_AUDIT_WRITE write = Write(0x20010001, "", None, None, 0, KVR_WRITE_WRITTEN);
  EXPECT_TRUE(log.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 0, nullptr}));
  EXPECT_FALSE(log.Record({}, {sizeof(KVR_AUDIT_WRITES) - 1, {}, 1, &write}));
  EXPECT_FALSE(log.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 1, nullptr}));
  KVR_AUDIT_WRITE unnamed = write;
  unnamed.nameLength = 4;
  EXPECT_FALSE(log.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &unnamed}));
  KVR_AUDIT_WRITE noText = write;
  noText.after = {KVR_VALUE_TYPED, Text, 3, nullptr};
  EXPECT_FALSE(log.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &noText}));
  KVR_AUDIT_WRITE badOutcome = write;
  badOutcome.outcome = 9;
  EXPECT_FALSE(log.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &badOutcome}));
  KVR_AUDIT_WRITE badType = write;
  badType.after = Typed(12, "x");
  EXPECT_FALSE(log.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &badType}));
  log.Flush();
  EXPECT_EQ(Read(), "");

  AuditLog off("", false, errors_);
  EXPECT_FALSE(off.Enabled());
  EXPECT_FALSE(off.Record({}, {sizeof(KVR_AUDIT_WRITES), {}, 1, &write}));
}

TEST_F(AuditFile, AReopenAfterRotationWritesToTheNewFile) {
  AuditLog log(path_, false, errors_);
  KVR_AUDIT_WRITE write = Write(0x20010001, "", None, None, 0, KVR_WRITE_WRITTEN);
  const KVR_AUDIT_WRITES record{sizeof(KVR_AUDIT_WRITES), {}, 1, &write};
  ASSERT_TRUE(log.Record({"a", "x"}, record));
  log.Flush();
  fs::rename(path_, path_ + ".1");
  ASSERT_TRUE(log.Record({"b", "x"}, record));
  log.Flush();
  ASSERT_TRUE(log.Reopen());
  ASSERT_TRUE(log.Record({"c", "x"}, record));
  log.Flush();
  std::ifstream rotated(path_ + ".1");
  const std::string old{std::istreambuf_iterator<char>(rotated), std::istreambuf_iterator<char>()};
  EXPECT_NE(old.find("\"user\":\"a\""), std::string::npos);
  EXPECT_NE(old.find("\"user\":\"b\""), std::string::npos);
  EXPECT_NE(Read().find("\"user\":\"c\""), std::string::npos);
  EXPECT_EQ(Read().find("\"user\":\"b\""), std::string::npos);

  const std::string unwritable = (directory_.Path() / "none" / "audit.log").string();
  EXPECT_THROW(AuditLog(unwritable, false, errors_), ConfigError);
}

} // namespace
} // namespace kvr
