// The sharp scalers at the usual window and video sizes: the cost of one picture, 32- and 8-bit.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/picture.h"
#include "platform/sharp_scaling_fast.h"

namespace {

// The seed is fixed, so both benchmarks here scale the same noise on every run. The order of the
// draws counts too: another loop put ahead of one of these changes the values it gets.
struct RandomPicture {
  RandomPicture() {
    std::mt19937 random(3);
    for (auto& p : stored.pixels) p = static_cast<std::uint8_t>(random());
    for (auto& entry : stored.palette) {
      // The remainder keeps each palette component within 0 to 63.
      for (auto& c : entry) c = static_cast<std::uint8_t>(random() % 64);
    }
    for (auto& c : colours) c = static_cast<std::uint32_t>(random());
  }
  peldo::StoredPicture stored;
  // This initialiser runs before the constructor's body, so the loop there finds 256 entries to
  // fill, one for each value a pixel byte can hold.
  std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(256);
};

void scalePicture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const RandomPicture picture;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
  peldo::SharpScaler32 scaler;
  // Sizing comes before the timed loop, so the figures cover scale alone.
  scaler.resize(width, height);
  for (auto _ : state) {
    scaler.scale(picture.stored.pixels.data(), picture.colours.data(), out.data(), width);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Items are output pixels: one pass at 1280 x 960 counts 1,228,800.
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(scalePicture)
    ->Args({200, 150})
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Args({1440, 1080})
    ->Args({2880, 2160});

void scalePictureRgb(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const RandomPicture picture;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                3);
  peldo::SharpScaler scaler(width, height);
  for (auto _ : state) {
    // With three bytes a pixel the last argument is 3840 at width 1280, where the 32-bit scaler
    // gets 1280.
    scaler.scale(picture.stored.view(), out.data(), width * 3);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(scalePictureRgb)->Args({1280, 960})->Args({1600, 1200});

}  // namespace
