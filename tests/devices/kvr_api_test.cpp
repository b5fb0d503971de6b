#include "devices/kvrapi/parameter_store.h"
#include "interfaces/kvr_api.h"
#include "tests/devices/temp_directory.h"
#include "wire/device_results.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// This test plays the web host, whose log the library finds by name in the process.
namespace {
std::mutex hostMutex;
std::vector<std::string> hostLines;
} // namespace

extern "C" __attribute__((visibility("default"))) void KvrHostLog(int32_t level, const char* source,
                                                                  const char* message) {
  std::lock_guard lock(hostMutex);
  hostLines.push_back(std::to_string(level) + " " + source + " " + message);
}

namespace kvr {
namespace {

std::vector<std::string> HostLines() {
  std::lock_guard lock(hostMutex);
  return hostLines;
}

constexpr std::string_view Table = "level  2000:01  u16  2  rw  0x0102\n"
                                   "label  2000:02  text 8  rw  \"none\"\n";

class KvrApiTest : public ::testing::Test {
protected:
  // Values under SOFTWARE\Trelvon\KVR\Device, as registry-editor lines.
  void UseRegistry(const std::string& deviceValues) const {
    files_.WriteRegistry("Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n" +
                         deviceValues);
  }
  void UseOwnFiles() const {
    files_.Write("table.txt", std::string(Table));
    UseRegistry("\"ParameterTable\"=\"" + files_.Named("table.txt") + "\"\n\"ParameterStore\"=\"" +
                files_.File("values.store") + "\"\n");
  }

  static std::string Read(uint16_t index, uint8_t subIndex, int32_t expected = 0) {
    std::string buffer(16, '\0');
    uint32_t count = 0;
    EXPECT_EQ(KVRSyncRead(index, subIndex, 0, 16, buffer.data(), &count), expected);
    return buffer.substr(0, count);
  }

  RegistryDirectory files_;
};

int32_t Code(ResultCode code) {
  return static_cast<int32_t>(code);
}

// What the store file holds at an address, as the next start would read it.
std::string StoredValue(const std::string& store, ObjectAddress address) {
  const StoreLoadResult loaded =
      LoadParameterStore(store, [](ObjectAddress, size_t) { return true; });
  const auto found = loaded.values.find(address);
  return found == loaded.values.end() ? "(none)" : found->second;
}

TEST_F(KvrApiTest, FindsItsFilesThroughTheRegistry) {
  UseOwnFiles();
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 1), std::string("\x02\x01", 2));
  EXPECT_EQ(KVRSyncWrite(0x2000, 2, 0, 5, "hello"), 0);
  EXPECT_EQ(Read(0x2000, 2), "hello");
  EXPECT_EQ(KVRClose(), 0);
  EXPECT_EQ(StoredValue(files_.File("values.store"), {0x2000, 2, 0}), "hello");
}

TEST_F(KvrApiTest, WithoutSettingsUsesTheTableBesideTheLibrary) {
  ASSERT_EQ(KVROpen(), 0);
  // The shipped table declares twelve parameters. Only reads: the values beside the library
  // belong to whoever runs the service there.
  EXPECT_EQ(Read(0x1000, 4), std::string("\x0c\x00", 2));
  EXPECT_EQ(KVRClose(), 0);
}

TEST_F(KvrApiTest, CallsOutsideAnOpenAndNullPointersAreRefused) {
  UseOwnFiles();
  uint8_t buffer[4] = {};
  uint32_t count = 9;
  EXPECT_EQ(KVRSyncRead(0x2000, 1, 0, 4, buffer, &count), Code(DeviceNotOpen));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KVRSyncWrite(0x2000, 1, 0, 2, "\x01\x02"), Code(DeviceNotOpen));
  EXPECT_EQ(KVRClose(), Code(DeviceNotOpen));

  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(KVRSyncRead(0x2000, 1, 0, 4, nullptr, &count), Code(DeviceInvalidArgument));
  EXPECT_EQ(KVRSyncRead(0x2000, 1, 0, 4, buffer, nullptr), Code(DeviceInvalidArgument));
  EXPECT_EQ(KVRSyncWrite(0x2000, 1, 0, 2, nullptr), Code(DeviceInvalidArgument));
  EXPECT_EQ(KVRClose(), 0);
  EXPECT_EQ(KVRClose(), Code(DeviceNotOpen));
}

