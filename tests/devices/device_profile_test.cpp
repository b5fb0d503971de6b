/*
 * Exercises a device profile from its parameter table through reads, batched writes and commits to
 * the store file it is loaded from again. The fixture gives each test a fresh directory with a
 * small table, and its helpers turn the profile's buffer calls into strings. Many tests follow one
 * path: load, write, then load a second profile from the same files to see what reached the disk.
 * Tests that look at the disk traffic create a RecordingDeviceFiles first, which counts writes and
 * replaces, can make them fail, and can run a callback in the middle of a write.
 */
#include "base/little_endian.h"
#include "base/software_version.h"
#include "base/utf8_path.h"
#include "devices/kvrapi/device_files.h"
#include "devices/kvrapi/device_profile.h"
#include "devices/kvrapi/parameter_store.h"
#include "tests/devices/recording_device_files.h"
#include "tests/devices/temp_directory.h"
#include "tests/support/test_system.h"
#include "wire/device_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// This test plays the web host: the waits the profile announces are counted.
namespace {
// Both counters are global and keep counting from test to test, so a test that checks them sets
// them to 0 first.
std::atomic<int> waitsBegun = 0;
std::atomic<int> waitsEnded = 0;
} // namespace

// C linkage and default visibility keep the plain name findable from outside this binary's own
// code.
extern "C" __attribute__((visibility("default"))) void KvrHostBeginWait() {
  ++waitsBegun;
}

extern "C" __attribute__((visibility("default"))) void KvrHostEndWait() {
  ++waitsEnded;
}

namespace kvr {
namespace {

// The defaults that tests fall back on: name holds 5 of its 8 bytes, counter is 7, serial is the
// one read-only row. Numbers come out little-endian, so 0x0102 reads as 02 01, while the bytes of
// key keep the order written.
constexpr std::string_view Table = "name     2000:01  text   8  rw  \"first\"\n"
                                   "counter  2000:02  u32    4  rw  7\n"
                                   "wide     2000:03  u64    8  rw  0\n"
                                   "serial   2000:04  u16    2  ro  0x0102\n"
                                   "key      2000:05  bytes  2  rw  abcd\n";

constexpr ObjectAddress Name{0x2000, 1, 0};
constexpr ObjectAddress Counter{0x2000, 2, 0};
constexpr ObjectAddress Wide{0x2000, 3, 0};
constexpr ObjectAddress Serial{0x2000, 4, 0};
constexpr ObjectAddress Key{0x2000, 5, 0};

// Accepts whatever value size a stored record has, for tests that read the store without a table.
bool AnySize(ObjectAddress, size_t) {
  return true;
}

class DeviceProfileTest : public ::testing::Test {
protected:
  DeviceProfileTest() {
    settings_.tablePath = directory_.Write("parameters.txt", std::string(Table));
    settings_.storePath = directory_.File("parameters.store");
  }

  // A failed load is recorded as a test failure but does not end the test, and the pointer
  // returned may then be null.
  std::unique_ptr<DeviceProfile> Load() {
    DeviceProfile::Loaded loaded = DeviceProfile::Load(settings_);
    EXPECT_EQ(loaded.result, Success) << loaded.error;
    return std::move(loaded.profile);
  }

  // Returns just the bytes the profile counted, so a refused read gives an empty string. The
  // default of 64 bytes is larger than any value in Table; tests of the size check pass their own
  // length.
  static std::string Read(const DeviceProfile& profile, ObjectAddress address,
                          ResultCode expected = Success, uint32_t length = 64) {
    std::string buffer(length, '\0');
    uint32_t count = 0;
    EXPECT_EQ(profile.Read(address, length, reinterpret_cast<uint8_t*>(buffer.data()), &count),
              expected);
    return buffer.substr(0, count);
  }

  static ResultCode Write(DeviceProfile& profile, ObjectAddress address, std::string_view data) {
    return profile.Write(address, static_cast<uint32_t>(data.size()),
                         reinterpret_cast<const uint8_t*>(data.data()));
  }

  // As an open does: the batch's base holds the values the writes are checked against.
  static ResultCode Accept(const DeviceProfile& profile, ObjectAddress address,
                           std::string_view data, WriteBatch& batch) {
    // A base already set is kept, so further writes are checked against the values the open began
    // with, even if others committed since. A test that wants newer values sets the base itself.
    if (!batch.base) {
      batch.base = profile.Values();
    }
    return profile.Accept(*batch.base, address, static_cast<uint32_t>(data.size()),
                          reinterpret_cast<const uint8_t*>(data.data()), batch);
  }

  static std::string U32(uint32_t value) {
    std::string bytes;
    AppendLittleEndian(bytes, value);
    return bytes;
  }

