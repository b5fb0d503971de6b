// What the local device costs: a parameter read, a live status read, a durable write of one
// parameter and a sum write of 300 changed parameters (one commit each), beside what the disk
// itself takes for one append and fdatasync of the same size.
#include "devices/kvrapi/device_profile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

kvr::ObjectAddress Parameter(int i) {
  return {static_cast<uint16_t>(0x2000 + i / 256), static_cast<uint8_t>(i % 256), 0};
}

class ProfileFiles {
public:
  ProfileFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-XXXXXX").string();
    directory_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string{};
    settings_.tablePath = directory_ + "/table.txt";
    settings_.storePath = directory_ + "/values.store";
    std::ofstream table(settings_.tablePath);
    for (int i = 1; i <= 300; ++i) {
      table << "p" << i << " " << std::hex << 0x2000 + i / 256 << ":" << i % 256 << std::dec
            << " u32 4 rw " << i << "\n";
    }
  }
  ~ProfileFiles() { std::filesystem::remove_all(directory_); }
  const std::string& Directory() const { return directory_; }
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
  ReadObject(state, Parameter(0x32));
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
        profile->Write(Parameter(0x32), sizeof value, reinterpret_cast<uint8_t*>(&value)));
  }
}

void BM_SumWrite300(benchmark::State& state) {
  ProfileFiles files;
  auto profile = kvr::DeviceProfile::Load(files.Settings()).profile;
  uint32_t value = 0;
  for (auto _ : state) {
    ++value;
    kvr::WriteBatch batch;
    const auto values = profile->Values();
    for (int i = 1; i <= 300; ++i) {
      profile->Accept(*values, Parameter(i), sizeof value, reinterpret_cast<uint8_t*>(&value),
                      batch);
    }
    benchmark::DoNotOptimize(profile->Commit(batch));
  }
}

// The disk alone: the lines of 300 values appended to a file and flushed.
void BM_AppendAndFdatasync(benchmark::State& state) {
  ProfileFiles files;
  const std::string path = files.Directory() + "/raw.log";
  const std::string lines(300 * 20, 'x');
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, lines.data(), lines.size()));
    benchmark::DoNotOptimize(fdatasync(fd));
  }
  close(fd);
}

BENCHMARK(BM_ReadParameter);
BENCHMARK(BM_ReadAvailableMemory);
BENCHMARK(BM_DurableWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumWrite300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendAndFdatasync)->Unit(benchmark::kMicrosecond);

} // namespace
