// The remote-access library table against the real double libraries.
#include "platform/hux_library.h"
#include "tests/doubles/hux_double.h"
#include "tests/doubles/recording_system_services.h"
#include "tests/doubles/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using doubles::HuxCall;
using doubles::HuxDouble;
using doubles::ScopedEnvironment;

size_t NullEntries(const HuxLibrary& library) {
  size_t nulls = 0;
  for (size_t i = 0; i < HuxFunctionNames.size(); ++i) {
    nulls += library.Entry(i) == nullptr ? 1 : 0;
  }
  return nulls;
}

void ExpectEmpty(const HuxLibrary& library) {
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(NullEntries(library), HuxFunctionNames.size());
  EXPECT_EQ(library.PortOpenEx(), -1);
  EXPECT_EQ(library.PortCloseEx(5), -1);
  uint32_t bytesRead = 0;
  EXPECT_EQ(library.SyncReadWriteReqEx2(5, nullptr, 0, 0, 0, nullptr, 0, nullptr, &bytesRead), -1);
}

TEST(HuxLibrary, LooksUpAllNineteenNamesInTableOrderAndCallsThrough) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR);
  HuxDouble hux(KVR_HUX_FULL_DIR);
  hux.SetPort(12);
  hux.ScriptRequest({-77, "\x01\x02\x03", 2});
  doubles::RecordingSystemServices system;

  HuxLibrary library;
  library.Clear();
  ASSERT_TRUE(library.Load());
  EXPECT_EQ(NullEntries(library), 0u);
  const auto lookups = system.CallsOf("FindFunction");
  ASSERT_EQ(lookups.size(), HuxFunctionNames.size());
  EXPECT_EQ(system.CallsOf("OpenLibrary").at(0).name, "RnHuxDllCe.dll");
  for (size_t i = 0; i < lookups.size(); ++i) {
    EXPECT_EQ(lookups[i].name, std::string(HuxFunctionNames[i],
                                           HuxFunctionNames[i] + std::char_traits<char16_t>::length(
                                                                     HuxFunctionNames[i])));
  }

  EXPECT_EQ(library.PortOpenEx(), 12);
  EXPECT_EQ(library.PortCloseEx(12), 0);
  const TargetAddress target{{1, 2, 3, 4, 5, 6}, 0x0102};
  char read[4] = {};
  uint32_t bytesRead = 0;
  EXPECT_EQ(library.SyncReadWriteReqEx2(12, &target, 0xF304, 3, sizeof read, read, 5, "abcde",
                                        &bytesRead),
            -77);
  EXPECT_EQ(bytesRead, 2u);
  EXPECT_EQ(std::string(read, 3), "\x01\x02\x03");

  const auto calls = hux.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].function, "HuxPortCloseEx");
  EXPECT_EQ(calls[1].port, 12);
  HuxCall request;
  request.function = "HuxSyncReadWriteReqEx2";
  request.port = 12;
  request.target = {1, 2, 3, 4, 5, 6, 2, 1};
  request.indexGroup = 0xF304;
  request.indexOffset = 3;
  request.readLength = 4;
  request.writeLength = 5;
  request.writeData = "abcde";
  request.bytesReadGiven = true;
  EXPECT_EQ(calls[2], request);

  library.Release();
  ExpectEmpty(library);
  EXPECT_EQ(system.CallsOf("CloseLibrary").size(), 1u);
}

TEST(HuxLibrary, AbsentLibraryLeavesTheTableEmpty) {
  doubles::TemporaryDirectory empty;
  ScopedEnvironment path("KVR_LIBRARY_PATH", empty.Path().string());
  HuxLibrary library;
  library.Clear();
  EXPECT_FALSE(library.Load());
  ExpectEmpty(library);
}

TEST(HuxLibrary, MissingRequestFunctionOnlyFailsTheRequestCallThrough) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_WITHOUT_REQUEST_DIR);
  HuxDouble hux(KVR_HUX_WITHOUT_REQUEST_DIR);
  HuxLibrary library;
  library.Clear();
  ASSERT_TRUE(library.Load());
  EXPECT_EQ(NullEntries(library), 1u);
  EXPECT_EQ(library.Entry(11), nullptr);
  EXPECT_EQ(library.PortOpenEx(), 7);
  EXPECT_EQ(library.PortCloseEx(7), 0);
  EXPECT_EQ(library.SyncReadWriteReqEx2(7, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), -1);
}

TEST(HuxLibrary, LibraryOfOnlyTheCalledFunctionsServesFully) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_CALLED_ONLY_DIR);
  HuxDouble hux(KVR_HUX_CALLED_ONLY_DIR);
  hux.ScriptRequest({0, "xy", 2});
  HuxLibrary library;
  library.Clear();
  ASSERT_TRUE(library.Load());
  EXPECT_EQ(NullEntries(library), 16u);
  for (size_t entry : {2u, 4u, 11u}) {
    EXPECT_NE(library.Entry(entry), nullptr) << entry;
  }
  const TargetAddress target{};
  char read[2] = {};
  uint32_t bytesRead = 0;
  EXPECT_EQ(library.SyncReadWriteReqEx2(7, &target, 0xF304, 1, 2, read, 0, "", &bytesRead), 0);
  EXPECT_EQ(std::string(read, 2), "xy");
}

