// The HuxCommunicationEnabled setting over a real registry.
#include "platform/settings.h"
#include "tests/doubles/recording_system_services.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <optional>

namespace kvr {
namespace {

using doubles::TemporaryRegistry;

const std::string KvrKey =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n";

struct SettingCase {
  const char* what;
  std::optional<std::string> fileText;
  uint8_t flag;
  ResultCode code;
};

void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << c.what;
}

class SettingTest : public testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, ReadsFlagAndCode) {
  const SettingCase& c = GetParam();
  TemporaryRegistry registry;
  if (c.fileText) {
    registry.Write(*c.fileText);
  }
  uint8_t flag = 0xAA;
  EXPECT_EQ(ReadHuxCommunicationEnabled(flag), c.code);
  EXPECT_EQ(flag, c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingTest,
    testing::Values(
        SettingCase{"one", KvrKey + "\"HuxCommunicationEnabled\"=dword:00000001\n", 1, 0},
        SettingCase{"zero", KvrKey + "\"HuxCommunicationEnabled\"=dword:00000000\n", 0, 0},
        SettingCase{"all bits", KvrKey + "\"HuxCommunicationEnabled\"=dword:ffffffff\n", 1, 0},
        SettingCase{"second byte", KvrKey + "\"HuxCommunicationEnabled\"=dword:00000100\n", 1, 0},
        SettingCase{"binary of 4 bytes", KvrKey + "\"HuxCommunicationEnabled\"=hex:00,00,01,00\n",
                    1, 0},
        SettingCase{"short binary", KvrKey + "\"huxcommunicationenabled\"=hex:01\n", 1, 0},
        SettingCase{"key without the value", KvrKey + "\"Other\"=dword:00000001\n", 0, 0},
        SettingCase{"no key",
                    "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                    "\"HuxCommunicationEnabled\"=dword:00000001\n",
                    0, 0},
        SettingCase{"no file", std::nullopt, 0, 0},
        SettingCase{"longer than 4 bytes",
                    KvrKey + "\"HuxCommunicationEnabled\"=hex:01,00,00,00,00\n", 0, 0xECA700EA}),
    test::CaseName());

TEST(Settings, LooksUpTheKeyExactlyAsWrittenAndClosesIt) {
  TemporaryRegistry registry(KvrKey + "\"HuxCommunicationEnabled\"=hex:01,00,00,00,00\n");
  doubles::RecordingSystemServices system;
  uint8_t flag = 0;
  ReadHuxCommunicationEnabled(flag);
  const auto& calls = system.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, "OpenKey");
  EXPECT_EQ(calls[0].name, "SOFTWARE\\Trelvon\\KVR\\");
  EXPECT_EQ(calls[0].handle, HkeyLocalMachine);
  EXPECT_EQ(calls[0].access, KeyRead);
  EXPECT_EQ(calls[1].function, "QueryValue");
  EXPECT_EQ(calls[1].name, "HuxCommunicationEnabled");
  EXPECT_EQ(calls[2].function, "CloseKey");
  EXPECT_EQ(calls[2].handle, calls[1].handle);
}

TEST(Settings, ReadRegistryDwordLeavesTheDestinationWhenTheReadFails) {
  TemporaryRegistry registry(KvrKey + "\"Long\"=hex:01,02,03,04,05\n\"Short\"=hex:09\n");
  doubles::RecordingSystemServices system;
  uint32_t word = 0x11223344;
  EXPECT_EQ(ReadRegistryDword(HkeyLocalMachine, 0x100, u"SOFTWARE\\Missing", u"Long", word),
            0xECA70002u);
  EXPECT_EQ(word, 0x11223344u);
  EXPECT_EQ(system.Calls().size(), 1u);
  EXPECT_EQ(system.Calls()[0].access, KeyRead | 0x100);

  EXPECT_EQ(ReadRegistryDword(HkeyLocalMachine, 0, u"SOFTWARE\\Trelvon\\KVR", u"Long", word),
            0xECA700EAu);
  EXPECT_EQ(word, 0x11223344u);
  EXPECT_EQ(system.CallsOf("CloseKey").size(), 1u);

  // A shorter value replaces only its own low bytes.
  EXPECT_EQ(ReadRegistryDword(HkeyLocalMachine, 0, u"SOFTWARE\\Trelvon\\KVR", u"Short", word), 0u);
  EXPECT_EQ(word, 0x11223309u);
}

} // namespace
} // namespace kvr
