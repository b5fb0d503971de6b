// Who may write, and what the trail hears: the caller's rights checked before any write, the
// local writes with the names the device gives them and the values they replace, reported once
// the commit's outcome is known, and routed writes with the other device's results.
#include "engine/route_command.h"
#include "tests/engine/engine_fixture.h"
#include "wire/object_directory.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>

namespace kvr {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in kvr, the
// namespace of AuditedWrite, and outside the unnamed namespace below. Without it a failed
// comparison would not show the fields in readable form. A value prints as its type and its bytes
// in memory order, so 19.5 as an F32 ends in 00009c41.
void PrintTo(const AuditedWrite& write, std::ostream* os) {
  const auto value = [](const std::optional<AuditedValue>& shown) {
    if (!shown) {
      return std::string("null");
    }
    std::string hex;
    // The bytes are taken as unsigned: with a signed char, 0x9c >> 4 would be negative and index
    // outside the digit string.
    for (const unsigned char byte : shown->bytes) {
      hex += "0123456789abcdef"[byte >> 4];
      hex += "0123456789abcdef"[byte & 0xF];
    }
    return (shown->type ? std::string(ValueTypeName(*shown->type)) : std::string("untyped")) + ":" +
           hex;
  };
  *os << std::hex << write.indexOffset << " '" << write.name << "' " << value(write.before)
      << " -> " << value(write.after) << " result " << write.result << " outcome "
      << static_cast<int>(write.outcome);
}

namespace {

using doubles::KvrDoubleQueueWriteResult;
using testing_engine::EngineTest;
using testing_engine::LocalDevice;
using testing_engine::MakeRequest;
using testing_engine::OtherDevice;
using testing_engine::Record;

constexpr uint32_t Read = 0xF080;
constexpr uint32_t Write = 0xF081;
// An object's offset holds the index in the upper half, the flags in the next byte and the
// subindex in the lowest, so this is 2001:01 with flags 0.
constexpr uint32_t Setpoint = 0x20010001;
constexpr uint32_t Mode = 0x20010002;
// Left out of the directory that QueueDirectory builds, so it stands for an object without a name
// or type.
constexpr uint32_t Unknown = 0x30000001;

// A little-endian float: 0x419C0000 is 19.5. The length is given because the text begins with zero
// bytes, at which a plain C string would end.
const std::string F32_19_5("\x00\x00\x9c\x41", 4);
const std::string F32_21_5("\x00\x00\xac\x41", 4);

// The double answers reads in the order they were queued, whatever object is read. Tests therefore
// queue the directory's header and page first and then the values before, in record order.
void QueueRead(int32_t result, std::string bytes) {
  doubles::KvrReadScript script;
  script.result = result;
  script.bytes = std::move(bytes);
  doubles::KvrDoubleQueueRead(script);
}

// One call of the trail, which covers one whole command.
struct Recorded {
  std::array<uint8_t, 6> netId{};
  std::vector<AuditedWrite> writes;
  // How many library calls had been made when the trail heard of them.
  size_t callsBefore = 0;
};

// Keeps copies of what it hears: the views it is handed last only as long as the command.
class RecordingTrail final : public WriteTrail {
public:
  // Copying the vector copies the views but not the text behind them, so each name and value is
  // pointed at storage of its own before it is kept.
  void Record(const std::array<uint8_t, 6>& netId,
              const std::vector<AuditedWrite>& writes) override {
    std::vector<AuditedWrite> copies = writes;
    for (AuditedWrite& write : copies) {
      write.name = Keep(write.name);
      for (auto* value : {&write.before, &write.after}) {
        if (*value) {
          (*value)->bytes = Keep((*value)->bytes);
        }
      }
    }
    records.push_back({netId, std::move(copies), doubles::KvrDoubleCalls().size()});
  }
  std::vector<Recorded> records;

private:
  // The returned view points into the deque's new element. A deque leaves its elements in place
  // when it grows at the end; a vector would move them, and views of short strings held inside the
  // string objects would dangle.
  std::string_view Keep(std::string_view text) { return kept_.emplace_back(text); }
  std::deque<std::string> kept_;
};

// The result views the string passed in, so a temporary argument lasts just to the end of the full
// expression, long enough for a comparison inside one EXPECT_EQ.
AuditedValue F32(const std::string& bytes) {
  return {ValueType::F32, bytes};
}
AuditedValue U8(const std::string& bytes) {
  return {ValueType::U8, bytes};
}
// The type comes from the device's directory, so a write to an object the directory does not name
// carries none.
AuditedValue Untyped(const std::string& bytes) {
  return {std::nullopt, bytes};
}

AuditedWrite Line(uint32_t object, std::string_view name, std::optional<AuditedValue> before,
                  std::optional<AuditedValue> after, ResultCode result, WriteOutcome outcome) {
  return {object, name, before, after, result, outcome};
}

// Sends commands through RouteCommand, so that rights, session, library calls and the trail are
// exercised together and in their real order.
class WriteAudit : public EngineTest {
protected:
  // By default the caller may write any object and a trail listens; a writable list narrows the
  // objects, and keepTrail = false passes a null trail. The read buffer is cleared on every call
  // but the trail is not, so a test with several commands finds their records one after another.
  ResultCode Route(ReadWriteRequest request, bool mayWrite = true, bool keepTrail = true,
                   std::optional<std::vector<ObjectPattern>> writable = std::nullopt) {
    readBuffer_.clear();
    CommandContext context(std::move(request));
    return RouteCommand(context, readBuffer_,
                        {mayWrite, std::move(writable), keepTrail ? &trail_ : nullptr});
  }
  // The device's directory, as the next two reads deliver it.
  static void QueueDirectory(const char* setpointName = "control.setpoint") {
    const auto directory = EncodeDirectory({
        {0x2001, 0x01, ValueType::F32, 4, true, false, setpointName, "degC"},
        {0x2001, 0x02, ValueType::U8, 1, true, false, "control.mode", ""},
    });
    ASSERT_TRUE(directory.has_value());
    // The tests count on exactly two reads, the header from 1002:01 and one page from 1002:02. A
    // second page would shift every value queued after it. A failed ASSERT leaves this helper but
    // not the test that called it.
    ASSERT_EQ(directory->pages.size(), 1u);
    QueueRead(0, directory->header);
    QueueRead(0, directory->pages[0]);
  }
  // Setpoint to 19.5, mode to 2, and an object the device does not know.
  static ReadWriteRequest ThreeWrites(std::array<uint8_t, 6> netId = LocalDevice) {
    // The data blocks of 4, 1 and 2 bytes follow the records in the same order, and the 12 bytes
    // asked for are one result word for each of the three writes.
    return MakeRequest(Write, 3, 12,
                       Record(Write, Setpoint, 4) + Record(Write, Mode, 1) +
                           Record(Write, Unknown, 2) + F32_19_5 + "\x02" + "ab",
                       netId);
  }
  // Gives the library calls in order as text, with the address for reads and writes alone:
  // "KVRSyncWrite 2001:01", but plain "KVROpen". Comparing the whole list proves both the order
  // and that nothing else was called.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : KvrCalls()) {
      char address[16];
      std::snprintf(address, sizeof address, " %04X:%02X", call.index, call.subIndex);
      // With position 0, rfind looks for the prefix at the start only.
      names.push_back(call.function + (call.function.rfind("KVRSync", 0) == 0 ? address : ""));
    }
    return names;
  }

