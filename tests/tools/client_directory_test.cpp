// Names, the directory listing and watch against a scripted device that answers sum reads
// from a table of objects, as the local device library would.
#include "tools/client_directory.h"
#include "tools/client_watch.h"

#include "base/base64.h"
#include "tests/support/answer_texts.h"
#include "tests/support/directory_entries.h"
#include "wire/buffer_layout.h"
#include "wire/device_results.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace kvr {
namespace {

using test::EntryOf;

// Objects by index offset; the directory objects are made from the entries given.
class ScriptedDevice {
public:
  // Encodes the entries and stores the header at its own subindex and the pages at consecutive
  // subindexes after FirstDirectoryPageSubIndex. The map is not cleared first, so objects put
  // there by Set stay. A failed ASSERT_TRUE returns only from this method; the calling test runs
  // on.
  void Publish(const std::vector<DirectoryEntry>& entries) {
    auto directory = EncodeDirectory(entries);
    ASSERT_TRUE(directory.has_value());
    objects_[Offset(DirectoryIndex, DirectoryHeaderSubIndex)] = directory->header;
    for (size_t page = 0; page < directory->pages.size(); ++page) {
      objects_[Offset(DirectoryIndex, static_cast<uint8_t>(FirstDirectoryPageSubIndex + page))] =
          directory->pages[page];
    }
  }
  void Set(uint16_t index, uint8_t subIndex, std::string value) {
    objects_[Offset(index, subIndex)] = std::move(value);
  }
  // Called before each answer, so a test can change the device between calls.
  std::function<void(ScriptedDevice&)> beforeAnswer = [](ScriptedDevice&) {};
  std::vector<ReadWriteRequest> requests;

  // The function returned holds a pointer to this device, so the device must outlive it. The order
  // inside matters: the request is recorded, then beforeAnswer runs, then the answer is made, so a
  // change made by the hook already shows in that same answer.
  ClientCall Call() {
    return [this](const ReadWriteRequest& request, std::ostream&) {
      requests.push_back(request);
      beforeAnswer(*this);
      return CallReply{ExitOk, test::ResponseText(Base64Encode(Answer(request)))};
    };
  }

private:
  // Puts the index in the high 16 bits and the subindex in the low ones: 0x2001 and 2 give
  // 0x20010002. Widening before the shift keeps indexes from 0x8000 up out of signed overflow.
  static uint32_t Offset(uint16_t index, uint8_t subIndex) {
    return (uint32_t{index} << 16) | subIndex;
  }

  // Answers a sum read, where request.indexOffset is the number of records. The result entries of
  // all records come first and their data after, in record order, which is why two strings grow
  // side by side and are joined at the end.
  ByteString Answer(const ReadWriteRequest& request) {
    const auto records = ReadSubcommandRecords(request.pwrData, request.indexOffset);
    ByteString entries;
    ByteString data;
    for (const SubcommandRecord& record : records) {
      auto object = objects_.find(record.indexOffset);
      // A value longer than the room asked for is an error and is not cut; a shorter one succeeds
      // and reports its real size.
      ResultCode result = object == objects_.end()                ? DeviceUnknownObject
                          : object->second.size() > record.length ? DeviceWrongSize
                                                                  : Success;
      // A failed record reports size 0 and adds no data, so a reader adding up the sizes still
      // finds the data of the records after it.
      const std::string value = result == Success ? object->second : "";
      AppendSubcommandReadResult(entries, {result, static_cast<uint32_t>(value.size())});
      data += value;
    }
    return entries + data;
  }

