// What the local device costs: a parameter read, a live status read, a durable write of one
// parameter, and sum writes of 300 changed parameters from 1, 8 and 64 threads at once with the
// flushes each one needed; beside them what the disk itself takes for one append and fdatasync
// of a 300-value record, and for the same bytes written over a file's own zeros.
#include "devices/kvrapi/device_files.h"
#include "devices/kvrapi/device_profile.h"
#include "devices/kvrapi/parameter_store.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SumSize = 300;

kvr::ObjectAddress Parameter(int i) {
  return {static_cast<uint16_t>(0x2000 + i / 256), static_cast<uint8_t>(i % 256), 0};
}

// The bytes one commit of 300 changed u32 values writes.
size_t SumRecordBytes() {
  return kvr::RecordHeaderSize + SumSize * kvr::RecordEntrySize(4);
}

class ProfileFiles {
public:
  ProfileFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-XXXXXX").string();
    directory_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string{};
    settings_.tablePath = directory_ + "/table.txt";
    settings_.storePath = directory_ + "/values.store";
    std::ofstream table(settings_.tablePath);
    for (int i = 1; i <= SumSize; ++i) {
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

// Counts the store's flushes on their way to the system's own file calls; or, for the cost of
// the commit alone, writes nothing at all.
class CountingFiles {
public:
  explicit CountingFiles(bool reachDisk) : reachDisk_(reachDisk) {
    inner_ = &kvr::ReplaceDeviceFiles(table_);
  }
  ~CountingFiles() { kvr::ReplaceDeviceFiles(*inner_); }
  uint64_t Flushes() const { return flushes_.load(); }

private:
  static CountingFiles& Self(void* context) { return *static_cast<CountingFiles*>(context); }
  static kvr::FileHandle Open(void* context, const std::string& path) {
    return Self(context).inner_->OpenInPlace(path);
  }
  static bool Write(void* context, kvr::FileHandle file, uint64_t offset, std::string_view bytes) {
    CountingFiles& self = Self(context);
    ++self.flushes_;
    return !self.reachDisk_ || self.inner_->WriteDurably(file, offset, bytes);
  }
  static void Close(void* context, kvr::FileHandle file) { Self(context).inner_->CloseFile(file); }
  static bool Replace(void* context, const std::string& path, std::string_view bytes) {
    return Self(context).inner_->ReplaceDurably(path, bytes);
  }
  static kvr::FileStamp Stamp(void* context, const std::string& path) {
    return Self(context).inner_->TakeStamp(path);
  }
  static bool Watch(void* context, const std::string& path) {
    return Self(context).inner_->WatchFile(path);
  }
  static uint64_t Changes(void* context) { return Self(context).inner_->ChangeCount(); }

  bool reachDisk_;
  std::atomic<uint64_t> flushes_{0};
  const kvr::DeviceFiles table_{this, Open, Write, Close, Replace, Stamp, Watch, Changes};
  const kvr::DeviceFiles* inner_ = nullptr;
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

// One sum write as an open and close make it: 300 accepted writes and their commit.
kvr::ResultCode SumWrite(kvr::DeviceProfile& profile, uint32_t value) {
  kvr::WriteBatch batch{profile.Values(), {}};
  for (int i = 1; i <= SumSize; ++i) {
    profile.Accept(*batch.base, Parameter(i), sizeof value, reinterpret_cast<uint8_t*>(&value),
                   batch);
  }
  return profile.Commit(batch);
}

// Sum writes of 300 changed values from state.range(0) threads at once, each answered once its
// commit is durable; the flushes they took per commit beside their rate. range(1) 0 leaves the
// disk out: the commit's own work alone.
void BM_SumWrite300(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool reachDisk = state.range(1) != 0;
  constexpr int CommitsPerThread = 32;
  ProfileFiles files;
  auto profile = kvr::DeviceProfile::Load(files.Settings()).profile;
  SumWrite(*profile, 0);
  CountingFiles counting(reachDisk);
  std::atomic<uint32_t> value{1};
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < CommitsPerThread; ++i) {
          failed += SumWrite(*profile, value++) != kvr::Success;
        }
      });
    }
    for (std::thread& writer : writers) {
      writer.join();
    }
  }
  const double commits = static_cast<double>(state.iterations()) * threads * CommitsPerThread;
  state.counters["commits/s"] = benchmark::Counter(commits, benchmark::Counter::kIsRate);
  state.counters["flushes/commit"] = static_cast<double>(counting.Flushes()) / commits;
  state.counters["failed"] = failed.load();
}

// The disk alone: the bytes of one 300-value commit appended to a file and flushed, and the
// same bytes written over zeros the file already holds.
void BM_AppendAndFdatasync(benchmark::State& state) {
  ProfileFiles files;
  const std::string path = files.Directory() + "/raw.log";
  const std::string record(SumRecordBytes(), 'x');
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, record.data(), record.size()));
    benchmark::DoNotOptimize(fdatasync(fd));
  }
  close(fd);
  state.counters["flushes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteOverZerosAndFdatasync(benchmark::State& state) {
  ProfileFiles files;
  const std::string path = files.Directory() + "/raw.log";
  const std::string record(SumRecordBytes(), 'x');
  constexpr int Slots = 64;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const std::string zeros(record.size() * Slots, '\0');
  benchmark::DoNotOptimize(write(fd, zeros.data(), zeros.size()));
  fsync(fd);
  int64_t slot = 0;
  for (auto _ : state) {
    const off_t offset = static_cast<off_t>(record.size()) * (slot++ % Slots);
    benchmark::DoNotOptimize(pwrite(fd, record.data(), record.size(), offset));
    benchmark::DoNotOptimize(fdatasync(fd));
  }
  close(fd);
  state.counters["flushes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadParameter);
BENCHMARK(BM_ReadAvailableMemory);
BENCHMARK(BM_DurableWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumWrite300)
    ->ArgNames({"threads", "disk"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({64, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendAndFdatasync)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteOverZerosAndFdatasync)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
