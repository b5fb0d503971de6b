// What the server tells the extension of a sum write's user, and what the extension hands the
// server for the audit trail, through the control block alone.
#include "base/base64.h"
#include "extension/host_caller.h"
#include "extension/request_pipeline.h"
#include "interfaces/kvr_host.h"
#include "tests/extension/scripted_engine.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kvr {
namespace {

using namespace std::string_literals;
using test::FixtureEcb;
using test::ThreadScript;

// Reads as three little-endian 32-bit numbers and then the data: group 0xF081, offset 0x20010001,
// length 1 and the single byte 02. The s suffix keeps the zero bytes; a plain literal turned into
// a string would end after the second byte.
const std::string WriteRecord = "\x81\xF0\0\0\x01\0\x01\x20\x01\0\0\0\x02"s;

// An empty optional leaves KVR_ROLE undefined, which isn't the same as an empty text: the first
// may write, the second may not.
struct RoleCase {
  const char* what;
  std::optional<std::string> role;
  bool mayWrite;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoleCase.
void PrintTo(const RoleCase& c, std::ostream* os) {
  *os << c.what;
}

class CallerOfASumWrite : public ::testing::TestWithParam<RoleCase> {
protected:
  // The script belongs to the thread and outlives a test, so what an earlier case left in it must
  // go before the next request.
  void SetUp() override { ThreadScript() = {}; }
  FixtureEcb fixture_;
};

TEST_P(CallerOfASumWrite, MayWriteOnlyWithoutARoleOrWithTheRoleWrite) {
  const RoleCase& c = GetParam();
  if (c.role) {
    fixture_.serverVariables["KVR_ROLE"] = *c.role;
  }
  fixture_.SetBody(test::ReadWriteBody(Base64Encode(WriteRecord), "0.0.0.0.0.0", 0xF081, 1, 4));
  ProcessRequest(fixture_.ecb, test::BuildScriptedCommand);
  ASSERT_TRUE(ThreadScript().caller.has_value());
  EXPECT_EQ(ThreadScript().caller->mayWrite, c.mayWrite);
  EXPECT_EQ(ThreadScript().caller->trail, nullptr) << "this server keeps no trail";
}

// The what text also becomes the test's name, so it has to be unique and made of letters, digits
// and underscores only. The match is exact: Write, write2 and the empty text are all refused.
INSTANTIATE_TEST_SUITE_P(
    Roles, CallerOfASumWrite,
    ::testing::Values(RoleCase{"no_role_another_server", std::nullopt, true},
                      RoleCase{"write", "write", true}, RoleCase{"read", "read", false},
                      RoleCase{"audit", "audit", false},
                      RoleCase{"letter_case_matters", "Write", false}, RoleCase{"empty", "", false},
                      RoleCase{"longer_than_any_role", std::string(40, 'w'), false},
                      RoleCase{"write_with_more", "write2", false}),
    [](const ::testing::TestParamInfo<RoleCase>& param) { return param.param.what; });

TEST(HostCaller, AWriterHeldToSomeObjectsLearnsThemAndUnreadableOnesAllowNone) {
  // Every call starts from a cleared script and a new control block, and returns the caller by
  // value, because the next call wipes the script.
  const auto caller = [](std::optional<std::string> objects) {
    ThreadScript() = {};
    FixtureEcb fixture;
    fixture.serverVariables["KVR_ROLE"] = "write";
    if (objects) {
      fixture.serverVariables["KVR_WRITE_OBJECTS"] = *objects;
    }
    fixture.SetBody(test::ReadWriteBody(Base64Encode(WriteRecord), "0.0.0.0.0.0", 0xF081, 1, 4));
    ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
    return *ThreadScript().caller;
  };
  EXPECT_EQ(caller(std::nullopt).writable, std::nullopt);
  const CommandCaller held = caller("2001:*,2002:01");
  EXPECT_TRUE(held.mayWrite);
  EXPECT_EQ(held.writable, ParseObjectPatterns("2001:*,2002:01"));
  // Longer than a first buffer: asked for again with the size needed.
  std::string many = "2001:00";
  // Makes 2001:00 to 2001:63 in hexadecimal, 100 patterns. Seven characters plus 99 times eight
  // gives 799, and each piece with its closing zero takes 9 of the 12 bytes.
  for (int i = 1; i < 100; ++i) {
    char pattern[12];
    std::snprintf(pattern, sizeof pattern, ",2001:%02X", i);
    many += pattern;
  }
  EXPECT_EQ(caller(many).writable->size(), 100u);
  // The role is still write here, but a list that can't be read withdraws the permission instead
  // of lifting the restriction.
  EXPECT_FALSE(caller("2001").mayWrite);
  EXPECT_FALSE(caller("").mayWrite);
}

// A role of read and a kept trail are both on offer, yet neither reaches the command. mayWrite is
// true because the role isn't asked for, so on a read it says nothing about the user.
TEST(HostCaller, ASumReadAsksTheServerNothing) {
  ThreadScript() = {};
  FixtureEcb fixture;
  fixture.keepsAuditTrail = true;
  fixture.serverVariables["KVR_ROLE"] = "read";
  fixture.SetBody(test::ReadWriteBody(Base64Encode("\x80\xF0\0\0\x01\0\0\0\x04\0\0\0"s)));
  ThreadScript().readBuffer = "\0\0\0\0\0\0\0\0"s;
  ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
  EXPECT_TRUE(fixture.variablesAsked.empty());
  ASSERT_TRUE(ThreadScript().caller.has_value());
  EXPECT_TRUE(ThreadScript().caller->mayWrite);
  EXPECT_EQ(ThreadScript().caller->trail, nullptr);
  EXPECT_EQ(fixture.Body(), test::ResponseText("AAAAAAAAAAA="));
}

TEST(HostCaller, ATrailIsUsedWhenTheServerKeepsOne) {
  ThreadScript() = {};
  FixtureEcb fixture;
  fixture.keepsAuditTrail = true;
  fixture.SetBody(test::ReadWriteBody(Base64Encode(WriteRecord), "0.0.0.0.0.0", 0xF081, 1, 4));
  ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
  ASSERT_TRUE(ThreadScript().caller.has_value());
  EXPECT_NE(ThreadScript().caller->trail, nullptr);
  EXPECT_TRUE(fixture.auditRecords.empty()) << "asking is no record";
}

TEST(HostCaller, ARefusedWriteIsAnsweredWithItsOwnFault) {
  ThreadScript() = {};
  // The refusal comes from the scripted engine, as this server defines no role. It has to be set
  // after the reset above, which would erase it.
  ThreadScript().result = WriteAccessDenied;
  FixtureEcb fixture;
  fixture.SetBody(test::ReadWriteBody(Base64Encode(WriteRecord), "0.0.0.0.0.0", 0xF081, 1, 4));
  ProcessRequest(fixture.ecb, test::BuildScriptedCommand);
  EXPECT_EQ(fixture.Body(), test::FaultText(0xA03D0201, "Write access denied for this user"));
}

TEST(HostCaller, TheTrailHandsTheServerEachWriteAsItIs) {
  FixtureEcb fixture;
  fixture.keepsAuditTrail = true;
  HostWriteTrail trail(fixture.ecb);
  ASSERT_TRUE(trail.Kept());
  // Little-endian floats, 21.5 before and 19.5 after. The explicit length is needed because both
  // start with a zero byte and would otherwise be empty strings.
  const std::string before("\x00\x00\xac\x41", 4);
  const std::string after("\x00\x00\x9c\x41", 4);
  const std::string text("Hall\0 3", 7);
  // One call with four writes, one for each outcome checked below, which also vary name and
  // values: typed, untyped, empty and absent.
  trail.Record({10, 0, 0, 2, 1, 1},
               {{0x20010001, "control.setpoint", AuditedValue{ValueType::F32, before},
                 AuditedValue{ValueType::F32, after}, 0, WriteOutcome::Written},
                {0x20000001, "", std::nullopt, AuditedValue{std::nullopt, text}, 0xECA60202,
                 WriteOutcome::Failed},
                {0x30000001, "", std::nullopt, AuditedValue{ValueType::Bytes, ""},
                 WriteAccessDenied, WriteOutcome::Refused},
                {0x30000002, "", std::nullopt, std::nullopt, 0, WriteOutcome::Routed}});
  ASSERT_EQ(fixture.auditRecords.size(), 1u);
  const auto& record = fixture.auditRecords[0];
  EXPECT_EQ(record.netId, (std::array<uint8_t, 6>{10, 0, 0, 2, 1, 1}));
  ASSERT_EQ(record.writes.size(), 4u);
  const auto& first = record.writes[0];
  EXPECT_EQ(first.indexOffset, 0x20010001u);
  EXPECT_EQ(first.name, "control.setpoint");
  // The device's type code: 8 is f32.
  EXPECT_EQ(first.before, (test::AuditedValueSeen{KVR_VALUE_TYPED, 8, before}));
  EXPECT_EQ(first.after, (test::AuditedValueSeen{KVR_VALUE_TYPED, 8, after}));
  EXPECT_EQ(first.outcome, static_cast<uint32_t>(KVR_WRITE_WRITTEN));
  const auto& second = record.writes[1];
  // An empty name is handed over as no name at all.
  EXPECT_EQ(second.name, std::nullopt);
  EXPECT_EQ(second.before.kind, static_cast<uint32_t>(KVR_VALUE_ABSENT));
  EXPECT_EQ(second.after, (test::AuditedValueSeen{KVR_VALUE_UNTYPED, 0, text}))
      << "bytes cross whole, zero byte and all";
  EXPECT_EQ(second.result, 0xECA60202u);
  EXPECT_EQ(second.outcome, static_cast<uint32_t>(KVR_WRITE_FAILED));
  // A typed value of zero length stays a value, with type code 11 for bytes, and isn't turned into
  // an absent one.
  EXPECT_EQ(record.writes[2].after, (test::AuditedValueSeen{KVR_VALUE_TYPED, 11, ""}));
  EXPECT_EQ(record.writes[2].outcome, static_cast<uint32_t>(KVR_WRITE_REFUSED));
  EXPECT_EQ(record.writes[3].after.kind, static_cast<uint32_t>(KVR_VALUE_ABSENT));
  EXPECT_EQ(record.writes[3].outcome, static_cast<uint32_t>(KVR_WRITE_ROUTED));

  // Another web server refuses the request: no trail, and no failure.
  FixtureEcb other;
  HostWriteTrail none(other.ecb);
  EXPECT_FALSE(none.Kept());
  // Recording without a kept trail does nothing, so a caller needn't test Kept first.
  none.Record({}, {{0x20010001, "", std::nullopt, std::nullopt, 0, WriteOutcome::Written}});
  EXPECT_TRUE(other.auditRecords.empty());
}

} // namespace
} // namespace kvr
