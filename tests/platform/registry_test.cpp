// The Linux registry over real files: format, look-up rules and error numbers.
#include "base/utf.h"
#include "platform/registry_check.h"
#include "platform/settings.h"
#include "platform/system_services.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using doubles::ScopedEnvironment;
using doubles::TemporaryDirectory;
using doubles::TemporaryRegistry;
using Bytes = std::vector<uint8_t>;

const std::string Header = "Windows Registry Editor Version 5.00\n\n";

struct Query {
  uint32_t error = ErrorSuccess;
  uint32_t type = 0;
  Bytes data;
};

// Opens keyPath under HKEY_LOCAL_MACHINE and queries one value into a roomy buffer.
Query OpenAndQuery(const char16_t* keyPath, const char16_t* valueName) {
  const SystemServices& system = CurrentSystemServices();
  RegistryKey key = nullptr;
  Query query;
  query.error = system.OpenKey(HkeyLocalMachine, keyPath, 0, KeyRead, &key);
  if (query.error != ErrorSuccess) {
    return query;
  }
  uint8_t buffer[64] = {};
  uint32_t size = sizeof buffer;
  query.error = system.QueryValue(key, valueName, &query.type, buffer, &size);
  if (query.error == ErrorSuccess) {
    query.data.assign(buffer, buffer + size);
  }
  EXPECT_EQ(system.CloseKey(key), ErrorSuccess);
  return query;
}

struct ValueCase {
  const char* what;
  std::string fileText;
  const char16_t* keyPath;
  const char16_t* valueName;
  uint32_t error;
  uint32_t type;
  Bytes data;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.what;
}

class RegistryValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(RegistryValueTest, QueriesValue) {
  const ValueCase& c = GetParam();
  TemporaryRegistry registry(c.fileText);
  const Query query = OpenAndQuery(c.keyPath, c.valueName);
  EXPECT_EQ(query.error, c.error);
  if (c.error == ErrorSuccess) {
    EXPECT_EQ(query.type, c.type);
    EXPECT_EQ(query.data, c.data);
  }
}

const std::string KvrKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n";

