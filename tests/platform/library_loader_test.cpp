// Loading libraries by name: the one directory searched, the name mapping, function look-up.
#include "interfaces/hux_api.h"
#include "platform/system_services.h"
#include "tests/doubles/hux_double.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/test_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvr {
namespace {

using doubles::ScopedEnvironment;

class LibraryLoader : public testing::Test {
protected:
  const SystemServices& system_ = CurrentSystemServices();
};

TEST_F(LibraryLoader, LoadsByNameFromTheConfiguredDirectoryAndFindsFunctions) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR);
  doubles::HuxDouble hux(KVR_HUX_FULL_DIR);
  hux.SetPort(41);
  for (const char16_t* name : {u"RnHuxDllCe.dll", u"RnHuxDllCe.DLL", u"RnHuxDllCe"}) {
    ModuleHandle module = system_.OpenLibrary(name);
    ASSERT_NE(module, nullptr);
    const auto open =
        reinterpret_cast<PFN_HuxPortOpenEx>(system_.FindFunction(module, u"HuxPortOpenEx"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open(), 41);
    EXPECT_EQ(system_.FindFunction(module, u"HuxNoSuchFunction"), nullptr);
    EXPECT_EQ(system_.FindFunction(module, u"HuxPortOpenEx\u00e9"), nullptr);
    system_.CloseLibrary(module);
  }
}

// A caller may look names up from one buffer that it fills anew each time.
TEST_F(LibraryLoader, ANameBufferFilledAnewFindsWhatItHoldsNow) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR);
  ModuleHandle module = system_.OpenLibrary(u"RnHuxDllCe.dll");
  ASSERT_NE(module, nullptr);
  const ProcAddress open = system_.FindFunction(module, u"HuxPortOpenEx");
  const ProcAddress close = system_.FindFunction(module, u"HuxPortCloseEx");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(close, open);
  std::u16string buffer(32, u'\0');
  const auto findIn = [&](std::u16string_view name) {
    std::fill(buffer.begin(), buffer.end(), u'\0');
    std::copy(name.begin(), name.end(), buffer.begin());
    return system_.FindFunction(module, buffer.c_str());
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(findIn(u"HuxPortOpenEx"), open);
    EXPECT_EQ(findIn(u"HuxPortCloseEx"), close);
    EXPECT_EQ(findIn(u"HuxPortOpenE"), nullptr);
    EXPECT_EQ(findIn(u"HuxPortOpenExx"), nullptr);
  }
  system_.CloseLibrary(module);
}

TEST_F(LibraryLoader, RefusesNamesThatAreNotPlainLibraryNames) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR);
  for (const char16_t* name :
       {u"../hux_full/RnHuxDllCe.dll", u"/tmp/RnHuxDllCe.dll", u"sub\\RnHuxDllCe.dll",
        u"RnHuxDllCe.so", u"libRnHuxDllCe.so", u".dll", u"", u"RnHux\u00e9.dll"}) {
    EXPECT_EQ(system_.OpenLibrary(name), nullptr);
  }
  EXPECT_EQ(system_.OpenLibrary(nullptr), nullptr);
}

TEST_F(LibraryLoader, NeverSearchesTheWorkingDirectory) {
  const auto workingDirectory = std::filesystem::current_path();
  std::filesystem::current_path(KVR_HUX_FULL_DIR);
  {
    // Relative: it would name the working directory.
    ScopedEnvironment relative("KVR_LIBRARY_PATH", ".");
    EXPECT_EQ(system_.OpenLibrary(u"RnHuxDllCe.dll"), nullptr);
  }
  {
    // Unset: only the directory of the code itself, which holds no such library.
    ScopedEnvironment unset("KVR_LIBRARY_PATH", std::nullopt);
    EXPECT_EQ(system_.OpenLibrary(u"RnHuxDllCe.dll"), nullptr);
  }
  std::filesystem::current_path(workingDirectory);
}

// A missing library is remembered as missing (a host without it asks at every request), but
// only until it comes: the first open after it was put in place loads it.
TEST_F(LibraryLoader, AbsentFromTheDirectoryUntilItIsPutThere) {
  doubles::TemporaryDirectory empty;
  ScopedEnvironment path("KVR_LIBRARY_PATH", empty.Path().string());
  EXPECT_EQ(system_.OpenLibrary(u"RnHuxDllCe.dll"), nullptr);
  EXPECT_EQ(system_.OpenLibrary(u"RnHuxDllCe.dll"), nullptr);
  std::filesystem::copy_file(std::filesystem::path(KVR_HUX_FULL_DIR) / KVR_HUX_LIBRARY_FILE,
                             empty.Path() / KVR_HUX_LIBRARY_FILE);
  ModuleHandle module = system_.OpenLibrary(u"RnHuxDllCe.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(system_.FindFunction(module, u"HuxPortOpenEx"), nullptr);
  system_.CloseLibrary(module);
}

TEST_F(LibraryLoader, WithoutConfigurationSearchesTheDirectoryOfItsOwnLibrary) {
  ScopedEnvironment unset("KVR_LIBRARY_PATH", std::nullopt);
  const test::DynamicLibrary probe(KVR_PROBE_PATH);
  const auto load = reinterpret_cast<void* (*)(const char16_t*)>(probe.Symbol("ProbeLoadLibrary"));
  const auto release = reinterpret_cast<void (*)(void*)>(probe.Symbol("ProbeFreeLibrary"));
  ASSERT_NE(load, nullptr);
  ASSERT_NE(release, nullptr);
  void* module = load(u"RnHuxDllCe.dll");
  EXPECT_NE(module, nullptr);
  release(module);
  EXPECT_EQ(load(u"KvrApi.dll"), nullptr);
}

} // namespace
} // namespace kvr