TEST_F(KvrApiTest, BadSettingsOrTablesFailTheOpenAndAFixTakesEffectAtTheNextOpen) {
  UseRegistry("\"ParameterTable\"=dword:00000001\n");
  EXPECT_EQ(KVROpen(), Code(DeviceSettingsInvalid));
  UseRegistry("\"ParameterTable\"=\"\"\n");
  EXPECT_EQ(KVROpen(), Code(DeviceSettingsInvalid));
  files_.Write("broken.txt", "level 2000:01 u16 2 rw 70000\n");
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("broken.txt") + "\"\n\"ParameterStore\"=\"" +
              files_.Named("values.store") + "\"\n");
  EXPECT_EQ(KVROpen(), Code(DeviceTableInvalid));
  uint32_t count = 0;
  uint8_t buffer[2];
  EXPECT_EQ(KVRSyncRead(0x2000, 1, 0, 2, buffer, &count), Code(DeviceNotOpen));

  UseOwnFiles();
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 1), std::string("\x02\x01", 2));
  EXPECT_EQ(KVRClose(), 0);
}

TEST_F(KvrApiTest, SettingsLeftAloneForAWhileStillTakeAChangeAtTheNextOpen) {
  files_.Write("first.txt", "level  2000:01  u16  2  rw  0x0102\n");
  files_.Write("other.txt", "level  2000:01  u16  2  rw  0x0304\n");
  const std::string store = "\"ParameterStore\"=\"" + files_.File("values.store") + "\"\n";
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("first.txt") + "\"\n" + store);
  // Long enough that a registry file's stamp alone vouches for the settings read from it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  for (int open = 0; open < 2; ++open) {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(Read(0x2000, 1), std::string("\x02\x01", 2));
    EXPECT_EQ(KVRClose(), 0);
  }

  // A registry file is rewritten in place to the same size: only its times tell the change.
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("other.txt") + "\"\n" + store);
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 1), std::string("\x04\x03", 2));
  EXPECT_EQ(KVRClose(), 0);
}

TEST_F(KvrApiTest, AChangedTableTakesEffectAtTheNextOpenAndOneThatDoesNotLoadKeepsTheOld) {
  UseOwnFiles();
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(KVRSyncWrite(0x2000, 2, 0, 4, "kept"), 0);
  EXPECT_EQ(KVRClose(), 0);

  files_.Write("table.txt", std::string(Table) + "extra  2000:03  u8  1  rw  7\n");
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 3), "\x07");
  EXPECT_EQ(Read(0x2000, 2), "kept");
  EXPECT_EQ(KVRClose(), 0);

  files_.Write("table.txt", std::string(Table) + "extra  2000:03  u8  1  rw  700\n");
  for (int open = 0; open < 2; ++open) {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(Read(0x2000, 3), "\x07");
    EXPECT_EQ(KVRClose(), 0);
  }

  const std::vector<std::string> lines = HostLines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "6 KvrApi the parameter table " + files_.File("table.txt") + " changed: reloaded");
  EXPECT_EQ(lines[1].rfind("3 KvrApi the parameter table " + files_.File("table.txt") +
                               " changed but does not load (",
                           0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("line 3"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("the device goes on with the table it had"), std::string::npos);
}

TEST_F(KvrApiTest, AFreshTableIsNotReportedAsChangedAtLaterOpens) {
  UseOwnFiles();
  for (int open = 0; open < 3; ++open) {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(Read(0x2000, 1), std::string("\x02\x01", 2));
    EXPECT_EQ(KVRClose(), 0);
  }
  EXPECT_EQ(HostLines(), std::vector<std::string>{});
}

TEST_F(KvrApiTest, AFreshFileRewrittenAtOnceToTheSameSizeIsSeenByTheNextOpen) {
  files_.Write("first.txt", "level  2000:01  u16  2  rw  0x0102\n");
  files_.Write("other.txt", "level  2000:01  u16  2  rw  0x0304\n");
  const std::string store = "\"ParameterStore\"=\"" + files_.File("values.store") + "\"\n";
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("first.txt") + "\"\n" + store);
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(KVRClose(), 0);

  // Within the same tick of the file system's clock, where the stamps may not tell.
  files_.Write("first.txt", "level  2000:01  u16  2  rw  0x0506\n");
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 1), std::string("\x06\x05", 2));
  EXPECT_EQ(KVRClose(), 0);

  UseRegistry("\"ParameterTable\"=\"" + files_.Named("other.txt") + "\"\n" + store);
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 1), std::string("\x04\x03", 2));
  EXPECT_EQ(KVRClose(), 0);
}