INSTANTIATE_TEST_SUITE_P(
    Format, RegistryValueTest,
    testing::Values(
        ValueCase{"dword little-endian",
                  Header + KvrKey + "\"V\"=dword:01020304\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  4,
                  {4, 3, 2, 1}},
        ValueCase{"text as UTF-16LE with terminator",
                  Header + KvrKey + "\"V\"=\"a\xC3\xA9\"\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  1,
                  {'a', 0, 0xE9, 0, 0, 0}},
        ValueCase{"escapes in names and text",
                  Header + KvrKey + "\"a\\\"b\"=\"\\\\\\\"\"\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"a\"b",
                  ErrorSuccess,
                  1,
                  {'\\', 0, '"', 0, 0, 0}},
        ValueCase{"binary",
                  Header + KvrKey + "\"V\"=hex:01,ab,FF\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  3,
                  {0x01, 0xAB, 0xFF}},
        ValueCase{"typed hex",
                  Header + KvrKey + "\"V\"=hex(b):01,02\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  0xB,
                  {1, 2}},
        ValueCase{"hex continued on the next line",
                  Header + KvrKey + "\"V\"=hex:01,02,\\\n  03\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  3,
                  {1, 2, 3}},
        ValueCase{"text ending in a backslash is no continuation",
                  Header + KvrKey + "\"V\"=\"a\\\\\"\n\"W\"=dword:1\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  1,
                  {'a', 0, '\\', 0, 0, 0}},
        ValueCase{"default value by empty name",
                  Header + KvrKey + "@=dword:00000005\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"",
                  ErrorSuccess,
                  4,
                  {5, 0, 0, 0}},
        ValueCase{"default value by null name",
                  Header + KvrKey + "@=dword:00000005\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  nullptr,
                  ErrorSuccess,
                  4,
                  {5, 0, 0, 0}},
        ValueCase{"path and name ignore case",
                  Header + KvrKey + "\"Enabled\"=dword:00000001\n",
                  u"software\\TRELVON\\kvr",
                  u"ENABLED",
                  ErrorSuccess,
                  4,
                  {1, 0, 0, 0}},
        ValueCase{"trailing backslash on the looked-up path",
                  Header + KvrKey + "\"V\"=dword:00000001\n",
                  u"SOFTWARE\\Trelvon\\KVR\\",
                  u"V",
                  ErrorSuccess,
                  4,
                  {1, 0, 0, 0}},
        ValueCase{"REGEDIT4, CRLF, comments and blank lines",
                  "REGEDIT4\r\n\r\n; note\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\r\n"
                  "\r\n\"V\"=dword:00000002\r\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  4,
                  {2, 0, 0, 0}},
        ValueCase{"later line wins",
                  Header + KvrKey + "\"V\"=dword:1\n\"v\"=dword:2\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"V",
                  ErrorSuccess,
                  4,
                  {2, 0, 0, 0}},
        ValueCase{"missing value",
                  Header + KvrKey + "\"V\"=dword:1\n",
                  u"SOFTWARE\\Trelvon\\KVR",
                  u"W",
                  ErrorFileNotFound,
                  0,
                  {}},
        ValueCase{
            "missing key", Header + KvrKey, u"SOFTWARE\\Other", u"V", ErrorFileNotFound, 0, {}},
        ValueCase{"key below a named key",
                  Header + KvrKey + "\"V\"=dword:1\n",
                  u"SOFTWARE\\Trelvon\\KVR\\Sub",
                  u"V",
                  ErrorFileNotFound,
                  0,
                  {}},
        ValueCase{"parent of a named key exists",
                  Header + KvrKey + "\"V\"=dword:1\n",
                  u"SOFTWARE\\Trelvon",
                  u"V",
                  ErrorFileNotFound,
                  0,
                  {}}),
    test::CaseName());

TEST(Registry, ParentOfANamedKeyOpens) {
  TemporaryRegistry registry(Header + KvrKey);
  RegistryKey key = nullptr;
  ASSERT_EQ(
      CurrentSystemServices().OpenKey(HkeyLocalMachine, u"SOFTWARE\\Trelvon", 0, KeyRead, &key),
      ErrorSuccess);
  CurrentSystemServices().CloseKey(key);
  EXPECT_EQ(CurrentSystemServices().OpenKey(HkeyLocalMachine, u"SOFTWARE\\Trel", 0, KeyRead, &key),
            ErrorFileNotFound);
}

TEST(Registry, AnyUnparsableLineMakesTheWholeFileUnusable) {
  const std::vector<std::string> broken = {
      "",
      "Windows Registry Editor Version 4.00\n",
      Header + "\"V\"=dword:00000001\n",
      Header + KvrKey + "\"V\"=dword:123456789\n",
      Header + KvrKey + "\"V\"=dword:xyz\n",
      Header + KvrKey + "\"V\"=dword:\n",
      Header + KvrKey + "\"V=dword:00000001\n",
      Header + KvrKey + "\"V\"=\"open\n",
      Header + KvrKey + "\"V\"=hex:1,,2\n",
      Header + KvrKey + "\"V\"=hex:123\n",
      Header + KvrKey + "\"V\"=hex(z):01\n",
      Header + KvrKey + "\"V\"=-\n",
      Header + KvrKey + "garbage\n",
      Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n",
      Header + KvrKey + "\"V\"=\"\xFF\"\n",
  };
  TemporaryRegistry registry("");
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"Good").error, ErrorBadDb);
  for (const auto& text : broken) {
    registry.Write(text + KvrKey + "\"Good\"=dword:1\n");
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"Good").error, ErrorBadDb) << text;
  }
}

