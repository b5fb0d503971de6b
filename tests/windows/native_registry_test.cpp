// The Windows system services on the system's own registry, with HKEY_LOCAL_MACHINE
// redirected to a scratch key.
#include "platform/registry.h"
#include "platform/system_services.h"
#include "tests/doubles/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvr {
namespace {

const std::string KvrKey =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n";

class NativeRegistry : public testing::Test {
protected:
  const SystemServices& system_ = NativeSystemServices();
  doubles::TemporaryRegistry registry_{KvrKey + "\"Word\"=dword:12345678\n"
                                                "\"Text\"=\"Hall 3\"\n"
                                                "\"Bytes\"=hex:01,02,03,04,05,06\n"};
};

// The seam names HKEY_LOCAL_MACHINE by its 32-bit value, which 64-bit Windows sign-extends;
// the value written under the system's own handle is read through ours.
TEST_F(NativeRegistry, TheMachineRootIsTheSystemsOwn) {
  uint32_t word = 0;
  EXPECT_EQ(ReadRegistryDword(HkeyLocalMachine, 0, KvrSettingsKey, u"Word", word), Success);
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(system_.CloseKey(HkeyLocalMachine), ErrorSuccess);
}

TEST_F(NativeRegistry, TextValuesAndMissingOnes) {
  EXPECT_EQ(ReadRegistryText("SOFTWARE\\Trelvon\\KVR", "Text").text, "Hall 3");
  EXPECT_EQ(ReadRegistryText("SOFTWARE\\Trelvon\\KVR", "Missing").error, ErrorFileNotFound);
  EXPECT_EQ(ReadRegistryText("SOFTWARE\\Trelvon\\Missing", "Text").error, ErrorFileNotFound);
}

// Windows may scribble on the buffer when a value does not fit; the seam promises it untouched
// and reports the size the value needs.
TEST_F(NativeRegistry, AValueTooLargeLeavesTheBufferUntouched) {
  RegistryKey key = nullptr;
  ASSERT_EQ(system_.OpenKey(HkeyLocalMachine, KvrSettingsKey, 0, KeyRead, &key), ErrorSuccess);
  uint8_t buffer[4];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint32_t type = 0;
  uint32_t size = sizeof buffer;
  EXPECT_EQ(system_.QueryValue(key, u"Bytes", &type, buffer, &size), ErrorMoreData);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, RegBinary);
  for (const uint8_t byte : buffer) {
    EXPECT_EQ(byte, 0xEE);
  }
  EXPECT_EQ(system_.CloseKey(key), ErrorSuccess);
}

TEST_F(NativeRegistry, InvalidArguments) {
  RegistryKey key = nullptr;
  EXPECT_EQ(system_.OpenKey(HkeyLocalMachine, KvrSettingsKey, 0, KeyRead, nullptr),
            ErrorInvalidParameter);
  ASSERT_EQ(system_.OpenKey(HkeyLocalMachine, KvrSettingsKey, 0, KeyRead, &key), ErrorSuccess);
  EXPECT_EQ(system_.QueryValue(key, u"Word", nullptr, reinterpret_cast<uint8_t*>(&key), nullptr),
            ErrorInvalidParameter);
  EXPECT_EQ(system_.CloseKey(key), ErrorSuccess);
  EXPECT_EQ(system_.CloseKey(nullptr), ErrorInvalidHandle);
}

} // namespace
} // namespace kvr