// A request that opened before the table changed commits after the reload: its write must
// be what the next request reads, and it must stay in the store for the next start.
TEST_F(KvrApiTest, AWriteCommittedAcrossATableReloadIsSeenByTheNextOpen) {
  UseOwnFiles();
  std::promise<void> written;
  std::promise<void> reloaded;
  std::thread request([&] {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(KVRSyncWrite(0x2000, 2, 0, 6, "across"), 0);
    written.set_value();
    reloaded.get_future().wait();
    EXPECT_EQ(KVRClose(), 0);
  });
  written.get_future().wait();
  files_.Write("table.txt", std::string(Table) + "extra  2000:03  u8  1  rw  7\n");
  // Settled, so that the reloaded profile serves the opens after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 3), "\x07");
  EXPECT_EQ(Read(0x2000, 2), "none");
  EXPECT_EQ(KVRClose(), 0);
  reloaded.set_value();
  request.join();

  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 2), "across");
  EXPECT_EQ(Read(0x2000, 3), "\x07");
  // A later commit rewrites or appends to the store; the earlier write stays in it.
  EXPECT_EQ(KVRSyncWrite(0x2000, 3, 0, 1, "\x09"), 0);
  EXPECT_EQ(KVRClose(), 0);
  EXPECT_EQ(StoredValue(files_.File("values.store"), {0x2000, 2, 0}), "across");
  EXPECT_EQ(StoredValue(files_.File("values.store"), {0x2000, 3, 0}), "\x09");
}

TEST_F(KvrApiTest, TheFirstOpenRemovesTheTemporariesOfInterruptedSaves) {
  UseOwnFiles();
  files_.Write("values.store.a1B2c3", "kvr-parameters 1\n");
  files_.Write("values.store.kept", "not a temporary of a save");
  files_.Write("other.store.x1y2z3", "another store's");
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(KVRClose(), 0);
  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(files_.File("values.store.a1B2c3")));
  EXPECT_TRUE(fs::exists(files_.File("values.store.kept")));
  EXPECT_TRUE(fs::exists(files_.File("other.store.x1y2z3")));
  EXPECT_EQ(HostLines(),
            std::vector<std::string>{"4 KvrApi removed the temporary files of "
                                     "interrupted saves beside " +
                                     files_.File("values.store") + ": values.store.a1B2c3"});
}

// Damage never takes the device down: it serves from what is whole, and the log says once
// where the damage was and what became of the file.
TEST_F(KvrApiTest, ADamagedStoreIsReportedOnceAndTheDeviceServesOn) {
  UseOwnFiles();
  files_.Write("values.store", "kvr-parameters 1\n2000:02:00 6f6b\n2000:02:00 zz\n");
  for (int open = 0; open < 2; ++open) {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(Read(0x1000, 4), std::string("\x02\x00", 2));
    EXPECT_EQ(Read(0x2000, 2), "ok");
    EXPECT_EQ(KVRClose(), 0);
  }
  const std::string store = files_.File("values.store");
  EXPECT_EQ(
      HostLines(),
      (std::vector<std::string>{
          "4 KvrApi " + store + ": line 3, 14 bytes at offset 33, is not a stored value: left out",
          "4 KvrApi the parameter store " + store +
              ": 1 line read, 1 left out, in the format of an earlier build; the damaged "
              "file is kept as " +
              store + ".damaged; written anew"}));
  EXPECT_EQ(StoredValue(store, {0x2000, 2, 0}), "ok");
}

TEST_F(KvrApiTest, TheDeviceNameComesFromTheRegistryOrElseTheHost) {
  UseOwnFiles();
  ASSERT_EQ(KVROpen(), 0);
  const std::string hostName = Read(0x1000, 1);
  EXPECT_FALSE(hostName.empty());
  EXPECT_EQ(KVRClose(), 0);
  files_.Write("table.txt", std::string(Table));
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("table.txt") +
              "\"\n\"DeviceName\"=\"hall-3\"\n");
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x1000, 1), "hall-3");
  EXPECT_EQ(KVRClose(), 0);
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("table.txt") +
              "\"\n\"DeviceName\"=dword:00000001\n");
  EXPECT_EQ(KVROpen(), Code(DeviceSettingsInvalid));
  // The directory gives the name 255 bytes; a longer one would not fit a read of that size.
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("table.txt") + "\"\n\"DeviceName\"=\"" +
              std::string(256, 'n') + "\"\n");
  EXPECT_EQ(KVROpen(), Code(DeviceSettingsInvalid));
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("table.txt") + "\"\n\"DeviceName\"=\"" +
              std::string(255, 'n') + "\"\n");
  ASSERT_EQ(KVROpen(), 0);
  std::string name(255, '\0');
  uint32_t count = 0;
  EXPECT_EQ(KVRSyncRead(0x1000, 1, 0, 255, name.data(), &count), 0);
  EXPECT_EQ(name.substr(0, count), std::string(255, 'n'));
  EXPECT_EQ(KVRClose(), 0);
}