  RecordingTrail trail_;
  ByteString readBuffer_;
};

TEST_F(WriteAudit, LocalWritesAreHeardAfterTheCommitWithNamesAndTheValuesBefore) {
  QueueDirectory();
  QueueRead(0, F32_21_5);
  // Built from a count and a character, because a "\0" literal would convert to an empty string.
  QueueRead(0, std::string(1, '\0'));
  KvrDoubleQueueWriteResult(0);
  KvrDoubleQueueWriteResult(0);
  // The third write is refused, yet the command succeeds: the refusal shows in that write's own
  // line of the trail.
  KvrDoubleQueueWriteResult(static_cast<int32_t>(0xECA60201));
  ASSERT_EQ(Route(ThreeWrites()), Success);

  // The values are read in the same session ahead of the first write; an object the directory
  // does not name is not read.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{
                             "KVROpen", "KVRSyncRead 1002:01", "KVRSyncRead 1002:02",
                             "KVRSyncRead 2001:01", "KVRSyncRead 2001:02", "KVRSyncWrite 2001:01",
                             "KVRSyncWrite 2001:02", "KVRSyncWrite 3000:01", "KVRClose"}));
  ASSERT_EQ(trail_.records.size(), 1u);
  const Recorded& record = trail_.records[0];
  EXPECT_EQ(record.callsBefore, KvrCalls().size()) << "heard only after the close";
  EXPECT_EQ(record.netId, LocalDevice);
  EXPECT_EQ(record.writes,
            (std::vector<AuditedWrite>{
                Line(Setpoint, "control.setpoint", F32(F32_21_5), F32(F32_19_5), Success,
                     WriteOutcome::Written),
                Line(Mode, "control.mode", U8(std::string(1, '\0')), U8("\x02"), Success,
                     WriteOutcome::Written),
                Line(Unknown, "", std::nullopt, Untyped("ab"), 0xECA60201, WriteOutcome::Failed),
            }));
}