TEST(Registry, MissingOrUnreadableFile) {
  TemporaryDirectory directory;
  {
    ScopedEnvironment unset("KVR_REGISTRY_FILE", std::nullopt);
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE", u"V").error, ErrorFileNotFound);
  }
  {
    ScopedEnvironment absent("KVR_REGISTRY_FILE", (directory.Path() / "none.reg").string());
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE", u"V").error, ErrorFileNotFound);
  }
  {
    ScopedEnvironment isDirectory("KVR_REGISTRY_FILE", directory.Path().string());
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE", u"V").error, ErrorAccessDenied);
  }
  {
    // Nobody writes to the pipe: the open must not wait for a writer.
    const auto pipe = directory.Path() / "pipe.reg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ScopedEnvironment isPipe("KVR_REGISTRY_FILE", pipe.string());
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE", u"V").error, ErrorAccessDenied);
  }
}

TEST(Settings, UnreadableRegistryIsAFoldedFailure) {
  TemporaryDirectory directory;
  ScopedEnvironment file("KVR_REGISTRY_FILE", directory.Path().string());
  uint8_t flag = 1;
  EXPECT_EQ(ReadHuxCommunicationEnabled(flag), 0xECA70005u);
  EXPECT_EQ(flag, 0);
}

TEST(Settings, UnparsableRegistryIsAFoldedFailure) {
  TemporaryRegistry registry(Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\njunk\n");
  uint8_t flag = 1;
  EXPECT_EQ(ReadHuxCommunicationEnabled(flag), 0xECA703F1u);
  EXPECT_EQ(flag, 0);
}

TEST(Registry, FileWithoutReadPermissionIsAccessDenied) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind the superuser";
  }
  TemporaryRegistry registry(Header + KvrKey + "\"V\"=dword:1\n");
  std::filesystem::permissions(registry.File(), std::filesystem::perms::none);
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").error, ErrorAccessDenied);
}

TEST(Registry, ValueLargerThanTheBufferWritesNothing) {
  TemporaryRegistry registry(Header + KvrKey + "\"V\"=hex:01,02,03,04,05\n");
  const SystemServices& system = CurrentSystemServices();
  RegistryKey key = nullptr;
  ASSERT_EQ(system.OpenKey(HkeyLocalMachine, u"SOFTWARE\\Trelvon\\KVR", 0, KeyRead, &key),
            ErrorSuccess);
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t size = sizeof buffer;
  uint32_t type = 0;
  EXPECT_EQ(system.QueryValue(key, u"V", &type, buffer, &size), ErrorMoreData);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));

  uint32_t needed = 0;
  EXPECT_EQ(system.QueryValue(key, u"V", nullptr, nullptr, &needed), ErrorSuccess);
  EXPECT_EQ(needed, 5u);
  system.CloseKey(key);
}

TEST(Registry, FileIsReadAfreshAtEveryOpen) {
  TemporaryRegistry registry(Header + KvrKey + "\"V\"=dword:00000001\n");
  const SystemServices& system = CurrentSystemServices();
  RegistryKey before = nullptr;
  ASSERT_EQ(system.OpenKey(HkeyLocalMachine, u"SOFTWARE\\Trelvon\\KVR", 0, KeyRead, &before),
            ErrorSuccess);
  registry.Write(Header + KvrKey + "\"V\"=dword:00000002\n");
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").data, (Bytes{2, 0, 0, 0}));

  // A key opened before the change keeps what it saw.
  uint8_t word[4] = {};
  uint32_t size = sizeof word;
  EXPECT_EQ(system.QueryValue(before, u"V", nullptr, word, &size), ErrorSuccess);
  EXPECT_EQ(word[0], 1);
  system.CloseKey(before);

  registry.Write("not a registry file\n");
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").error, ErrorBadDb);
  // Contents seen before are still taken from the file as it is now.
  registry.Write(Header + KvrKey + "\"V\"=dword:00000001\n");
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").data, (Bytes{1, 0, 0, 0}));
  registry.Write(Header + KvrKey + "\"V\"=dword:00000002\n");
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").data, (Bytes{2, 0, 0, 0}));
}