TEST_F(KvrApiTest, TheWritesOfAnOpenAreCommittedTogetherAtItsClose) {
  UseOwnFiles();
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(KVRSyncWrite(0x2000, 1, 0, 2, "\x05\x00"), 0);
  EXPECT_EQ(KVRSyncWrite(0x2000, 2, 0, 4, "busy"), 0);
  // Another request sees only what is committed, this one its own writes as well.
  std::thread other([] {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(Read(0x2000, 1), std::string("\x02\x01", 2));
    EXPECT_EQ(Read(0x2000, 2), "none");
    EXPECT_EQ(KVRClose(), 0);
  });
  other.join();
  EXPECT_EQ(Read(0x2000, 1), std::string("\x05\x00", 2));
  EXPECT_EQ(ReadWholeFile(files_.File("values.store")), "");
  EXPECT_EQ(KVRClose(), 0);

  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 2), "busy");
  EXPECT_EQ(KVRClose(), 0);
  EXPECT_EQ(StoredValue(files_.File("values.store"), {0x2000, 2, 0}), "busy");
}

TEST_F(KvrApiTest, ACloseThatCannotMakeTheWritesDurableFailsAndKeepsNoneOfThem) {
  files_.Write("table.txt", std::string(Table));
  const std::string storeDirectory = files_.File("store");
  std::filesystem::create_directory(storeDirectory);
  UseRegistry("\"ParameterTable\"=\"" + files_.Named("table.txt") + "\"\n\"ParameterStore\"=\"" +
              files_.Named("store/values.store") + "\"\n");
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(KVRSyncWrite(0x2000, 2, 0, 4, "gone"), 0);
  std::filesystem::remove_all(storeDirectory);
  EXPECT_EQ(KVRClose(), Code(DeviceStoreWriteFailed));

  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 2), "none");
  EXPECT_EQ(KVRClose(), 0);
}

// A thread that served requests before sees at its next open what was committed or changed
// since its last one, on another thread or its own.
TEST_F(KvrApiTest, AThreadsNextOpenSeesWhatWasCommittedOrChangedSinceItsLast) {
  UseOwnFiles();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(Read(0x2000, 1), std::string("\x02\x01", 2));
    EXPECT_EQ(KVRClose(), 0);
  }
  std::thread([] {
    ASSERT_EQ(KVROpen(), 0);
    EXPECT_EQ(KVRSyncWrite(0x2000, 1, 0, 2, "\x07\x00"), 0);
    EXPECT_EQ(KVRClose(), 0);
  }).join();
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 1), std::string("\x07\x00", 2));
  EXPECT_EQ(KVRSyncWrite(0x2000, 2, 0, 4, "mine"), 0);
  EXPECT_EQ(KVRClose(), 0);
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 2), "mine");
  EXPECT_EQ(KVRClose(), 0);

  files_.Write("table.txt", std::string(Table) + "extra  2000:03  u8  1  rw  9\n");
  ASSERT_EQ(KVROpen(), 0);
  EXPECT_EQ(Read(0x2000, 3), "\x09");
  EXPECT_EQ(KVRClose(), 0);
}

TEST_F(KvrApiTest, ManyRequestsEachWithTheirOwnOpenAndClose) {
  UseOwnFiles();
  std::vector<std::thread> requests;
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back([i] {
      for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(KVROpen(), 0);
        uint16_t level = static_cast<uint16_t>(i * 100 + round);
        EXPECT_EQ(KVRSyncWrite(0x2000, 1, 0, 2, &level), 0);
        std::string value = Read(0x2000, 1);
        EXPECT_EQ(value.size(), 2u);
        EXPECT_EQ(KVRClose(), 0);
      }
    });
  }
  for (std::thread& request : requests) {
    request.join();
  }
  // Every open was closed: the library is shut again.
  EXPECT_EQ(KVRClose(), Code(DeviceNotOpen));
}

} // namespace
} // namespace kvr
