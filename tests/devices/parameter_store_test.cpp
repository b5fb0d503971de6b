// The store as a log on the disk: what a restart finds after a cut at any byte, after damage
// of every kind, in a file of an earlier build, and on a volume with little room.
#include "base/little_endian.h"
#include "devices/kvrapi/device_profile.h"
#include "devices/kvrapi/parameter_store.h"
#include "tests/devices/recording_device_files.h"
#include "tests/devices/temp_directory.h"
#include "tests/support/case_name.h"
#include "wire/device_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace kvr {
namespace {

constexpr std::string_view Table = "name     2000:01  text   8  rw  \"first\"\n"
                                   "counter  2000:02  u32    4  rw  7\n"
                                   "wide     2000:03  u64    8  rw  0\n"
                                   "key      2000:05  bytes  2  rw  abcd\n";

constexpr ObjectAddress Name{0x2000, 1, 0};
constexpr ObjectAddress Counter{0x2000, 2, 0};
constexpr ObjectAddress Wide{0x2000, 3, 0};
constexpr ObjectAddress Key{0x2000, 5, 0};
constexpr ObjectAddress Undeclared{0x3000, 1, 0};

std::string U32(uint32_t value) {
  std::string bytes;
  AppendLittleEndian(bytes, value);
  return bytes;
}

std::string Hex2(int value) {
  static constexpr char Digits[] = "0123456789abcdef";
  return {Digits[(value >> 4) & 0xF], Digits[value & 0xF]};
}

// The four values, as a sum read of all of them sees them.
struct State {
  std::string name, counter, wide, key;
  bool operator==(const State&) const = default;
};

void PrintTo(const State& state, std::ostream* out) {
  *out << "{" << state.name << ", " << testing::PrintToString(state.counter) << ", "
       << testing::PrintToString(state.wide) << ", " << testing::PrintToString(state.key) << "}";
}

// The file of an earlier build: a header line and one text line per value.
std::string EarlierLine(ObjectAddress address, std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string line;
  for (int shift : {12, 8, 4, 0}) {
    line += Digits[(address.index >> shift) & 0xF];
  }
  line += ":";
  line += Digits[address.subIndex >> 4];
  line += Digits[address.subIndex & 0xF];
  line += ":00 ";
  for (unsigned char byte : bytes) {
    line += Digits[byte >> 4];
    line += Digits[byte & 0xF];
  }
  return line + "\n";
}

class ParameterStoreTest : public ::testing::Test {
protected:
  ParameterStoreTest() {
    settings_.tablePath = directory_.Write("parameters.txt", std::string(Table));
    settings_.storePath = directory_.File("parameters.store");
  }

  DeviceProfile::Loaded LoadWithReport() {
    DeviceProfile::Loaded loaded = DeviceProfile::Load(settings_);
    EXPECT_EQ(loaded.result, Success) << loaded.error;
    return loaded;
  }
  std::unique_ptr<DeviceProfile> Load() { return std::move(LoadWithReport().profile); }

  static std::string Read(const DeviceProfile& profile, ObjectAddress address) {
    std::string buffer(64, '\0');
    uint32_t count = 0;
    EXPECT_EQ(profile.Read(address, 64, reinterpret_cast<uint8_t*>(buffer.data()), &count),
              Success);
    return buffer.substr(0, count);
  }
  static State StateOf(const DeviceProfile& profile) {
    return {Read(profile, Name), Read(profile, Counter), Read(profile, Wide), Read(profile, Key)};
  }
  static ResultCode SumWrite(DeviceProfile& profile, const State& state) {
    WriteBatch batch{profile.Values(), {}};
    const std::pair<ObjectAddress, const std::string*> writes[] = {
        {Name, &state.name}, {Counter, &state.counter}, {Wide, &state.wide}, {Key, &state.key}};
    for (const auto& [address, value] : writes) {
      EXPECT_EQ(profile.Accept(*batch.base, address, static_cast<uint32_t>(value->size()),
                               reinterpret_cast<const uint8_t*>(value->data()), batch),
                Success);
    }
    return profile.Commit(batch);
  }
  static State Numbered(uint32_t i) {
    return {"v" + std::to_string(i), U32(i), std::string(8, static_cast<char>(i)),
            std::string(2, static_cast<char>(i >> 8))};
  }
  std::string StoreBytes() const { return ReadWholeFile(settings_.storePath); }
  void PutStore(const std::string& bytes) const { directory_.Write("parameters.store", bytes); }

