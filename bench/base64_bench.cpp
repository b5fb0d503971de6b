#include "base/base64.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace kvr {
namespace {

constexpr size_t BufferLength = 5 << 20;

ByteString RandomBytes() {
  std::mt19937 random(3);
  ByteString bytes(BufferLength, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

// The yardstick: copying the same buffer once.
void BM_Memcpy(benchmark::State& state) {
  const ByteString source = RandomBytes();
  ByteString target(source.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// Both operations take their input by value, as the pipeline moves it in; making that copy
// is not part of the measurement.
void BM_Base64Encode(benchmark::State& state) {
  const ByteString source = RandomBytes();
  for (auto _ : state) {
    state.PauseTiming();
    ByteString input = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Base64Encode(std::move(input)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64Encode(RandomBytes());
  for (auto _ : state) {
    state.PauseTiming();
    std::string input = text;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Base64Decode(std::move(input)));
  }
  // Counted as the bytes it yields, like the encoder and the copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BufferLength));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kvr