  TempDirectory directory_;
  DeviceSettings settings_;
};

TEST_F(DeviceProfileTest, IdentityAndStatusComeFromTheRunningSystem) {
  auto profile = Load();
  EXPECT_EQ(Read(*profile, {IdentityIndex, 1, 0}), test::SystemHostName());
  EXPECT_EQ(Read(*profile, {IdentityIndex, 2, 0}), KVR_SOFTWARE_VERSION);
  // The length is given because the value holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(Read(*profile, {IdentityIndex, 4, 0}), std::string("\x05\x00", 2));

  auto u64 = [&](uint8_t sub) {
    std::string bytes = Read(*profile, {StatusIndex, sub, 0});
    EXPECT_EQ(bytes.size(), 8u);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return uint64_t{LoadLe32(data)} | uint64_t{LoadLe32(data + 4)} << 32;
  };
  // Taken before the profile's own reading, so it can only be equal or smaller; five seconds allow
  // for a slow machine between the two.
  const uint64_t booted = test::SystemUptimeSeconds();
  uint64_t uptime = u64(1);
  EXPECT_LE(booted, uptime);
  EXPECT_LE(uptime, booted + 5);
  uint64_t total = u64(6);
  uint64_t available = u64(7);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  EXPECT_NEAR(static_cast<double>(u64(8)), static_cast<double>(time(nullptr)), 5.0);
  EXPECT_EQ(Read(*profile, {StatusIndex, 5, 0}), U32(test::OnlineProcessorCount()));
}

TEST_F(DeviceProfileTest, ReadsGiveWholeValuesOrNothing) {
  auto profile = Load();
  EXPECT_EQ(Read(*profile, Name), "first");
  EXPECT_EQ(Read(*profile, Counter), U32(7));
  EXPECT_EQ(Read(*profile, Serial), std::string("\x02\x01", 2));
  // A buffer of exactly the value's size is enough.
  EXPECT_EQ(Read(*profile, Counter, Success, 4), U32(7));

  // A buffer too small for the value gets no bytes at all, not the first few.
  std::string buffer(3, '\x55');
  uint32_t count = 0;
  EXPECT_EQ(profile->Read(Counter, 3, reinterpret_cast<uint8_t*>(buffer.data()), &count),
            DeviceWrongSize);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, std::string(3, '\x55'));
  EXPECT_EQ(Read(*profile, Name, DeviceWrongSize, 4), "");

  // Each address misses in its own way: a sub-index without a row, a third member that is not 0,
  // an index the table does not use, and sub-indexes outside the built-in objects.
  const ObjectAddress unknown[] = {
      {0x2000, 6, 0}, {0x2000, 1, 1}, {0x1fff, 1, 0}, {IdentityIndex, 0, 0}, {StatusIndex, 9, 0}};
  for (ObjectAddress address : unknown) {
    EXPECT_EQ(Read(*profile, address, DeviceUnknownObject), "") << address.index;
  }
}

TEST_F(DeviceProfileTest, RefusedWritesLeaveTheValueAndTheStoreAlone) {
  auto profile = Load();
  // Makes the store exist and moves the counter off its default, so a refusal that reset the value
  // to 7 or touched the file would show.
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  std::string storeBefore = ReadWholeFile(settings_.storePath);

  struct Refusal {
    ObjectAddress address;
    std::string data;
    ResultCode result;
  };
  // Each row breaks one rule. Serial gets the right size and is still refused, as it is read-only.
  // The counter refuses 3, 5 and 0 bytes where it needs 4. Text may be shorter than its size but
  // not longer, so 9 characters fail for 8, while bytes must match exactly, so 1 fails for 2.
  const Refusal refusals[] = {
      {{0x2000, 9, 0}, U32(2), DeviceUnknownObject},
      {{0x2000, 2, 1}, U32(2), DeviceUnknownObject},
      {{IdentityIndex, 1, 0}, "other", DeviceReadOnly},
      {{StatusIndex, 1, 0}, std::string(8, '\0'), DeviceReadOnly},
      {Serial, "\x01\x01", DeviceReadOnly},
      {Counter, std::string("\x02\x00\x00", 3), DeviceWrongSize},
      {Counter, U32(2) + std::string(1, '\0'), DeviceWrongSize},
      {Counter, "", DeviceWrongSize},
      {Name, "ninechars", DeviceWrongSize},
      {Key, "\x01", DeviceWrongSize},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(Write(*profile, refusal.address, refusal.data), refusal.result)
        << refusal.address.index << ":" << int{refusal.address.subIndex};
  }
  EXPECT_EQ(Read(*profile, Counter), U32(1));
  EXPECT_EQ(Read(*profile, Name), "first");
  EXPECT_EQ(Read(*profile, Serial), std::string("\x02\x01", 2));
  EXPECT_EQ(ReadWholeFile(settings_.storePath), storeBefore);
}

TEST_F(DeviceProfileTest, WrittenValuesSurviveARestart) {
  {
    // The inner scope ends this profile before the next one loads the same store.
    auto profile = Load();
    EXPECT_EQ(Write(*profile, Name, "renamed"), Success);
    // Text has no lower limit: an empty value is accepted, and the next write fills all 8 bytes.
    EXPECT_EQ(Write(*profile, Name, ""), Success);
    EXPECT_EQ(Write(*profile, Name, "eight ch"), Success);
    EXPECT_EQ(Write(*profile, Key, std::string("\0\xff", 2)), Success);
    EXPECT_EQ(Read(*profile, Name), "eight ch");
  }
  auto restarted = Load();
  EXPECT_EQ(Read(*restarted, Name), "eight ch");
  EXPECT_EQ(Read(*restarted, Key), std::string("\0\xff", 2));
  // Never written, so the value comes from the table and not from the store.
  EXPECT_EQ(Read(*restarted, Counter), U32(7));
  for (const auto& entry : std::filesystem::directory_iterator(directory_.Path())) {
    // The store's own name ends in .store, without a dot after it, so it does not match.
    EXPECT_EQ(entry.path().string().find(".store."), std::string::npos)
        << "temporary file left behind: " << entry.path();
  }
}

TEST_F(DeviceProfileTest, FilesInAFolderNamedOutsideAsciiAreFoundAgain) {
  // The paths are UTF-8 texts, which Windows' narrow calls would read in its ANSI code page.
  const std::string folder = "Ger\xc3\xa4te";
  std::filesystem::create_directory(Utf8Path(directory_.File(folder)));
  settings_.tablePath = directory_.Write(folder + "/parameters.txt", std::string(Table));
  settings_.storePath = directory_.File(folder + "/parameters.store");
  {
    auto profile = Load();
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(Write(*profile, Counter, U32(9)), Success);
  }
  // Three leftovers beside the store: two with a random-looking ending, as an interrupted save
  // leaves them, and the finished damaged copy. The first two must go and the third must stay.
  directory_.Write(folder + "/parameters.store.abc123", "interrupted");
  directory_.Write(folder + "/parameters.store.damaged.x1y2z3", "an interrupted copy");
  directory_.Write(folder + "/parameters.store.damaged", "a copy kept");
  std::vector<std::string> removed = RemoveInterruptedSaves(settings_.storePath);
  // A directory listing has no fixed order, so the names are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"parameters.store.abc123",
                                               "parameters.store.damaged.x1y2z3"}));
  auto restarted = Load();
  ASSERT_NE(restarted, nullptr);
  // Reading 9 and not the default 7 shows that the cleanup spared the store itself.
  EXPECT_EQ(Read(*restarted, Counter), U32(9));
}