  TempDirectory directory_;
  DeviceSettings settings_;
};

const State Defaults{"first", U32(7), std::string(8, '\0'), "\xab\xcd"};

// A power cut tears the write in flight: the bytes before the cut are new, those after it
// old. A restart must see that commit whole or not at all, and every other as it was; and a
// file cut short at that byte, whole commits only.
TEST_F(ParameterStoreTest, ACutAtAnyByteOfTheLastCommitsLeavesEachCommitWholeOrAbsent) {
  struct Step {
    std::string before;
    RecordingDeviceFiles::Write write;
    // Where the records of the write end; past that come zeros that clear a half.
    size_t recordsEnd = 0;
    State stateBefore, stateAfter;
  };
  std::vector<Step> steps;
  std::vector<State> history{Defaults};
  {
    auto profile = Load();
    RecordingDeviceFiles files;
    // Enough sum writes that the log fills its half and goes on in the other, and a few more.
    int afterSwitch = -1;
    for (uint32_t i = 1; afterSwitch < 3 && i < 2000; ++i) {
      Step step;
      step.before = StoreBytes();
      step.stateBefore = history.back();
      const int writesBefore = files.Writes();
      ASSERT_EQ(SumWrite(*profile, Numbered(i)), Success);
      history.push_back(Numbered(i));
      if (files.Writes() == writesBefore) {
        continue;
      }
      step.write = files.Written().back();
      step.stateAfter = history.back();
      const auto* header = reinterpret_cast<const uint8_t*>(step.write.bytes.data());
      step.recordsEnd = step.write.bytes.size();
      const uint64_t halfSize = (step.before.size() - StoreHeaderBlockSize) / 2;
      if (step.write.bytes.size() == halfSize) {
        step.recordsEnd = RecordHeaderSize + LoadLe32(header + 8);
        afterSwitch = 0;
      } else if (afterSwitch >= 0) {
        ++afterSwitch;
      }
      steps.push_back(std::move(step));
      if (steps.size() > 4) {
        steps.erase(steps.begin());
      }
    }
    ASSERT_EQ(afterSwitch, 3);
  }
  for (const Step& step : steps) {
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut <= step.recordsEnd; ++cut) {
      cuts.push_back(cut);
    }
    cuts.push_back(step.write.bytes.size());
    for (size_t cut : cuts) {
      std::string torn = step.before;
      torn.replace(step.write.offset, cut, step.write.bytes.substr(0, cut));
      PutStore(torn);
      const State expected = cut >= step.recordsEnd ? step.stateAfter : step.stateBefore;
      ASSERT_EQ(StateOf(*Load()), expected)
          << "write at " << step.write.offset << " torn at " << cut;

      PutStore(torn.substr(0, step.write.offset + cut));
      const State found = StateOf(*Load());
      ASSERT_NE(std::find(history.begin(), history.end(), found), history.end())
          << "file cut at " << step.write.offset + cut;
    }
  }
}

// Every kind of damage leaves the device serving from every whole record, says where it was
// and what it dropped, keeps each value at its last valid value, and the store is written anew
// with the damaged file kept beside it.
struct DamageCase {
  std::string what;
  // Damages the file of three commits: the first ends at starts[1], and so on.
  std::function<void(std::string& file, const std::vector<size_t>& starts)> damage;
  State expected;
  // "@2" stands for the offset of the second commit.
  std::string logged;
  bool keptAside = true;
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
  *out << damage.what;
}

class StoreDamage : public ParameterStoreTest, public testing::WithParamInterface<DamageCase> {};

// Commit 1 gives every value, 2 a new counter and wide value, 3 a new counter and key.
const State AfterFirst{"one", U32(1), "wide one", "k1"};
const State AfterSecond{"one", U32(2), "wide two", "k1"};
const State AfterThird{"one", U32(3), "wide two", "k3"};
// With the second commit gone, its values keep those of the first.
const State WithoutSecond{"one", U32(3), "wide one", "k3"};

