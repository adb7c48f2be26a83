// The window's picture scaler at the usual window sizes: the cost of one presented picture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "hosts/window_scaler.h"

namespace {

// The noise, the buffers and the resize are made before the timed loop, so only scale is measured,
// and the fixed seed gives it the same input at every size.
void scalePicture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  std::mt19937 random(3);
  std::vector<std::uint8_t> pixels(64000);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
  std::vector<std::uint32_t> colours(256);
  for (auto& c : colours) c = random();
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  peldo::SharpScaler32 scaler;
  scaler.resize(width, height);
  for (auto _ : state) {
    scaler.scale(pixels.data(), colours.data(), out.data(), width);
    // Nothing reads out, so these two calls keep the compiler from dropping the writes to it.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Items are output pixels, 307,200 a pass at 640 x 480.
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(scalePicture)
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Args({1440, 1080})
    ->Args({2880, 2160});

}  // namespace
