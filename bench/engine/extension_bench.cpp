// Requests per second of the built extension's HttpExtensionProc against the library
// doubles, and the cost of the per-request load and release of the remote-access library.
#include "base/base64.h"
#include "interfaces/isapi.h"
#include "platform/hux_library.h"
#include "tests/doubles/kvr_api_double.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/answer_texts.h"
#include "tests/support/fixture_ecb.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace kvr {
namespace {

std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// The process as a server runs it: the remote library beside nothing that pins it, the
// setting in a registry file, the extension loaded once.
class BenchEnvironment {
public:
  BenchEnvironment()
      : registry_("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]\n"
                  "\"HuxCommunicationEnabled\"=dword:00000000\n"),
        library_(dlopen(KVR_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) {
      throw std::runtime_error(dlerror());
    }
    proc_ = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(dlsym(library_, "HttpExtensionProc"));
    doubles::KvrDoubleReset();
    doubles::KvrDoubleSetLogging(false);
  }
  PFN_HTTPEXTENSIONPROC Proc() const { return proc_; }

private:
  doubles::ScopedEnvironment libraryPath_{"KVR_LIBRARY_PATH", KVR_HUX_FULL_DIR};
  doubles::TemporaryRegistry registry_;
  void* library_;
  PFN_HTTPEXTENSIONPROC proc_ = nullptr;
};

BenchEnvironment& Environment() {
  static BenchEnvironment environment;
  return environment;
}

// n subcommands of 4 bytes each.
std::string SumCommandBody(uint32_t indexGroup, uint32_t n) {
  std::string writeBuffer;
  for (uint32_t i = 0; i < n; ++i) {
    writeBuffer += Le32(indexGroup) + Le32(i) + Le32(4);
  }
  if (indexGroup == 0xF081) {
    writeBuffer += std::string(4 * n, 'd');
  }
  return test::ReadWriteBody(Base64Encode(writeBuffer), "0.0.0.0.0.0", indexGroup,
                             static_cast<int32_t>(n), static_cast<int32_t>(12 * n));
}

void RunRequests(benchmark::State& state, uint32_t indexGroup) {
  const PFN_HTTPEXTENSIONPROC proc = Environment().Proc();
  const std::string body = SumCommandBody(indexGroup, static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    test::FixtureEcb ecb;
    ecb.SetBody(body);
    benchmark::DoNotOptimize(proc(&ecb.ecb));
    if (ecb.Body().find("<m:ReadWriteResponse") == std::string::npos) {
      state.SkipWithError("the request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void LocalSumRead(benchmark::State& state) {
  RunRequests(state, 0xF080);
}

// The same requests when the remote-access library is not there to load: the difference to
// LocalSumRead is what the per-request load and release cost.
void LocalSumReadWithoutRemoteLibrary(benchmark::State& state) {
  Environment();
  doubles::TemporaryDirectory empty;
  doubles::ScopedEnvironment libraryPath("KVR_LIBRARY_PATH", empty.Path().string());
  RunRequests(state, 0xF080);
}
void LocalSumWrite(benchmark::State& state) {
  RunRequests(state, 0xF081);
}

// What every request spends on its own reference to the remote-access library.
void RemoteLibraryLoadAndRelease(benchmark::State& state) {
  Environment();
  for (auto _ : state) {
    HuxLibrary library;
    library.Clear();
    benchmark::DoNotOptimize(library.Load());
    library.Release();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(LocalSumRead)->Arg(10)->Arg(300);
BENCHMARK(LocalSumWrite)->Arg(300);
BENCHMARK(LocalSumReadWithoutRemoteLibrary)->Arg(10)->Arg(300);
BENCHMARK(RemoteLibraryLoadAndRelease);

} // namespace
} // namespace kvr