TEST_F(WriteAudit, AnObjectWrittenTwiceShowsWhatTheFirstWriteLeftBeforeTheSecond) {
  QueueDirectory();
  // Every queued read delivers 7, so the 1 and 2 expected as later values before can come only
  // from the writes ahead of them in the command, not from the device.
  for (int i = 0; i < 4; ++i) {
    QueueRead(0, std::string(1, '\x07'));
  }
  // mode to 1, refused, then to 2, then to 3.
  for (const int32_t result : {0, static_cast<int32_t>(0xECA60203), 0, 0}) {
    KvrDoubleQueueWriteResult(result);
  }
  ASSERT_EQ(
      Route(MakeRequest(Write, 4, 16,
                        Record(Write, Mode, 1) + Record(Write, Mode, 1) + Record(Write, Mode, 1) +
                            Record(Write, Mode, 1) + "\x01\x09\x02\x03")),
      Success);
  ASSERT_EQ(trail_.records.size(), 1u);
  const auto& writes = trail_.records[0].writes;
  ASSERT_EQ(writes.size(), 4u);
  // Traced: the device holds 7, the write of 1 succeeds, 9 is refused, 2 succeeds and 3 succeeds.
  // The values before are therefore 7, 1, 1 and 2.
  EXPECT_EQ(writes[0].before, U8("\x07"));
  EXPECT_EQ(writes[1].before, U8("\x01"));
  EXPECT_EQ(writes[2].before, U8("\x01")) << "a refused write left nothing";
  EXPECT_EQ(writes[3].before, U8("\x02"));
}

TEST_F(WriteAudit, EachCommandNamesItsObjectsAsTheDirectoryOfItsSessionDoes) {
  // The name stays the same for two commands and then changes. A name remembered from an earlier
  // session would pass the second round and fail the third.
  for (const char* name : {"control.setpoint", "control.setpoint", "heating.setpoint"}) {
    QueueDirectory(name);
    ASSERT_EQ(Route(MakeRequest(Write, 1, 4, Record(Write, Setpoint, 4) + F32_19_5)), Success);
    ASSERT_FALSE(trail_.records.empty());
    EXPECT_EQ(trail_.records.back().writes.at(0).name, name);
  }
  // A table without the object: it is no longer named.
  QueueRead(
      0,
      EncodeDirectory({{0x2001, 0x02, ValueType::U8, 1, true, false, "control.mode", ""}})->header);
  QueueRead(0, EncodeDirectory({{0x2001, 0x02, ValueType::U8, 1, true, false, "control.mode", ""}})
                   ->pages[0]);
  // The directory now lists the mode alone, so the write still succeeds but its name is empty.
  ASSERT_EQ(Route(MakeRequest(Write, 1, 4, Record(Write, Setpoint, 4) + F32_19_5)), Success);
  EXPECT_EQ(trail_.records.back().writes.at(0).name, "");
}

TEST_F(WriteAudit, AFailedCommitFailsEveryWriteThatSeemedDone) {
  QueueDirectory();
  // The result of the close decides whether the session's writes took hold, so it is set to fail
  // while two of the three writes themselves report success.
  doubles::KvrDoubleSetCloseResult(static_cast<int32_t>(0xECA60206));
  KvrDoubleQueueWriteResult(0);
  KvrDoubleQueueWriteResult(0);
  KvrDoubleQueueWriteResult(static_cast<int32_t>(0xECA60201));
  // The command returns the close's code, although two writes had been accepted.
  ASSERT_EQ(Route(ThreeWrites()), 0xECA60206u);
  ASSERT_EQ(trail_.records.size(), 1u);
  const auto& writes = trail_.records[0].writes;
  ASSERT_EQ(writes.size(), 3u);
  // These two reported 0 at first; the failed close replaces that with its own code.
  for (const ResultCode code : {writes[0].result, writes[1].result}) {
    EXPECT_EQ(code, 0xECA60206u);
  }
  EXPECT_EQ(writes[2].result, 0xECA60201u) << "a refused write keeps its own code";
  for (const auto& write : writes) {
    EXPECT_EQ(write.outcome, WriteOutcome::Failed);
  }
}