TEST_P(StoreDamage, TheDeviceServesFromEveryWholeRecordAndReportsTheRest) {
  std::vector<size_t> starts;
  {
    auto profile = Load();
    RecordingDeviceFiles files;
    ASSERT_EQ(SumWrite(*profile, AfterFirst), Success);
    starts.push_back(StoreHeaderBlockSize);
    const std::vector<std::pair<ObjectAddress, std::string>> commits[] = {
        {{Counter, AfterSecond.counter}, {Wide, AfterSecond.wide}},
        {{Counter, AfterThird.counter}, {Key, AfterThird.key}}};
    for (const auto& changed : commits) {
      WriteBatch batch{profile->Values(), {}};
      for (const auto& [address, value] : changed) {
        ASSERT_EQ(profile->Accept(*batch.base, address, static_cast<uint32_t>(value.size()),
                                  reinterpret_cast<const uint8_t*>(value.data()), batch),
                  Success);
      }
      ASSERT_EQ(profile->Commit(batch), Success);
      starts.push_back(files.Written().back().offset);
    }
    starts.push_back(files.Written().back().offset + files.Written().back().bytes.size());
  }
  std::string file = StoreBytes();
  GetParam().damage(file, starts);
  PutStore(file);

  DeviceProfile::Loaded loaded = LoadWithReport();
  ASSERT_NE(loaded.profile, nullptr);
  EXPECT_EQ(StateOf(*loaded.profile), GetParam().expected);
  std::string report;
  for (const std::string& problem : loaded.storeProblems) {
    report += problem + "\n";
  }
  std::string logged = GetParam().logged;
  if (const size_t at = logged.find("@2"); at != std::string::npos) {
    logged.replace(at, 2, std::to_string(starts[1]));
  }
  EXPECT_NE(report.find(logged), std::string::npos) << report;
  EXPECT_NE(loaded.storeSummary.find("written anew"), std::string::npos) << loaded.storeSummary;
  const std::string aside = settings_.storePath + ".damaged";
  EXPECT_EQ(std::filesystem::exists(aside), GetParam().keptAside);
  if (GetParam().keptAside) {
    EXPECT_EQ(ReadWholeFile(aside), file);
  }

  // Reported once: the file is clean now, and the next commit goes on in it.
  ASSERT_EQ(SumWrite(*loaded.profile, Numbered(9)), Success);
  DeviceProfile::Loaded again = LoadWithReport();
  EXPECT_EQ(again.storeProblems, std::vector<std::string>{});
  EXPECT_EQ(StateOf(*again.profile), Numbered(9));
}

