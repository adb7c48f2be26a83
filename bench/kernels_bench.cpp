// The hot loops beside their plain forms, with writing 64,000 bytes as the physical reference.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/effect_scenes.h"
#include "app/intro.h"
#include "app/run_observer.h"
#include "effects/floor.h"
#include "effects/floor_fast.h"
#include "effects/plasma.h"
#include "effects/plasma_fast.h"
#include "effects/tables.h"
#include "hosts/headless_host.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/host.h"
#include "platform/numbers.h"
#include "platform/present_convert.h"
#include "platform/simd_level.h"
#include "render/trace_hash.h"

namespace peldo {
namespace {

// The state the effects find in a whole run: the rain's 180,000 draws, then the tables.
HeadlessHost& tablesOfARun() {
  static HeadlessHost host;
  static const bool ready = [] {
    setHost(&host);
    resetRunState(true, true, Pacing{});
    setFloatingPointEnvironment();
    for (int i = 0; i < 180000; ++i) nextRandom();
    buildTables(5);
    setGraphicsMode();
    return true;
  }();
  (void)ready;
  return host;
}

alignas(64) std::uint8_t frame[VideoWindowBytes];

// Each iteration draws the next frame of the scene, with the phases the run gives it.
std::int16_t plasmaPhase(std::int64_t n) { return static_cast<std::int16_t>(1 + n % 801); }
std::int16_t floorPhase(std::int64_t n) {
  const int f = 1 + static_cast<int>(n % 501);
  return static_cast<std::int16_t>(f < 400 ? f : 399 + 4 * (f - 399));
}

void BM_PlasmaPlain(benchmark::State& state) {
  tablesOfARun();
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int16_t phase = plasmaPhase(n++);
    drawPlasmaPixels(frame, phase, phase);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * VisibleBytes);
}
BENCHMARK(BM_PlasmaPlain);

void plasmaAt(benchmark::State& state, SimdLevel level) {
  tablesOfARun();
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int16_t phase = plasmaPhase(n++);
    drawPlasmaPixelsAt(level, frame, phase, phase);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * VisibleBytes);
  state.SetLabel(std::string(simdLevelName(level)));
}

// The form the run uses on this machine.
void BM_PlasmaFast(benchmark::State& state) { plasmaAt(state, simdLevel()); }
BENCHMARK(BM_PlasmaFast);

void BM_FloorPlain(benchmark::State& state) {
  tablesOfARun();
  std::int64_t n = 0;
  for (auto _ : state) {
    drawFloorPixels(frame, floorPhase(n++));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * VisibleBytes);
}
BENCHMARK(BM_FloorPlain);

void floorAt(benchmark::State& state, SimdLevel level) {
  tablesOfARun();
  std::int64_t n = 0;
  for (auto _ : state) {
    drawFloorPixelsAt(level, frame, floorPhase(n++));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * VisibleBytes);
  state.SetLabel(std::string(simdLevelName(level)));
}

void BM_FloorFast(benchmark::State& state) { floorAt(state, simdLevel()); }
BENCHMARK(BM_FloorFast);

void BM_Memset64000(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    std::memset(frame, ++value, VisibleBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * VisibleBytes);
}
BENCHMARK(BM_Memset64000);

// One picture's two hashes, as the trace takes them at every abort test (hashPicture).
void hashesAt(benchmark::State& state, SimdLevel level) {
  tablesOfARun();
  drawPlasmaPixels(frame, 400, 400);
  fade = 1.0f;
  setPlasmaPalette();
  for (auto _ : state) {
    const std::uint64_t pixels = traceHashAt(level, frame, VisibleBytes);
    const std::uint64_t palette = traceHashAt(level, PaletteDac.entries, 768);
    benchmark::DoNotOptimize(pixels);
    benchmark::DoNotOptimize(palette);
  }
  state.SetBytesProcessed(state.iterations() * (VisibleBytes + 768));
  state.SetLabel(std::string(simdLevelName(level)));
}

void BM_TraceHash(benchmark::State& state) { hashesAt(state, simdLevel()); }
BENCHMARK(BM_TraceHash);