  std::map<uint32_t, std::string> objects_;
};

// The order counts: the filter test expects matches in this order, and the JSON test takes
// device.location as Entries[4].
const std::vector<DirectoryEntry> Entries = {
    EntryOf(0x1000, 1, "identity.name", ValueType::Text, 255, false),
    EntryOf(0x2001, 1, "control.setpoint", ValueType::F32, 4, true, "°C"),
    EntryOf(0x2001, 2, "control.mode", ValueType::U8, 1, true),
    EntryOf(0x2003, 2, "calibration.curve", ValueType::Bytes, 2, true),
    EntryOf(0x2000, 1, "device.location", ValueType::Text, 8, true),
};

// Runs the directory read with default settings and hands back what it wrote to its error stream,
// also when the read succeeds.
std::optional<std::vector<DirectoryEntry>> Read(ScriptedDevice& device, std::string& problems,
                                                ClientExit& exit) {
  std::ostringstream err;
  auto entries = ReadDeviceDirectory(device.Call(), ClientSettings{}, err, exit);
  problems = err.str();
  return entries;
}

TEST(ClientDirectory, ReadsEveryPageWithTheHeaderInTheSameCall) {
  ScriptedDevice device;
  std::vector<DirectoryEntry> many;
  // The subindex wraps every 256 entries just as i / 256 moves to the next index, so no address
  // repeats: i = 300 gives 0x2001 with subindex 44. The 12 extra letters in each name help the
  // table outgrow a single page, which the test asserts below.
  for (int i = 0; i < 3000; ++i) {
    many.push_back(EntryOf(static_cast<uint16_t>(0x2000 + i / 256), static_cast<uint8_t>(i),
                           "parameter." + std::to_string(i) + std::string(12, 'x'), ValueType::U32,
                           4, true));
  }
  device.Publish(many);
  std::string problems;
  // Starts at a value the test does not expect, so ExitOk can only come from the read itself.
  ClientExit exit = ExitUsage;
  auto entries = Read(device, problems, exit);
  ASSERT_TRUE(entries.has_value()) << problems;
  EXPECT_EQ(exit, ExitOk);
  EXPECT_EQ(*entries, many);
  const size_t pages = EncodeDirectory(many)->pages.size();
  ASSERT_GE(pages, 2u);
  ASSERT_EQ(device.requests.size(), 2u);
  // The second call: the header, then every page.
  ASSERT_EQ(device.requests[1].indexOffset, static_cast<int32_t>(1 + pages));
  const auto records = ReadSubcommandRecords(device.requests[1].pwrData, 1 + pages);
  for (size_t i = 0; i <= pages; ++i) {
    // The header is object 1002:01 and the pages follow it without a gap, so record i asks for
    // 0x10020001 + i. Having the header in the same call as the pages lets the client notice a
    // table that changed since its first call.
    EXPECT_EQ(records[i].indexOffset, 0x10020001u + i);
  }
}

TEST(ClientDirectory, ATableReloadedBetweenCallsIsReadAgain) {
  ScriptedDevice device;
  device.Publish(Entries);
  std::vector<DirectoryEntry> later = Entries;
  later.push_back(EntryOf(0x2005, 1, "site.label", ValueType::Text, 32, true));
  // The counter lives in the lambda, hence mutable. On call 2 the longer table is published before
  // the answer is made, so the header in that answer differs from the one of call 1. A third call
  // must follow, where an unchanged table takes two.
  device.beforeAnswer = [&, calls = 0](ScriptedDevice& self) mutable {
    if (++calls == 2) {
      self.Publish(later);
    }
  };
  std::string problems;
  ClientExit exit = ExitUsage;
  auto entries = Read(device, problems, exit);
  ASSERT_TRUE(entries.has_value()) << problems;
  EXPECT_EQ(*entries, later);
  EXPECT_EQ(device.requests.size(), 3u);
}

// Nothing is published, so each record is answered with DeviceUnknownObject. exit starts as ExitOk
// to show that the read changes it.
TEST(ClientDirectory, ADeviceWithoutADirectoryIsExplained) {
  ScriptedDevice device;
  std::string problems;
  ClientExit exit = ExitOk;
  EXPECT_FALSE(Read(device, problems, exit).has_value());
  EXPECT_EQ(exit, ExitSubcommandFailed);
  EXPECT_EQ(problems, "the device has no object directory: give objects as IIII:SS\n");
}

TEST(ClientDirectory, NamesTakeTheirObjectTypeAndSizeFromTheDirectory) {
  ClientCommand read =
      ParseClientCommand({"read", "control.setpoint", "device.location", "1000:02"});
  ResolveNames(read, Entries);
  EXPECT_EQ(read.reads[0].object.IndexOffset(), 0x20010001u);
  EXPECT_EQ(read.reads[0].type, ValueType::F32);
  EXPECT_EQ(read.reads[0].length, 4u);
  EXPECT_EQ(read.reads[1].length, 8u);
  EXPECT_EQ(read.reads[1].type, ValueType::Text);
  // 1000:02 has no entry in the table, so it keeps the default length.
  EXPECT_EQ(read.reads[2].length, DefaultReadLength);

  ClientCommand write = ParseClientCommand(
      {"write", "control.mode=0x2a", "device.location=Hall 3", "calibration.curve=ab01"});
  ResolveNames(write, Entries);
  EXPECT_EQ(write.writes[0].object.IndexOffset(), 0x20010002u);
  // The number is encoded at the size of the named object: 0x2a for a u8 is one byte.
  EXPECT_EQ(write.writes[0].data, "\x2a");
  EXPECT_EQ(write.writes[1].data, "Hall 3");
  EXPECT_EQ(write.writes[2].data, "\xab\x01");

  // Each case breaks the limit of its type closely: 256 is one above the u8 range, "too long!" is
  // 9 bytes for a text of 8, and "ab" is one byte where the object has two.
  const std::pair<std::vector<std::string_view>, std::string> refused[] = {
      {{"read", "control.missing"}, "the device has no object named 'control.missing'"},
      {{"write", "control.mode=256"},
       "'256' does not fit control.mode (u8): give a whole number from 0 to 255, decimal or 0x "
       "hex"},
      {{"write", "device.location=too long!"},
       "does not fit device.location (text 8): give a text of at most 8 bytes"},
      {{"write", "calibration.curve=ab"},
       "does not fit calibration.curve (bytes 2): give 2 bytes as 4 hex digits"},
  };
  for (const auto& [arguments, message] : refused) {
    // Parsed outside the try block, so a UsageError thrown by the parser fails the test and does
    // not pass for a refusal by ResolveNames.
    ClientCommand command = ParseClientCommand(arguments);
    try {
      ResolveNames(command, Entries);
      ADD_FAILURE() << arguments[1] << " was resolved";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(ClientDirectory, ListFiltersByNameOrAddressInAnyCase) {
  const auto names = [](const std::vector<DirectoryEntry>& entries) {
    std::vector<std::string> list;
    for (const DirectoryEntry& entry : entries) {
      list.push_back(entry.name);
    }
    return list;
  };
  EXPECT_EQ(names(FilterDirectory(Entries, "CONTROL")),
            (std::vector<std::string>{"control.setpoint", "control.mode"}));
  EXPECT_EQ(names(FilterDirectory(Entries, "2003:")),
            (std::vector<std::string>{"calibration.curve"}));
  // An empty filter keeps the whole table.
  EXPECT_EQ(FilterDirectory(Entries, "").size(), Entries.size());
  EXPECT_TRUE(FilterDirectory(Entries, "nothing").empty());

  std::ostringstream text;
  // The flag chooses the form: false prints aligned columns, true prints JSON. A line without a
  // unit ends right after "rw", with no trailing spaces.
  PrintDirectory(FilterDirectory(Entries, "control"), false, text);
  EXPECT_EQ(text.str(), "2001:01  control.setpoint  f32        rw       °C\n"
                        "2001:02  control.mode      u8         rw\n");
  std::ostringstream json;
  PrintDirectory({Entries[4]}, true, json);
  EXPECT_EQ(json.str(), "[\n  {\n    \"object\": \"2000:01\",\n    \"name\": \"device.location\",\n"
                        "    \"type\": \"text\",\n    \"size\": 8,\n    \"writable\": true,\n"
                        "    \"live\": false,\n    \"unit\": \"\"\n  }\n]\n");
}

TEST(ClientWatch, PrintsTheFirstValuesThenOnlyWhatChanged) {
  ScriptedDevice device;
  device.Set(0x2001, 2, "\x01");
  device.Set(0x1000, 1, "vm");
  // One value for each of the five reads. Read 1 prints all three objects, read 3 prints 7 and
  // read 5 prints 1 again; reads 2 and 4 repeat the value before them and print nothing.
  const std::string sequence = "\x01\x01\x07\x07\x01";
  device.beforeAnswer = [&, call = size_t{0}](ScriptedDevice& self) mutable {
    self.Set(0x2001, 2, std::string(1, sequence[call++]));
  };
  ClientCommand command = ParseClientCommand(
      {"watch", "2001:02:u8", "1000:01", "2fff:01", "--interval", "0.001", "--count", "5"});
  std::ostringstream out;
  std::ostringstream err;
  // The stop function never asks for an end here, so --count ends the watch.
  const ClientExit exit = WatchObjects(
      command, device.Call(), [] { return false; }, out, err);
  // The unknown object counts as a failed result of the last read.
  EXPECT_EQ(exit, ExitSubcommandFailed);
  EXPECT_EQ(err.str(), "");
  std::vector<std::string> lines;
  std::istringstream split(out.str());
  for (std::string line; std::getline(split, line);) {
    // Each line starts with the time of its read, 20 characters of it.
    ASSERT_GT(line.size(), 21u) << line;
    EXPECT_EQ(line[10], 'T') << line;
    // Drops the time and the space after it, since the time differs in each run. The size check
    // above keeps both line[10] and this cut within the line.
    lines.push_back(line.substr(21));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"2001:02 1", "1000:01 \"vm\"",
                                             "2FFF:01 0xECA60201 (no such object)", "2001:02 7",
                                             "2001:02 1"}));
  // Five reads make five requests: the three objects travel together in one sum read.
  EXPECT_EQ(device.requests.size(), 5u);
}

TEST(ClientWatch, AStopEndsTheWatchBeforeTheNextRead) {
  ScriptedDevice device;
  device.Set(0x2001, 2, "\x01");
  ClientCommand command = ParseClientCommand({"watch", "2001:02:u8", "--interval", "0.001"});
  std::ostringstream out;
  std::ostringstream err;
  // No --count is given, so only the stop function ends this watch. It turns true once the third
  // request is recorded, and a fourth must not be sent.
  const ClientExit exit = WatchObjects(
      command, device.Call(), [&] { return device.requests.size() >= 3; }, out, err);
  EXPECT_EQ(exit, ExitOk);
  EXPECT_EQ(device.requests.size(), 3u);
}

} // namespace
} // namespace kvr