TEST(Registry, AFileLeftAloneForAWhileStillShowsAChangeAtTheNextOpen) {
  TemporaryRegistry registry(Header + KvrKey + "\"V\"=dword:00000001\n");
  // Long enough that the file's version alone vouches for what was read from it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  for (int open = 0; open < 2; ++open) {
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").data, (Bytes{1, 0, 0, 0}));
  }

  // Rewritten in place to the same size: only its times tell the change.
  registry.Write(Header + KvrKey + "\"V\"=dword:00000002\n");
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").data, (Bytes{2, 0, 0, 0}));

  // Replaced by another file of the same size.
  const auto staged = registry.File().string() + ".new";
  std::ofstream(staged) << Header + KvrKey + "\"V\"=dword:00000003\n";
  std::filesystem::rename(staged, registry.File());
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").data, (Bytes{3, 0, 0, 0}));

  std::filesystem::remove(registry.File());
  EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V").error, ErrorFileNotFound);
}

std::string TwoValues(int value) {
  char line[64];
  std::snprintf(line, sizeof line, "\"V\"=dword:%08x\n\"W\"=dword:%08x\n", value, value);
  return Header + KvrKey + line;
}

// Keys opened and closed on many threads while the file changes: each key shows one version
// that was written, whole, a key held across the changes keeps its own, and the next open after
// each change sees it.
TEST(Registry, KeysOnManyThreadsAcrossChangesEachShowOneWholeVersion) {
  TemporaryRegistry registry(TwoValues(0));
  const SystemServices& system = CurrentSystemServices();
  RegistryKey held = nullptr;
  ASSERT_EQ(system.OpenKey(HkeyLocalMachine, u"SOFTWARE\\Trelvon\\KVR", 0, KeyRead, &held),
            ErrorSuccess);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const Query v = OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"V");
        const Query w = OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"W");
        // Two opens may straddle a change, but never see it undone.
        torn += v.error != ErrorSuccess || w.error != ErrorSuccess || w.data < v.data ? 1 : 0;
      }
    });
  }
  for (int value = 1; value <= 30; ++value) {
    // Renamed into place, so that no open meets a file half written.
    const auto staged = registry.File().string() + ".new";
    std::ofstream(staged) << TwoValues(value);
    std::filesystem::rename(staged, registry.File());
    EXPECT_EQ(OpenAndQuery(u"SOFTWARE\\Trelvon\\KVR", u"W").data,
              (Bytes{static_cast<uint8_t>(value), 0, 0, 0}));
  }
  stop = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(torn.load(), 0);
  uint8_t word[4] = {};
  uint32_t size = sizeof word;
  EXPECT_EQ(system.QueryValue(held, u"W", nullptr, word, &size), ErrorSuccess);
  EXPECT_EQ(word[0], 0);
  system.CloseKey(held);
}

TEST(Registry, SubkeyOfAnOpenedKey) {
  TemporaryRegistry registry(Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\n" +
                             "\"A\"=\"x\"\n");
  const SystemServices& system = CurrentSystemServices();
  RegistryKey parent = nullptr;
  RegistryKey child = nullptr;
  ASSERT_EQ(system.OpenKey(HkeyLocalMachine, u"SOFTWARE\\Trelvon", 0, KeyRead, &parent),
            ErrorSuccess);
  ASSERT_EQ(system.OpenKey(parent, u"kvr\\routes", 0, KeyRead, &child), ErrorSuccess);
  uint8_t text[8] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(system.QueryValue(child, u"a", nullptr, text, &size), ErrorSuccess);
  EXPECT_EQ(size, 4u);
  system.CloseKey(child);
  system.CloseKey(parent);
}