void convertAt(benchmark::State& state, SimdLevel level) {
  tablesOfARun();
  drawPlasmaPixels(frame, 400, 400);
  fade = 1.0f;
  setPlasmaPalette();
  std::vector<std::uint32_t> pixels(VisibleBytes);
  const Picture picture{frame, PaletteDac.entries, 0};
  for (auto _ : state) {
    convertPictureAt(level, picture, pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * VisibleBytes * 4);
  state.SetLabel(std::string(simdLevelName(level)));
}

void BM_PresentConvert(benchmark::State& state) { convertAt(state, simdLevel()); }
BENCHMARK(BM_PresentConvert);

// Every level this machine runs, for the comparison of the forms with each other.
void registerLevels() {
  for (const SimdLevel level : AllSimdLevels) {
    if (!simdLevelAvailable(level)) continue;
    const std::string name(simdLevelName(level));
    benchmark::RegisterBenchmark(("BM_PlasmaAtLevel/" + name).c_str(), plasmaAt, level);
    benchmark::RegisterBenchmark(("BM_FloorAtLevel/" + name).c_str(), floorAt, level);
    benchmark::RegisterBenchmark(("BM_PresentConvertAtLevel/" + name).c_str(), convertAt, level);
    benchmark::RegisterBenchmark(("BM_TraceHashAtLevel/" + name).c_str(), hashesAt, level);
  }
}
const bool levelsRegistered = (registerLevels(), true);

void BM_SetPlasmaPalette(benchmark::State& state) {
  tablesOfARun();
  for (auto _ : state) {
    fade = 0.5f;
    setPlasmaPalette();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetPlasmaPalette);

void BM_SetFloorPalette(benchmark::State& state) {
  tablesOfARun();
  for (auto _ : state) {
    fade = 0.17f;
    setFloorPalette();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetFloorPalette);

// The rain's delay: a store a step, which an optimiser may not leave out.
volatile std::int16_t rainDelay;

// One character of the rain as the console draws it (a scroll every 40 once the window is
// full), without and with the counting loop that follows it.
void printCharacters(benchmark::State& state, bool withDelay) {
  tablesOfARun();
  clearScreen();
  setForeground(10);
  std::uint8_t code = 36;
  for (auto _ : state) {
    const char c = static_cast<char>(code);
    code = static_cast<std::uint8_t>(code == 135 ? 36 : code + 1);
    printText(std::string_view(&c, 1));
    if (withDelay) {
      for (std::int16_t step = 0; step <= 1000; ++step) rainDelay = step;
    }
  }
}
void BM_RainCharacter(benchmark::State& state) { printCharacters(state, true); }
BENCHMARK(BM_RainCharacter);
void BM_PrintCharacter(benchmark::State& state) { printCharacters(state, false); }
BENCHMARK(BM_PrintCharacter);

// A line end on row 24: rows 1 to 24 move up by one row of cells.
void BM_Scroll(benchmark::State& state) {
  tablesOfARun();
  for (auto _ : state) {
    moveCursor(24, 1);
    printLine("");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Scroll);

void BM_ClearScreen(benchmark::State& state) {
  tablesOfARun();
  for (auto _ : state) {
    clearScreen();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClearScreen);

// Hashes the picture and the palette at every abort test, as the trace does.
struct HashingObserver final : RunObserver {
  std::uint64_t hashes = 0;
  void onAbortTest(const AbortTest& test) override {
    hashes ^= traceHash(test.screen.pixels, VisibleBytes);
    hashes ^= traceHash(test.screen.palette, 768);
  }
};

// The whole intro at PELDO_SPEED=max on the headless host; with argument 1 the picture and the
// palette are hashed at every abort test, as the trace does.
void BM_HeadlessRun(benchmark::State& state) {
  const bool hashing = state.range(0) != 0;
  HashingObserver hashingObserver;
  for (auto _ : state) {
    HeadlessHost host;
    const int exitCode = runIntro(host, Pacing{true, 1.0}, hashing ? &hashingObserver : nullptr);
    if (exitCode != 0) state.SkipWithError("the run did not end normally");
  }
  benchmark::DoNotOptimize(hashingObserver.hashes);
  // The benchmark process's peak resident memory so far, an upper bound for the run: the run
  // allocates nothing per frame, so this is the program, its static state and the benchmarks
  // before it. (`/usr/bin/time -v peldo-render run --speed max` gives the run's own.)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
}
BENCHMARK(BM_HeadlessRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace peldo
