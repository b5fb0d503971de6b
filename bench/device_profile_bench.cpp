// What one object access of the local device costs: a parameter read, a live status read
// and a durable parameter write (store rewritten, flushed and renamed).
#include "devices/kvrapi/device_profile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

class ProfileFiles {
public:
  ProfileFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-XXXXXX").string();
    directory_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string{};
    settings_.tablePath = directory_ + "/table.txt";
    settings_.storePath = directory_ + "/values.store";
    std::ofstream table(settings_.tablePath);
    for (int i = 1; i <= 100; ++i) {
      table << "p" << i << " 2000:" << std::hex << i << std::dec << " u32 4 rw " << i << "\n";
    }
  }
  ~ProfileFiles() { std::filesystem::remove_all(directory_); }
  const kvr::DeviceSettings& Settings() const { return settings_; }

private:
  std::string directory_;
  kvr::DeviceSettings settings_;
};

void ReadObject(benchmark::State& state, kvr::ObjectAddress address) {
  ProfileFiles files;
  auto profile = kvr::DeviceProfile::Load(files.Settings()).profile;
  uint8_t buffer[64];
  uint32_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(profile->Read(address, sizeof buffer, buffer, &count));
  }
}

void BM_ReadParameter(benchmark::State& state) {
  ReadObject(state, {0x2000, 0x32, 0});
}
void BM_ReadAvailableMemory(benchmark::State& state) {
  ReadObject(state, {0x1001, 7, 0});
}

void BM_DurableWrite(benchmark::State& state) {
  ProfileFiles files;
  auto profile = kvr::DeviceProfile::Load(files.Settings()).profile;
  uint32_t value = 0;
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(
        profile->Write({0x2000, 0x32, 0}, sizeof value, reinterpret_cast<uint8_t*>(&value)));
  }
}

BENCHMARK(BM_ReadParameter);
BENCHMARK(BM_ReadAvailableMemory);
BENCHMARK(BM_DurableWrite)->Unit(benchmark::kMicrosecond);

} // namespace