TEST(HuxLibrary, LoadOnALoadedTableReleasesFirstAndLooksUpAfresh) {
  ScopedEnvironment path("KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR);
  HuxDouble full(KVR_HUX_FULL_DIR);
  HuxDouble withoutRequest(KVR_HUX_WITHOUT_REQUEST_DIR);
  doubles::RecordingSystemServices system;
  HuxLibrary library;
  library.Clear();
  ASSERT_TRUE(library.Load());
  ASSERT_NE(library.Entry(11), nullptr);
  const ModuleHandle first = system.CallsOf("OpenLibrary").at(0).handle;

  path.Set(KVR_HUX_WITHOUT_REQUEST_DIR);
  ASSERT_TRUE(library.Load());
  EXPECT_EQ(library.Entry(11), nullptr);
  EXPECT_EQ(library.SyncReadWriteReqEx2(7, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), -1);

  std::vector<std::string> order;
  for (const auto& call : system.Calls()) {
    if (call.function != "FindFunction") {
      order.push_back(call.function);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"OpenLibrary", "CloseLibrary", "OpenLibrary"}));
  EXPECT_EQ(system.CallsOf("CloseLibrary").at(0).handle, first);
}

// Puts a variant of the double in place of the library file by a rename, as an update would.
// As an installer replaces a library: the new file is renamed into place. The old one is
// renamed away first, since Windows lets no other file take the name of a loaded library.
void InstallLibrary(const std::filesystem::path& directory, const std::string& variantDirectory) {
  static int installed = 0;
  const auto target = directory / KVR_HUX_LIBRARY_FILE;
  const auto staged = directory / "staged";
  std::filesystem::copy_file(std::filesystem::path(variantDirectory) / KVR_HUX_LIBRARY_FILE, staged,
                             std::filesystem::copy_options::overwrite_existing);
  if (std::filesystem::exists(target)) {
    std::filesystem::rename(target, directory / ("retired-" + std::to_string(++installed)));
  }
  std::filesystem::rename(staged, target);
}

TEST(HuxLibrary, AReplacedLibraryFileIsLoadedOnceNoRequestHoldsTheOldOne) {
  doubles::TemporaryDirectory directory;
  ScopedEnvironment path("KVR_LIBRARY_PATH", directory.Path().string());
  InstallLibrary(directory.Path(), KVR_HUX_WITHOUT_REQUEST_DIR);
  HuxLibrary running;
  running.Clear();
  ASSERT_TRUE(running.Load());
  EXPECT_EQ(running.Entry(11), nullptr);

  InstallLibrary(directory.Path(), KVR_HUX_FULL_DIR);
  // While a request holds the old library, the next one gets it too, as the loader gives it.
  HuxLibrary during;
  during.Clear();
  ASSERT_TRUE(during.Load());
  EXPECT_EQ(during.Entry(11), nullptr);
  during.Release();
  running.Release();

  HuxLibrary next;
  next.Clear();
  ASSERT_TRUE(next.Load());
  EXPECT_NE(next.Entry(11), nullptr);
  const TargetAddress target{};
  char read[2] = {};
  EXPECT_EQ(next.SyncReadWriteReqEx2(7, &target, 0xF304, 1, 2, read, 0, "", nullptr), 0);
  next.Release();

  // Also a library left loaded between requests is replaced for the next one.
  InstallLibrary(directory.Path(), KVR_HUX_WITHOUT_REQUEST_DIR);
  HuxLibrary after;
  after.Clear();
  ASSERT_TRUE(after.Load());
  EXPECT_EQ(after.Entry(11), nullptr);
  after.Release();

  std::filesystem::remove(directory.Path() / KVR_HUX_LIBRARY_FILE);
  HuxLibrary removed;
  removed.Clear();
  EXPECT_FALSE(removed.Load());
}

// Requests on many threads load and release the library while its file is replaced: each one
// gets a library with its table looked up whole (TSan sees any request that meets an unload),
// and once none holds the old library the next request gets the new file.
TEST(HuxLibrary, RequestsOnManyThreadsAcrossAReplacementEachGetAWholeLibrary) {
  doubles::TemporaryDirectory directory;
  ScopedEnvironment path("KVR_LIBRARY_PATH", directory.Path().string());
  InstallLibrary(directory.Path(), KVR_HUX_WITHOUT_REQUEST_DIR);
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::atomic<int> broken{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 6; ++i) {
    requests.emplace_back([&] {
      while (!stop.load()) {
        HuxLibrary library;
        library.Clear();
        // Between the installer's two renames there is no file to load.
        const bool whole = !library.Load() || library.Entry(2) != nullptr;
        broken += whole ? 0 : 1;
        ++loads;
        library.Release();
      }
    });
  }
  const auto loadsPassed = [&](int count) {
    for (const int start = loads.load(); loads.load() < start + count;) {
      std::this_thread::yield();
    }
  };
  loadsPassed(200);
  InstallLibrary(directory.Path(), KVR_HUX_FULL_DIR);
  loadsPassed(200);
  stop = true;
  for (std::thread& request : requests) {
    request.join();
  }
  EXPECT_EQ(broken.load(), 0);
  HuxLibrary next;
  next.Clear();
  ASSERT_TRUE(next.Load());
  EXPECT_NE(next.Entry(11), nullptr);
  next.Release();
}

TEST(HuxLibrary, ReleaseOfAnEmptyTableCallsNothing) {
  doubles::RecordingSystemServices system;
  HuxLibrary library;
  library.Clear();
  library.Release();
  ExpectEmpty(library);
  EXPECT_TRUE(system.Calls().empty());
}

} // namespace
} // namespace kvr