// A key's path is held in place up to some length and elsewhere beyond it; paths on both
// sides, trailing backslashes included, open the key they name and no other.
TEST(Registry, KeyPathsOfAnyLengthOpenTheirKey) {
  for (const size_t length : {1, 40, 66, 67, 68, 69, 300}) {
    const std::string name(length, 'k');
    TemporaryRegistry registry(Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + name +
                               "]\n\"V\"=dword:00000007\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + name +
                               "x]\n\"V\"=dword:00000008\n");
    const std::u16string path = u"SOFTWARE\\" + Utf8ToUtf16(name).value();
    const Bytes seven{7, 0, 0, 0};
    EXPECT_EQ(OpenAndQuery(path.c_str(), u"V").data, seven) << length;
    EXPECT_EQ(OpenAndQuery((path + u"\\\\").c_str(), u"V").data, seven) << length;
    EXPECT_EQ(OpenAndQuery((path + u"X").c_str(), u"V").data, (Bytes{8, 0, 0, 0})) << length;
    EXPECT_EQ(OpenAndQuery((path + u"Y").c_str(), u"V").error, ErrorFileNotFound) << length;
  }
}

TEST(Registry, InvalidHandles) {
  TemporaryRegistry registry(Header + KvrKey);
  const SystemServices& system = CurrentSystemServices();
  RegistryKey key = nullptr;
  EXPECT_EQ(system.OpenKey(nullptr, u"SOFTWARE", 0, KeyRead, &key), ErrorInvalidHandle);
  EXPECT_EQ(system.CloseKey(nullptr), ErrorInvalidHandle);
  uint32_t size = 4;
  EXPECT_EQ(system.QueryValue(nullptr, u"V", nullptr, nullptr, &size), ErrorInvalidHandle);
}

// A host reads a setting from the text once, at start, as the system services' reader gives it
// to the extension: the same value, or none where the reader finds none.
TEST(RegistryText, ADwordReadsAsTheRegistryReaderReadsIt) {
  const std::string cases[] = {
      Header + KvrKey + "\"HuxCommunicationEnabled\"=dword:00000001\n",
      Header + KvrKey + "\"HuxCommunicationEnabled\"=dword:00000000\n",
      Header + "[hkey_local_machine\\software\\trelvon\\kvr]\n\"huxcommunicationenabled\"=dword:"
               "00010000\n",
      Header + KvrKey + "\"HuxCommunicationEnabled\"=hex:00,00,00,00,01\n", // a fifth byte
      Header + KvrKey + "\"HuxCommunicationEnabled\"=hex:02\n",
      Header + KvrKey + "\"Other\"=dword:00000001\n",
      Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]\n"
               "\"HuxCommunicationEnabled\"=dword:00000001\n",
      Header + KvrKey + "\"HuxCommunicationEnabled\"=dword:00000001\nnot a line\n",
  };
  for (const std::string& text : cases) {
    TemporaryRegistry registry(text);
    uint32_t read = 0;
    const bool found = ReadRegistryDword(HkeyLocalMachine, 0, KvrSettingsKey,
                                         HuxCommunicationEnabledName, read) == Success;
    const auto inText = FindRegistryDword(text, KvrSettingsKey, HuxCommunicationEnabledName);
    EXPECT_EQ(inText.has_value(), found) << text;
    EXPECT_EQ(inText.value_or(0), found ? read : 0) << text;
  }
}

TEST(RegistryText, AKeyHasValuesOnlyWhereItIsThereWithOne) {
  const std::string routes = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]\n";
  const struct {
    std::string text;
    bool hasValues;
  } cases[] = {
      {Header + routes + "\"1.2.3.4.1.1\"=\"http://b/KVRWebService.dll\"\n", true},
      {Header + "[hkey_local_machine\\software\\trelvon\\kvr\\routes]\n\"x\"=\"y\"\n", true},
      {Header + routes, false},
      {Header + KvrKey + "\"HuxCommunicationEnabled\"=dword:00000001\n", false},
      {Header + routes + "\"1.2.3.4.1.1\"=\"http://b/\"\nnot a line\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryKeyHasValues(c.text, u"SOFTWARE\\Trelvon\\KVR\\Routes\\"), c.hasValues)
        << c.text;
  }
}

} // namespace
} // namespace kvr