const DamageCase DamageCases[] = {
    {"garbage over a record",
     [](std::string& file, const std::vector<size_t>& starts) {
       file.replace(starts[1] + RecordHeaderSize + 3, 6, "garbag");
     },
     WithoutSecond,
     "bytes at offset @2 do not hold a whole record (they begin commit 2 of 2 "
     "values): damaged"},
    {"NUL bytes over a record",
     [](std::string& file, const std::vector<size_t>& starts) {
       file.replace(starts[1], starts[2] - starts[1], starts[2] - starts[1], '\0');
     },
     WithoutSecond, "commit 2 is missing"},
    {"a damaged record header",
     [](std::string& file, const std::vector<size_t>& starts) { file[starts[1] + 17] ^= 0x40; },
     WithoutSecond, "bytes at offset @2 do not hold a whole record: damaged"},
    {"the last record short",
     [](std::string& file, const std::vector<size_t>& starts) {
       file.replace(starts[3] - 5, 5, 5, '\0');
     },
     AfterSecond, "the last commit before a crash or power loss, never acknowledged", false},
    {"a damaged file header", [](std::string& file, const std::vector<size_t>&) { file[2] = 'x'; },
     AfterThird, "the file's header block is damaged"},
    {"a value of the wrong size for its address",
     [](std::string& file, const std::vector<size_t>& starts) {
       std::string body;
       AppendRecordEntry(body, Counter, "\x05\x00");
       std::string record;
       const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
       const uint64_t salt = LoadLe32(bytes + 24) | uint64_t{LoadLe32(bytes + 28)} << 32;
       AppendRecordHeader(record, RecordKind::Commit, 4, salt, body.size(), 1,
                          RecordBodyChecksum(body));
       file.replace(starts[3], record.size() + body.size(), record + body);
     },
     AfterThird, "1 stored values do not fit the size their objects are declared with", false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StoreDamage, testing::ValuesIn(DamageCases), test::CaseName{});

// What no build wrote, down to a file shorter than its header block: nothing read, each said.
TEST(ParameterStoreParse, FilesOfNoValueGiveNothingAndSaySo) {
  const std::string files[] = {"",
                               "KVRSTORE",
                               std::string(3, '\0'),
                               "KVRr" + std::string(60, 'x'),
                               std::string(StoreHeaderBlockSize + 100, 'k'),
                               "kvr-parameters 2\n"};
  for (const std::string& file : files) {
    const StoreLoadResult result =
        ParseParameterStore(file, [](ObjectAddress, size_t) { return true; });
    EXPECT_TRUE(result.values.empty()) << file.size();
    EXPECT_FALSE(result.problems.empty()) << file.size();
    EXPECT_TRUE(result.rewrite) << file.size();
  }
}

// A file of an earlier build is read once, damaged lines and all, and written anew.
TEST_F(ParameterStoreTest, AFileOfAnEarlierBuildIsReadOnceAndWrittenInTheNewFormat) {
  // A line one digit short, one with NUL bytes, a value too short for its u32, a torn last line.
  PutStore("kvr-parameters 1\n" + EarlierLine(Counter, U32(1)) + EarlierLine(Name, "old") +
           "2000:02:00 0900000\n" + EarlierLine(Undeclared, "kept") +
           std::string("2000:03:00 41\0\0\n", 16) + EarlierLine(Counter, U32(9)) +
           EarlierLine(Counter, std::string("\x02\x00", 2)) + EarlierLine(Wide, "widevalu") +
           "2000:05:00 61");
  DeviceProfile::Loaded loaded = LoadWithReport();
  ASSERT_NE(loaded.profile, nullptr);
  // The 2-byte counter does not fit its u32: the counter keeps the value before.
  EXPECT_EQ(StateOf(*loaded.profile), (State{"old", U32(9), "widevalu", "\xab\xcd"}));
  std::string report;
  for (const std::string& problem : loaded.storeProblems) {
    report += problem + "\n";
  }
  EXPECT_NE(report.find("line 4, 19 bytes at offset 55, is not a stored value"), std::string::npos)
      << report;
  EXPECT_NE(report.find("line 6"), std::string::npos) << report;
  EXPECT_NE(report.find("was cut short by a crash"), std::string::npos) << report;
  EXPECT_NE(report.find("2000:02 (2 bytes)"), std::string::npos) << report;
  EXPECT_NE(loaded.storeSummary.find("6 lines read, 3 left out, in the format of an earlier "
                                     "build; the damaged file is kept as"),
            std::string::npos)
      << loaded.storeSummary;
  EXPECT_TRUE(StoreBytes().starts_with("KVRSTORE"));

  DeviceProfile::Loaded again = LoadWithReport();
  EXPECT_EQ(again.storeProblems, std::vector<std::string>{});
  EXPECT_EQ(StateOf(*again.profile), StateOf(*loaded.profile));
  EXPECT_EQ(LoadParameterStore(settings_.storePath, [](ObjectAddress, size_t) { return true; })
                .values.at(Undeclared),
            "kept");

  // A clean file of an earlier build keeps no copy.
  loaded.profile.reset();
  again.profile.reset();
  std::filesystem::remove(settings_.storePath + ".damaged");
  PutStore("kvr-parameters 1\n" + EarlierLine(Key, "zz"));
  loaded = LoadWithReport();
  EXPECT_EQ(Read(*loaded.profile, Key), "zz");
  EXPECT_EQ(loaded.storeProblems, std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(settings_.storePath + ".damaged"));
  EXPECT_TRUE(StoreBytes().starts_with("KVRSTORE"));
}

// The store needs room only for its file: on a volume four times its compacted size, a long
// run of sum writes that change every value never fails; a volume that cannot take the file
// fails the commit with the store's code, and the next commit after room is made succeeds.
TEST_F(ParameterStoreTest, AVolumeOfFourTimesTheCompactedStoreNeverFills) {
  std::string table;
  for (int i = 0; i < 250; ++i) {
    table += "value" + std::to_string(i) + " 2100:" + Hex2(i) + " bytes 64 rw " +
             std::string(128, '0') + "\n";
  }
  settings_.tablePath = directory_.Write("large.txt", table);
  auto profile = Load();
  auto writeAll = [&](char fill) {
    WriteBatch batch{profile->Values(), {}};
    const std::string value(64, fill);
    for (int i = 0; i < 250; ++i) {
      EXPECT_EQ(profile->Accept(*batch.base, {0x2100, static_cast<uint8_t>(i), 0}, 64,
                                reinterpret_cast<const uint8_t*>(value.data()), batch),
                Success);
    }
    return profile->Commit(batch);
  };
  RecordingDeviceFiles files;
  const size_t compacted = RecordHeaderSize + 250 * RecordEntrySize(64);
  // No room for a file of every value.
  files.volumeBytes = compacted;
  EXPECT_EQ(writeAll('a'), DeviceStoreWriteFailed);
  EXPECT_FALSE(std::filesystem::exists(settings_.storePath));
  files.volumeBytes = 4 * compacted;
  ASSERT_EQ(writeAll('b'), Success);
  const size_t size = StoreBytes().size();
  EXPECT_LE(size, 4 * compacted);
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(writeAll(static_cast<char>('c' + round % 20)), Success) << round;
  }
  EXPECT_EQ(files.Replaces(), 2);
  EXPECT_EQ(StoreBytes().size(), size);
  EXPECT_EQ(Read(*Load(), {0x2100, 249, 0}), std::string(64, static_cast<char>('c' + 59 % 20)));
}

} // namespace
} // namespace kvr