TEST_F(WriteAudit, WithoutATrailNothingIsReadBesideTheWrites) {
  ASSERT_EQ(Route(ThreeWrites(), true, false), Success);
  // Five calls instead of the nine made with a trail: neither the directory nor the values before
  // are read, since nobody would hear of them.
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"KVROpen", "KVRSyncWrite 2001:01", "KVRSyncWrite 2001:02",
                                      "KVRSyncWrite 3000:01", "KVRClose"}));
}

TEST_F(WriteAudit, AnUnreadableDirectoryLeavesTheObjectsUnnamedAndTheirValuesBeforeUnknown) {
  // Only the header read is queued, and it fails. That must not stop the writes; it costs them the
  // name, the type and the value before.
  QueueRead(static_cast<int32_t>(0xECA60201), "");
  ASSERT_EQ(Route(ThreeWrites()), Success);
  ASSERT_EQ(trail_.records.size(), 1u);
  const auto& writes = trail_.records[0].writes;
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0],
            Line(Setpoint, "", std::nullopt, Untyped(F32_19_5), Success, WriteOutcome::Written));
}

TEST_F(WriteAudit, ACallerWhoMayNotWriteIsRefusedBeforeAnythingIsWrittenOrSent) {
  // Remote access is on, so that the refusal of the routed command further down is due to the
  // caller's rights and not to a closed route.
  SetRemoteAccess(true);
  QueueDirectory();
  // The refused command still reaches the trail, with names and new values but without values
  // before, since those are read only ahead of writes that will run.
  EXPECT_EQ(Route(ThreeWrites(), false), WriteAccessDenied);
  EXPECT_TRUE(readBuffer_.empty());
  // Only the directory is read, for the names.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"KVROpen", "KVRSyncRead 1002:01",
                                                   "KVRSyncRead 1002:02", "KVRClose"}));
  ASSERT_EQ(trail_.records.size(), 1u);
  EXPECT_EQ(
      trail_.records[0].writes,
      (std::vector<AuditedWrite>{
          Line(Setpoint, "control.setpoint", std::nullopt, F32(F32_19_5), WriteAccessDenied,
               WriteOutcome::Refused),
          Line(Mode, "control.mode", std::nullopt, U8("\x02"), WriteAccessDenied,
               WriteOutcome::Refused),
          Line(Unknown, "", std::nullopt, Untyped("ab"), WriteAccessDenied, WriteOutcome::Refused),
      }));

  // Routed, the refusal comes before the way to the other device is opened.
  doubles::KvrDoubleReset();
  EXPECT_EQ(Route(ThreeWrites(OtherDevice), false), WriteAccessDenied);
  EXPECT_TRUE(hux_.Calls().empty());
  EXPECT_TRUE(KvrCalls().empty());
  ASSERT_EQ(trail_.records.size(), 2u);
  EXPECT_EQ(trail_.records[1].netId, OtherDevice);
  // The setpoint has a name on the local device, but a routed write is reported unnamed and
  // untyped: the local directory says nothing about another device's objects.
  EXPECT_EQ(trail_.records[1].writes[0], Line(Setpoint, "", std::nullopt, Untyped(F32_19_5),
                                              WriteAccessDenied, WriteOutcome::Refused));

  // Without a trail the refusal opens nothing at all; reads stay everyone's.
  doubles::KvrDoubleReset();
  EXPECT_EQ(Route(ThreeWrites(), false, false), WriteAccessDenied);
  EXPECT_TRUE(KvrCalls().empty());
  // The same caller without the right to write may still read.
  EXPECT_EQ(Route(MakeRequest(Read, 1, 64, Record(Read, Setpoint, 4)), false), Success);
  EXPECT_EQ(trail_.records.size(), 2u) << "reads are not audited";
}

TEST_F(WriteAudit, ACallerHeldToSomeObjectsIsRefusedACommandThatWritesAnother) {
  SetRemoteAccess(true);
  // The pattern covers every subindex of 2001. ThreeWrites also touches 3000:01, and one object
  // outside is enough to refuse the whole command, including the two writes that are allowed.
  const auto control = ParseObjectPatterns("2001:*");
  // All three writes, but 3000:01 lies outside: nothing of the command is written or sent.
  for (const auto netId : {LocalDevice, OtherDevice}) {
    doubles::KvrDoubleReset();
    EXPECT_EQ(Route(ThreeWrites(netId), true, false, control), WriteAccessDenied);
    EXPECT_TRUE(KvrCalls().empty());
    EXPECT_TRUE(hux_.Calls().empty());
  }
  ASSERT_EQ(
      Route(MakeRequest(Write, 2, 8,
                        Record(Write, Setpoint, 4) + Record(Write, Mode, 1) + F32_19_5 + "\x02"),
            true, true, control),
      Success);
  // Both objects lie inside the pattern, so the command runs and answers one zero word for each
  // write.
  EXPECT_EQ(readBuffer_, wire_bytes::Le32(0) + wire_bytes::Le32(0));
  ASSERT_EQ(trail_.records.size(), 1u);
  EXPECT_EQ(trail_.records[0].writes[1].outcome, WriteOutcome::Written);
  // Flags other than 0 name no object of the pattern.
  EXPECT_EQ(
      Route(MakeRequest(Write, 1, 4, Record(Write, 0x20010101, 1) + "x"), true, false, control),
      WriteAccessDenied);
}

