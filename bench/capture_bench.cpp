// peldo-render video of the whole intro at 1280 x 960: wall time and frames encoded per second,
// to H.264 MP4 and to lossless FFV1 Matroska.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/intro.h"
#include "app/run_observer.h"
#include "hosts/headless_host.h"
#include "render/render_cli.h"
#include "render/video_writer.h"

namespace {

namespace fs = std::filesystem;

// The frames of the whole default run at the content rate.
std::uint64_t wholeRunFrames() {
  struct EndTime final : peldo::RunObserver {
    peldo::ClockTime time = 0;
    void onRunEnded(int, const peldo::Picture& screen) override { time = screen.time; }
  } end;
  peldo::HeadlessHost host;
  peldo::runIntro(host, peldo::Pacing{}, &end);
  return peldo::outputFrameCount(0, end.time, peldo::ContentRate);
}

void encodeWholeIntro(benchmark::State& state, const char* extension) {
  char pattern[] = "/tmp/peldo-capture-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path file = dir / (std::string("intro") + extension);
  const std::uint64_t frames = wholeRunFrames();
  // The progress bar would draw over the benchmark's table.
  const int savedStderr = dup(STDERR_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    dup2(devNull, STDERR_FILENO);
    const int code = peldo::videoVerb({file.string(), "--size", "1280x960", "--force"});
    dup2(savedStderr, STDERR_FILENO);
    if (code != 0) {
      state.SkipWithError("peldo-render video failed");
      break;
    }
    bytes = fs::file_size(file);
  }
  close(devNull);
  close(savedStderr);
  fs::remove_all(dir);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames),
                                             benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_WholeIntroToMp4(benchmark::State& state) { encodeWholeIntro(state, ".mp4"); }
void BM_WholeIntroToLosslessMkv(benchmark::State& state) { encodeWholeIntro(state, ".mkv"); }

BENCHMARK(BM_WholeIntroToMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WholeIntroToLosslessMkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
