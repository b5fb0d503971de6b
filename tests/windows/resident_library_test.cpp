// The remote-access library stays resident once loaded, as the Linux build's does, so that a
// port opened during one request is still open after the extension released the library.
#include "interfaces/hux_api.h"
#include "tests/support/test_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

namespace kvr {
namespace {

TEST(RemoteAccessLibrary, KeepsItsPortsAcrossReleases) {
  auto library = std::make_unique<test::DynamicLibrary>(KVR_REMOTE_ACCESS_LIBRARY);
  const auto open = reinterpret_cast<PFN_HuxPortOpenEx>(library->Symbol("HuxPortOpenEx"));
  ASSERT_NE(open, nullptr);
  const int32_t port = open();
  ASSERT_NE(port, 0);
  library.reset();
  EXPECT_NE(GetModuleHandleW(L"RnHuxDllCe.dll"), nullptr);

  library = std::make_unique<test::DynamicLibrary>(KVR_REMOTE_ACCESS_LIBRARY);
  const auto close = reinterpret_cast<PFN_HuxPortCloseEx>(library->Symbol("HuxPortCloseEx"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close(port), 0);
  EXPECT_NE(close(port), 0);
}

} // namespace
} // namespace kvr