TEST_F(WriteAudit, AnInvalidCommandIsAnsweredAsBeforeWhoeverSendsIt) {
  // A count of 0 is found invalid before the caller's rights are looked at: the answer is
  // InvalidArgument, not WriteAccessDenied, and the trail hears nothing.
  EXPECT_EQ(Route(MakeRequest(Write, 0, 12, Record(Write, Setpoint, 4)), false), InvalidArgument);
  EXPECT_TRUE(trail_.records.empty());
}

TEST_F(WriteAudit, WritesThatNeverRanAreHeardAsFailedWithTheReason) {
  // First a local session that cannot be opened, then a route for which the double gives port 0.
  // In both cases no write runs, and the command returns the code that stopped it.
  doubles::KvrDoubleSetOpenResult(static_cast<int32_t>(0xECA60003));
  EXPECT_EQ(Route(ThreeWrites()), 0xECA60003u);
  SetRemoteAccess(true);
  hux_.SetPort(0);
  EXPECT_EQ(Route(ThreeWrites(OtherDevice)), 0xECAF0421u);
  ASSERT_EQ(trail_.records.size(), 2u);
  for (const Recorded& record : trail_.records) {
    ASSERT_EQ(record.writes.size(), 3u);
    for (const auto& write : record.writes) {
      EXPECT_EQ(write.outcome, WriteOutcome::Failed);
      // No value before is known, because the failure comes ahead of any read.
      EXPECT_FALSE(write.before.has_value());
    }
  }
  // Each line carries the code of its own command's failure, the same one that Route returned.
  EXPECT_EQ(trail_.records[0].writes[0].result, 0xECA60003u);
  EXPECT_EQ(trail_.records[1].writes[0].result, 0xECAF0421u);
  EXPECT_EQ(trail_.records[1].netId, OtherDevice);
}

TEST_F(WriteAudit, RoutedWritesCarryTheOtherDevicesResultsAndNoValueBefore) {
  SetRemoteAccess(true);
  using wire_bytes::Le32;
  // Three result words, 12 bytes in all, with the second write refused. The trail's results are
  // taken from these words, in record order.
  hux_.ScriptRequest({0, Le32(0) + Le32(0xECA60202) + Le32(0), 12});
  ASSERT_EQ(Route(ThreeWrites(OtherDevice)), Success);
  ASSERT_EQ(trail_.records.size(), 1u);
  EXPECT_EQ(trail_.records[0].netId, OtherDevice);
  const auto& writes = trail_.records[0].writes;
  ASSERT_EQ(writes.size(), 3u);
  // An accepted write counts as Routed rather than Written: this side has the other device's word
  // for it but did not see a commit.
  EXPECT_EQ(writes[0],
            Line(Setpoint, "", std::nullopt, Untyped(F32_19_5), Success, WriteOutcome::Routed));
  EXPECT_EQ(writes[1].result, 0xECA60202u);
  EXPECT_EQ(writes[1].outcome, WriteOutcome::Failed);
  EXPECT_EQ(writes[2].outcome, WriteOutcome::Routed);
  EXPECT_EQ(writes[2].after, Untyped("ab"));

  // A request that fails fails every write with its code.
  hux_.ScriptRequest({static_cast<int32_t>(0xECA80103), "", 0});
  // Route still returns Success when the request itself fails, so the trail is where the code
  // 0xECA80103 shows, once for each of the three writes.
  ASSERT_EQ(Route(ThreeWrites(OtherDevice)), Success);
  ASSERT_EQ(trail_.records.size(), 2u);
  for (const auto& write : trail_.records[1].writes) {
    EXPECT_EQ(write.result, 0xECA80103u);
    EXPECT_EQ(write.outcome, WriteOutcome::Failed);
  }
}

} // namespace
} // namespace kvr