// The write must be in the file by the time Write returns, as the child gets no orderly end in
// which to save it.
TEST_F(DeviceProfileTest, AnAcknowledgedWriteSurvivesAProcessThatDiesAtOnce) {
  // The child loads this test's files, wherever the system runs it.
  const std::string settings = settings_.tablePath + "\n" + settings_.storePath;
  // The function captures nothing: all it needs comes in the one string, split again at its line
  // break. It returns 0 only if both the load and the write succeeded.
  const int status = test::RunInDyingChild(settings, [](const std::string& paths) {
    DeviceSettings given;
    given.tablePath = paths.substr(0, paths.find('\n'));
    given.storePath = paths.substr(paths.find('\n') + 1);
    DeviceProfile::Loaded loaded = DeviceProfile::Load(given);
    return loaded.profile && Write(*loaded.profile, Counter, U32(0xC0FFEE)) == Success ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Read(*Load(), Counter), U32(0xC0FFEE));
}

TEST_F(DeviceProfileTest, ASumWriteIsOneRecordWrittenOverTheFilesZerosWithOneFlush) {
  auto profile = Load();
  // Created before the first write, so that the creation of the store is counted as a replace.
  RecordingDeviceFiles files;
  ASSERT_EQ(Write(*profile, Name, "renamed"), Success);
  // The first commit creates the file at its full size.
  EXPECT_EQ(files.Replaces(), 1);
  const size_t size = ReadWholeFile(settings_.storePath).size();

  WriteBatch batch;
  // The counter is written twice and must appear once, with 2. Name gets the value it already has,
  // yet belongs to the record, because the batch as a whole changes something.
  ASSERT_EQ(Accept(*profile, Counter, U32(1), batch), Success);
  ASSERT_EQ(Accept(*profile, Wide, std::string(8, 'w'), batch), Success);
  ASSERT_EQ(Accept(*profile, Counter, U32(2), batch), Success);
  ASSERT_EQ(Accept(*profile, Name, "renamed", batch), Success);
  // Refused writes stay out of the batch.
  EXPECT_EQ(Accept(*profile, Serial, "\x01\x01", batch), DeviceReadOnly);
  // Nothing is seen before the commit.
  EXPECT_EQ(Read(*profile, Counter), U32(7));
  ASSERT_EQ(profile->Commit(batch), Success);
  EXPECT_TRUE(batch.entries.empty());
  EXPECT_EQ(Read(*profile, Counter), U32(2));
  EXPECT_EQ(Read(*profile, Wide), std::string(8, 'w'));

  // One record of the last write to each address, right after the snapshot the file began with.
  ASSERT_EQ(files.Writes(), 1);
  EXPECT_EQ(files.Replaces(), 1);
  const RecordingDeviceFiles::Write written = files.Written()[0];
  // The entries are expected in address order, not in the order they were accepted, where the
  // counter came first.
  std::string body;
  AppendRecordEntry(body, Name, "renamed");
  AppendRecordEntry(body, Counter, U32(2));
  AppendRecordEntry(body, Wide, std::string(8, 'w'));
  EXPECT_EQ(written.bytes.size(), RecordHeaderSize + body.size());
  EXPECT_EQ(written.bytes.substr(RecordHeaderSize), body);
  // The half opens with the first commit's record: a header and one entry of 7 bytes for
  // "renamed". The new record starts directly behind it.
  EXPECT_EQ(written.offset, HalfStart(0, 0) + RecordHeaderSize + RecordEntrySize(7));
  // The record replaced zeros that were already there, so the file did not grow.
  EXPECT_EQ(ReadWholeFile(settings_.storePath).size(), size);

  // Values already stored need no flush at all.
  ASSERT_EQ(Accept(*profile, Counter, U32(2), batch), Success);
  ASSERT_EQ(profile->Commit(batch), Success);
  EXPECT_EQ(files.Writes(), 1);
  EXPECT_EQ(Read(*Load(), Counter), U32(2));
}

// A write equal to the base cannot simply be dropped. With base 1 and writes 5 and then 1,
// dropping the second would leave 5 in the batch, and the open would read 5.
TEST_F(DeviceProfileTest, AnOpenReadsItsLastWriteAlsoWhenThatRestoresTheValueItOpenedWith) {
  auto profile = Load();
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  WriteBatch batch;
  ASSERT_EQ(Accept(*profile, Counter, U32(5), batch), Success);
  ASSERT_EQ(Accept(*profile, Counter, U32(1), batch), Success);
  std::string buffer(4, '\0');
  uint32_t count = 0;
  // This form of Read sees the batch's own writes ahead of the base values, before they are
  // committed.
  ASSERT_EQ(profile->Read(*batch.base, batch, Counter, 4, reinterpret_cast<uint8_t*>(buffer.data()),
                          &count),
            Success);
  EXPECT_EQ(buffer.substr(0, count), U32(1));
  ASSERT_EQ(profile->Commit(batch), Success);
  EXPECT_EQ(Read(*profile, Counter), U32(1));
  EXPECT_EQ(Read(*Load(), Counter), U32(1));
}

// A batch kept from one open to the next, as a thread's session keeps it, places its short
// values side by side: the values each commit published stay as they were through all the
// commits after it, short and long ones alike.
TEST_F(DeviceProfileTest, ValuesPublishedByABatchKeptAcrossCommitsStayAsCommitted) {
  auto profile = Load();
  WriteBatch batch;
  std::vector<std::shared_ptr<const ParameterValues>> published;
  constexpr uint32_t Commits = 60;
  // Gives texts of changing length, from "0" for commit 0 to "413" for commit 59, so short values
  // of one to three bytes lie next to each other.
  const auto name = [](uint32_t i) { return std::to_string(i * 7); };
  const auto wide = [](uint32_t i) { return std::string(8, static_cast<char>('a' + i % 26)); };
  for (uint32_t i = 0; i < Commits; ++i) {
    // Renewed each round, as the helper would otherwise keep the base of the first one.
    batch.base = profile->Values();
    ASSERT_EQ(Accept(*profile, Counter, U32(i), batch), Success);
    ASSERT_EQ(Accept(*profile, Name, name(i), batch), Success);
    ASSERT_EQ(Accept(*profile, Wide, wide(i), batch), Success);
    ASSERT_EQ(profile->Commit(batch), Success);
    // Holding each set of values keeps it alive while later commits use the same batch again.
    published.push_back(profile->Values());
  }
  for (uint32_t i = 0; i < Commits; ++i) {
    // With an empty batch the read can find its value only in the published set.
    WriteBatch none;
    std::string buffer(8, '\0');
    uint32_t count = 0;
    const auto read = [&](ObjectAddress address) {
      EXPECT_EQ(profile->Read(*published[i], none, address, 8,
                              reinterpret_cast<uint8_t*>(buffer.data()), &count),
                Success);
      return buffer.substr(0, count);
    };
    EXPECT_EQ(read(Counter), U32(i)) << i;
    EXPECT_EQ(read(Name), name(i)) << i;
    EXPECT_EQ(read(Wide), wide(i)) << i;
  }
  auto restarted = Load();
  EXPECT_EQ(Read(*restarted, Counter), U32(Commits - 1));
  EXPECT_EQ(Read(*restarted, Name), name(Commits - 1));
}

TEST_F(DeviceProfileTest, AWriteOfTheValueItOpenedWithStillWinsOverACommitInBetween) {
  auto profile = Load();
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  // Holds the values with the counter at 1, whatever is committed afterwards.
  const auto opened = profile->Values();
  WriteBatch batch;
  ASSERT_EQ(
      profile->Accept(*opened, Counter, 4, reinterpret_cast<const uint8_t*>("\x01\0\0\0"), batch),
      Success);
  // Comes between the open and its commit. Had the write of 1 been left out as equal to the opened
  // value, the counter would stay at 2.
  ASSERT_EQ(Write(*profile, Counter, U32(2)), Success);
  ASSERT_EQ(profile->Commit(batch), Success);
  EXPECT_EQ(Read(*profile, Counter), U32(1));
  EXPECT_EQ(Read(*Load(), Counter), U32(1));

  // A default that was never written is stored when written, and then needs no flush again.
  RecordingDeviceFiles files;
  ASSERT_EQ(Write(*profile, Name, "first"), Success);
  // Looks into the store itself, as a profile would also give "first" from the table if nothing
  // had been stored.
  EXPECT_EQ(LoadParameterStore(settings_.storePath, AnySize).values.at(Name), "first");
  const int writes = files.Writes();
  ASSERT_EQ(Write(*profile, Name, "first"), Success);
  EXPECT_EQ(files.Writes(), writes);
}

TEST_F(DeviceProfileTest, AFullHalfSendsTheLogToTheOtherAndTheFileKeepsItsSize) {
  std::string table;
  for (int i = 1; i <= 40; ++i) {
    // Builds the sub-index as two hex digits of 0x10 + i: 1 gives 11 and 40 gives 38. The lower
    // digit can be taken from i alone, since adding 0x10 does not change it.
    const char digits[] = {"0123456789abcdef"[(0x10 + i) >> 4], "0123456789abcdef"[i & 0xF], 0};
    // 2048 hex digits make the 1024 zero bytes of the default.
    table += "block" + std::to_string(i) + " 2000:" + digits + " bytes 1024 rw " +
             std::string(2048, '0') + "\n";
  }
  settings_.tablePath = directory_.Write("blocks.txt", table);
  constexpr ObjectAddress First{0x2000, 0x11, 0};
  auto profile = Load();
  RecordingDeviceFiles files;
  std::string block(1024, '\0');
  ASSERT_EQ(Write(*profile, First, block), Success);
  const size_t size = ReadWholeFile(settings_.storePath).size();
  // The file is one header block followed by two halves of equal size.
  const uint64_t halfSize = (size - StoreHeaderBlockSize) / 2;
  // Each write goes right after the one before, until one no longer fits: that one is a
  // snapshot at the start of the other half, which is cleared behind it.
  uint64_t end = HalfStart(0, halfSize) + RecordHeaderSize + RecordEntrySize(block.size());
  int round = 0;
  while (files.Writes() == round && round < 100) {
    // A changed first byte makes each round a real change; an equal value would cause no write and
    // end the loop.
    block[0] = static_cast<char>(++round);
    ASSERT_EQ(Write(*profile, First, block), Success);
    const RecordingDeviceFiles::Write written = files.Written().back();
    if (written.offset != end) {
      EXPECT_EQ(written.offset, HalfStart(1, halfSize));
      // The snapshot is as long as the whole half, so one write also clears what lay behind it.
      EXPECT_EQ(written.bytes.size(), halfSize);
      break;
    }
    end += written.bytes.size();
  }
  // A half must take more than ten records before the switch, and reaching 100 would mean the
  // switch never came.
  EXPECT_GT(round, 10);
  EXPECT_LT(round, 100);
  EXPECT_EQ(files.Replaces(), 1);
  EXPECT_EQ(ReadWholeFile(settings_.storePath).size(), size);
  EXPECT_EQ(Read(*Load(), First, Success, 1024), block);

  // A store that outgrows its halves is written anew, with room for its commits again.
  WriteBatch batch;
  // Puts all 40 blocks, 40960 bytes of values, into one batch, more than the present halves can
  // take.
  for (int i = 1; i <= 40; ++i) {
    ASSERT_EQ(Accept(*profile, {0x2000, static_cast<uint8_t>(0x10 + i), 0}, block, batch), Success);
  }
  ASSERT_EQ(profile->Commit(batch), Success);
  EXPECT_EQ(files.Replaces(), 2);
  // Two halves with just these values would come to 81920 bytes; the bound of 122880 asks for room
  // beyond that.
  EXPECT_GT(ReadWholeFile(settings_.storePath).size(), 3 * 40 * 1024u);
  ASSERT_EQ(Write(*profile, First, std::string(1024, 'z')), Success);
  EXPECT_EQ(files.Replaces(), 2);
  auto restarted = Load();
  EXPECT_EQ(Read(*restarted, First, Success, 1024), std::string(1024, 'z'));
  // Sub-index 0x38 is block 40, the last one, and shows that the rewritten store holds the batch
  // to its end.
  EXPECT_EQ(Read(*restarted, {0x2000, 0x38, 0}, Success, 1024), block);
}

TEST_F(DeviceProfileTest, ACommitThatCannotBeMadeDurableIsReportedAndLeavesNoTrace) {
  auto profile = Load();
  RecordingDeviceFiles files;
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  ASSERT_EQ(Write(*profile, Wide, std::string(8, 'x')), Success);

  // The flush fails after the bytes reached the file.
  files.failWrite = true;
  WriteBatch batch;
  ASSERT_EQ(Accept(*profile, Counter, U32(2), batch), Success);
  ASSERT_EQ(Accept(*profile, Name, "lost", batch), Success);
  EXPECT_EQ(profile->Commit(batch), DeviceStoreWriteFailed);
  EXPECT_EQ(Read(*profile, Counter), U32(1));
  EXPECT_EQ(Read(*profile, Name), "first");

  // The next commit starts the other half, so nothing of the failed one can come back.
  files.failWrite = false;
  ASSERT_EQ(Write(*profile, Key, "zz"), Success);
  const std::vector<RecordingDeviceFiles::Write> written = files.Written();
  // The write of Wide, the failed record, the zeros that clear it and the write of Key. The
  // counter's first write created the file and counts as a replace instead.
  ASSERT_EQ(written.size(), 4u);
  // The snapshot fills its half, so its length serves as the half size.
  EXPECT_EQ(written.back().offset, HalfStart(1, written.back().bytes.size()));
  auto restarted = Load();
  EXPECT_EQ(Read(*restarted, Counter), U32(1));
  EXPECT_EQ(Read(*restarted, Name), "first");
  EXPECT_EQ(Read(*restarted, Wide), std::string(8, 'x'));
  EXPECT_EQ(Read(*restarted, Key), "zz");

  // A store that is gone after a failed flush is written anew; until it can be, commits fail
  // the same way, and the store recovers by itself once it can.
  files.failWrite = true;
  EXPECT_EQ(Write(*profile, Counter, U32(3)), DeviceStoreWriteFailed);
  // The store vanishes while the profile still holds its values in memory, from which it must be
  // written again.
  std::filesystem::remove(settings_.storePath);
  files.failWrite = false;
  files.failReplace = true;
  EXPECT_EQ(Write(*profile, Counter, U32(3)), DeviceStoreWriteFailed);
  EXPECT_EQ(Write(*profile, Counter, U32(3)), DeviceStoreWriteFailed);
  EXPECT_EQ(Read(*profile, Counter), U32(1));
  files.failReplace = false;
  ASSERT_EQ(Write(*profile, Counter, U32(4)), Success);
  restarted = Load();
  EXPECT_EQ(Read(*restarted, Counter), U32(4));
  // Key was not written since the file was removed, so a new store built from the last write alone
  // would have lost it.
  EXPECT_EQ(Read(*restarted, Key), "zz");
}

// Commits that arrive while a flush is under way wait for the next, which makes all of them
// durable at once; none is answered before its own flush, and a failed flush fails every one.
TEST_F(DeviceProfileTest, CommitsMadeDuringAFlushShareTheNextAndEachWaitsForItsOwn) {
  auto profile = Load();
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  waitsBegun = 0;
  waitsEnded = 0;
  RecordingDeviceFiles files;
  std::promise<void> firstStarted;
  std::promise<void> releaseFirst;
  std::shared_future<void> released = releaseFirst.get_future().share();
  std::atomic<int> answered = 0;
  // The -1 stays if a second flush never runs, which the comparison with 0 then catches.
  std::atomic<int> answeredDuringSecond = -1;
  std::atomic<int> flushes = 0;
  // Runs inside each write to the file. The first call holds its flush open until the test
  // releases it. The second notes how many commits were answered by then and makes its own flush
  // fail. The third, which clears the failed record, does neither.
  files.duringWrite = [&] {
    if (++flushes == 1) {
      firstStarted.set_value();
      released.wait();
    } else if (flushes == 2) {
      answeredDuringSecond = answered.load();
      files.failWrite = true;
    }
  };
  std::thread first([&] { EXPECT_EQ(Write(*profile, Counter, U32(2)), Success); });
  // The other writers may start only once the first flush is inside its write; earlier, one of
  // them could become the first itself.
  firstStarted.get_future().wait();
  std::vector<std::future<ResultCode>> later;
  for (uint32_t i = 0; i < 3; ++i) {
    later.push_back(std::async(std::launch::async, [&, i] {
      const ResultCode result = Write(*profile,
                                      i == 0   ? Name
                                      : i == 1 ? Wide
                                               : Key,
                                      i == 0   ? "later"
                                      : i == 1 ? std::string(8, 'l')
                                               : "ll");
      ++answered;
      return result;
    }));
  }
  // They wait behind the flush under way, which none of them is in.
  for (auto& commit : later) {
    // Nothing may be ready after 300 ms. The pause also gives the three threads time to queue, on
    // which the count of waits below relies.
    EXPECT_EQ(commit.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  }
  EXPECT_EQ(answered, 0);
  // The host hears of each wait; the commit that flushes waits only for the disk and says none.
  EXPECT_EQ(waitsBegun, 3);
  EXPECT_EQ(waitsEnded, 0);
  releaseFirst.set_value();
  first.join();
  for (auto& commit : later) {
    EXPECT_EQ(commit.get(), DeviceStoreWriteFailed);
  }
  EXPECT_EQ(waitsBegun, 3);
  EXPECT_EQ(waitsEnded, 3);
  // The three in one flush, and what it may have left on the disk cleared after it.
  const std::vector<RecordingDeviceFiles::Write> written = files.Written();
  ASSERT_EQ(written.size(), 3u);
  // The same offset and length, now all zeros: the failed record is wiped where it was written.
  EXPECT_EQ(written[2].offset, written[1].offset);
  EXPECT_EQ(written[2].bytes, std::string(written[1].bytes.size(), '\0'));
  // No commit was answered while the flush that carried it was still running.
  EXPECT_EQ(answeredDuringSecond, 0);
  EXPECT_EQ(Read(*profile, Counter), U32(2));
  EXPECT_EQ(Read(*profile, Name), "first");
  files.failWrite = false;
  files.duringWrite = nullptr;
  auto restarted = Load();
  EXPECT_EQ(Read(*restarted, Counter), U32(2));
  EXPECT_EQ(Read(*restarted, Name), "first");
  EXPECT_EQ(Read(*restarted, Key), "\xab\xcd");
}

TEST_F(DeviceProfileTest, ManyWritersAtOnceNeedFarFewerFlushesThanCommits) {
  auto profile = Load();
  ASSERT_EQ(Write(*profile, Counter, U32(0)), Success);
  RecordingDeviceFiles files;
  // A slow disk, so that commits pile up behind each flush.
  files.duringWrite = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  constexpr int Writers = 16;
  constexpr int Rounds = 10;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < Writers; ++writer) {
    writers.emplace_back([&, writer] {
      for (int round = 0; round < Rounds; ++round) {
        // Values run from 1 to 10 for writer 0 and from 1501 to 1510 for writer 15. None occurs
        // twice, so no write is skipped because the value is already stored.
        EXPECT_EQ(Write(*profile, Counter, U32(static_cast<uint32_t>(writer * 100 + round + 1))),
                  Success);
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  // 160 commits must need fewer than 80 flushes.
  EXPECT_LT(files.Writes(), Writers * Rounds / 2);
  // Which writer comes last is open, so the stored value is compared with the one in memory and
  // not with a number.
  EXPECT_EQ(Read(*Load(), Counter), Read(*profile, Counter));
}

// Each flush hands the next to a commit that queued meanwhile, so under steady writes a flush
// is nearly always under way; a successor's load still gets in between two, takes over every
// commit the old profile acknowledged, and the commits queued then are left to it.
TEST_F(DeviceProfileTest, ASuccessorLoadedWhileWritersKeepCommittingHasEveryAcknowledgedValue) {
  std::string table;
  std::vector<ObjectAddress> addresses;
  for (uint8_t sub = 1; sub <= 8; ++sub) {
    const std::string digit(1, static_cast<char>('0' + sub));
    table.append("p").append(digit).append("  3000:0").append(digit).append("  u32  4  rw  0\n");
    addresses.push_back({0x3000, sub, 0});
  }
  settings_.tablePath = directory_.Write("many.txt", table);
  auto profile = Load();
  RecordingDeviceFiles files;
  files.duringWrite = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // Each writer changes just its own slot, and the slots are read after the joins, so they need no
  // lock.
  std::vector<std::string> acknowledged(addresses.size());
  std::atomic<int> commits = 0;
  std::vector<std::thread> writers;
  for (size_t writer = 0; writer < addresses.size(); ++writer) {
    writers.emplace_back([&, writer] {
      for (uint32_t round = 1;; ++round) {
        WriteBatch batch;
        const std::string value = U32(round);
        EXPECT_EQ(Accept(*profile, addresses[writer], value, batch), Success);
        // An empty result means the profile has been retired and this batch was not committed. It
        // is the writers' only way out, so the test ends only if the load retires the profile.
        const std::optional<ResultCode> committed = profile->CommitUnlessRetired(batch);
        if (!committed) {
          return;
        }
        EXPECT_EQ(*committed, Success);
        acknowledged[writer] = value;
        ++commits;
      }
    });
  }
  // Lets commits get going first, so that the load meets writers in full run.
  while (commits < 20) {
    std::this_thread::yield();
  }
  // Passing the running profile makes this a takeover from it rather than a plain load of the
  // files.
  auto loading =
      std::async(std::launch::async, [&] { return DeviceProfile::Load(settings_, profile.get()); });
  ASSERT_EQ(loading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  DeviceProfile::Loaded successor = loading.get();
  ASSERT_TRUE(successor.profile);
  for (std::thread& writer : writers) {
    writer.join();
  }
  for (size_t writer = 0; writer < addresses.size(); ++writer) {
    // Equality works both ways: an acknowledged value must not be missing, and one that was not
    // acknowledged must not appear.
    EXPECT_EQ(Read(*successor.profile, addresses[writer]), acknowledged[writer]);
  }
  ASSERT_EQ(Write(*successor.profile, addresses[0], U32(0x10000)), Success);
  EXPECT_EQ(Read(*Load(), addresses[0]), U32(0x10000));
}

TEST_F(DeviceProfileTest, ReadersDoNotWaitForACommitOnItsWayToTheDisk) {
  auto profile = Load();
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  RecordingDeviceFiles files;
  std::string seenDuringCommit;
  files.duringWrite = [&] {
    // The read runs on another thread from within the commit's write, so it meets the profile
    // exactly while the new value is on its way to the disk.
    auto reader = std::async(std::launch::async, [&] { return Read(*profile, Counter); });
    // A reader that waited for the commit would never finish: the commit waits for it.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    seenDuringCommit = reader.get();
  };
  ASSERT_EQ(Write(*profile, Counter, U32(2)), Success);
  EXPECT_EQ(files.Writes(), 1);
  // The old value, because a new one is published only after its write has succeeded.
  EXPECT_EQ(seenDuringCommit, U32(1));
  EXPECT_EQ(Read(*profile, Counter), U32(2));
}

TEST_F(DeviceProfileTest, AWriteThatCannotBeMadeDurableIsRefusedAndForgotten) {
  settings_.storePath = directory_.File("no-such-directory/parameters.store");
  // A missing directory does not stop the load, which then runs on the table's defaults.
  auto profile = Load();
  EXPECT_EQ(Write(*profile, Counter, U32(5)), DeviceStoreWriteFailed);
  EXPECT_EQ(Read(*profile, Counter), U32(7));
}

// Through the system's own file calls: a commit to a store removed under the running device
// could never be read again, so it fails, and the next commit writes the store anew.
TEST_F(DeviceProfileTest, ACommitToAStoreRemovedUnderTheDeviceFailsAndTheNextWritesItAnew) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine reports a file removed while open as still named, without a delete "
                  "pending";
#endif
  auto profile = Load();
  ASSERT_EQ(Write(*profile, Counter, U32(1)), Success);
  // On Linux this removes only the name, and a file still open can be written on, so the write
  // alone would not reveal the loss.
  ASSERT_TRUE(std::filesystem::remove(settings_.storePath));
  EXPECT_EQ(Write(*profile, Counter, U32(2)), DeviceStoreWriteFailed);
  EXPECT_EQ(Read(*profile, Counter), U32(1));
  ASSERT_EQ(Write(*profile, Counter, U32(3)), Success);
  EXPECT_EQ(Read(*Load(), Counter), U32(3));
}

TEST_F(DeviceProfileTest, TheShippedTableLoads) {
  settings_.tablePath = KVR_SHIPPED_TABLE;
  auto profile = Load();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(Read(*profile, {0x2000, 1, 0}), "unassigned");
}

TEST_F(DeviceProfileTest, TheDirectoryDescribesEveryObjectInAddressOrder) {
  // The row with the highest index is put first in the file, so the directory must sort the rows
  // to list it last.
  directory_.Write("parameters.txt",
                   "late     2100:01  i16   2  rw  [mm]  -1\n" + std::string(Table));
  auto profile = Load();
  auto header = DecodeDirectoryHeader(Read(*profile, {DirectoryIndex, 1, 0}));
  ASSERT_TRUE(header.has_value());
  ASSERT_EQ(header->pageCount, 1u);
  std::string page = Read(*profile, {DirectoryIndex, 2, 0}, Success, MaxDirectoryPageSize);
  DecodedDirectory directory = DecodeDirectoryPages(*header, page);
  ASSERT_EQ(directory.error, "");
  // 13 built-in objects, the five rows of Table and the added one.
  ASSERT_EQ(directory.entries.size(), 13u + 6u);
  EXPECT_EQ(directory.entries[0].name, "identity.name");
  const DirectoryEntry& uptime = directory.entries[4];
  EXPECT_EQ(uptime.name, "status.uptime");
  EXPECT_TRUE(uptime.live);
  EXPECT_EQ(uptime.unit, "s");
  // Every built-in entry reads with a buffer of its declared size, but the figures the system
  // does not keep.
  for (size_t i = 0; i < 13; ++i) {
    const DirectoryEntry& entry = directory.entries[i];
    const bool kept = test::SystemKeepsLoadAverages() || !entry.name.starts_with("status.load");
    // The result is dropped because the helper itself checks the expected code.
    Read(*profile, {entry.index, entry.subIndex, 0}, kept ? Success : DeviceStatusUnavailable,
         entry.size);
    EXPECT_FALSE(entry.writable) << entry.name;
  }
  const DirectoryEntry& routes = directory.entries[12];
  EXPECT_EQ(routes.name, "gateway.routes");
  EXPECT_EQ(routes.type, ValueType::Bytes);
  EXPECT_TRUE(routes.live);
  const DirectoryEntry& name = directory.entries[13];
  EXPECT_EQ(name.name, "name");
  EXPECT_EQ(name.type, ValueType::Text);
  EXPECT_EQ(name.size, 8u);
  EXPECT_TRUE(name.writable);
  EXPECT_FALSE(name.live);
  // Table rows start at entry 13, so 16 is the fourth of them, serial, which is read-only.
  EXPECT_FALSE(directory.entries[16].writable);
  const DirectoryEntry& late = directory.entries.back();
  EXPECT_EQ(late.name, "late");
  EXPECT_EQ(late.unit, "mm");
  EXPECT_EQ(late.type, ValueType::I16);

  // Sub-index 1 is the header and pages start at 2, so with one page there is nothing at 3.
  Read(*profile, {DirectoryIndex, 3, 0}, DeviceUnknownObject);
  Read(*profile, {DirectoryIndex, 2, 0}, DeviceWrongSize, static_cast<uint32_t>(page.size() - 1));
  EXPECT_EQ(Write(*profile, {DirectoryIndex, 1, 0}, std::string(16, '\0')), DeviceReadOnly);
}

TEST_F(DeviceProfileTest, ATableThatTakesABuiltInNameIsRefused) {
  // Only the name clashes; the address 2000:01 is free for a table to use.
  directory_.Write("parameters.txt", "status.uptime  2000:01  u8  1  rw  0\n");
  DeviceProfile::Loaded loaded = DeviceProfile::Load(settings_);
  EXPECT_EQ(loaded.profile, nullptr);
  EXPECT_EQ(loaded.result, DeviceTableInvalid);
  EXPECT_NE(loaded.error.find("status.uptime belongs to a built-in object"), std::string::npos)
      << loaded.error;
}

TEST_F(DeviceProfileTest, ConcurrentWritersAndReadersSeeOnlyWholeValues) {
  auto profile = Load();
  constexpr int Rounds = 40;
  std::atomic<bool> torn = false;
  std::atomic<bool> writing = true;
  auto writer = [&](ObjectAddress address, uint8_t base) {
    for (int round = 0; round < Rounds; ++round) {
      // Repeats one byte over the whole value, so a mix of two writes shows as unequal bytes. The
      // wide writers use 0x10 to 0x37 and 0x80 to 0xA7, which do not overlap. The starting value,
      // eight zeros, passes as whole too.
      std::string value(address == Wide ? 8 : 4, static_cast<char>(base + round));
      EXPECT_EQ(Write(*profile, address, value), Success);
    }
  };
  auto reader = [&] {
    while (writing) {
      std::string value = Read(*profile, Wide);
      // The size is tested first, so value[0] is not used on an empty string.
      if (value.size() != 8 || value.find_first_not_of(value[0]) != std::string::npos) {
        torn = true;
      }
    }
  };
  std::thread readerThread(reader);
  std::vector<std::thread> writers;
  writers.emplace_back(writer, Wide, 0x10);
  writers.emplace_back(writer, Wide, 0x80);
  writers.emplace_back(writer, Counter, 0x40);
  for (std::thread& thread : writers) {
    thread.join();
  }
  // Cleared only after the writers are joined, so the reader keeps checking for as long as values
  // change.
  writing = false;
  readerThread.join();
  EXPECT_FALSE(torn);

  // The store holds the last value of every writer, whichever of the two wide writers won.
  std::string wide = Read(*profile, Wide);
  // Each writer's last round is 39, so the end value is eight times 0x37 or eight times 0xA7.
  EXPECT_TRUE(wide == std::string(8, static_cast<char>(0x10 + Rounds - 1)) ||
              wide == std::string(8, static_cast<char>(0x80 + Rounds - 1)));
  auto restarted = Load();
  EXPECT_EQ(Read(*restarted, Wide), wide);
  // The counter had a single writer, so its end value is certain: four times 0x67.
  EXPECT_EQ(Read(*restarted, Counter), std::string(4, static_cast<char>(0x40 + Rounds - 1)));
}

} // namespace
} // namespace kvr
