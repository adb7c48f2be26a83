// Benchmarks of the terminal host's pictures: the conversion of one picture by libchafa, and the
// bytes a second that the plasma costs at the default presentation cap in a 120 x 40 terminal.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "hosts/terminal_encoder.h"
#include "hosts/terminal_settings.h"
#include "platform/clock.h"
#include "platform/picture.h"

extern char** environ;

namespace {

using namespace peldo;

StoredPicture store(const Picture& p) {
  StoredPicture s;
  s.store(p);
  return s;
}

// Every picture the headless run presents during the plasma, and the title card as it stands
// during the card's first sleep.
struct IntroPictures {
  StoredPicture titleCard;
  std::vector<StoredPicture> plasma;
};

const IntroPictures& introPictures() {
  static const IntroPictures pictures = [] {
    IntroPictures p;
    struct Collector final : RunObserver {
      IntroPictures& p;
      bool haveCard = false;
      explicit Collector(IntroPictures& pictures) : p(pictures) {}
      void onPresented(const Picture& picture, SceneLoop loop) override {
        if (!haveCard && loop == SceneLoop::titleCard) {
          for (int i = 0; i < 64000 && !haveCard; ++i) haveCard = picture.pixels[i] != 0;
          if (haveCard) p.titleCard = store(picture);
        }
        if (loop == SceneLoop::plasma) p.plasma.push_back(store(picture));
      }
    } collector(p);
    HeadlessHost host;
    runIntro(host, Pacing{}, &collector);
    return p;
  }();
  return pictures;
}

const TerminalSize Terminal120x40{120, 40, 0, 0};

// The CPU time of the whole process, chafa's threads included, in seconds.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void encodeOne(benchmark::State& state, const StoredPicture& stored) {
  PictureEncoder encoder(TerminalGraphics::symbols, Terminal120x40, environ);
  const Picture picture = stored.view();
  std::string out;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    out.clear();
    encoder.encodePresentation(picture, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["process_cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpuBefore) * 1000,
                                                        benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_EncodeTitleCard(benchmark::State& state) { encodeOne(state, introPictures().titleCard); }
BENCHMARK(BM_EncodeTitleCard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePlasmaFrame(benchmark::State& state) {
  const auto& plasma = introPictures().plasma;
  encodeOne(state, plasma[plasma.size() / 2]);
}
BENCHMARK(BM_EncodePlasmaFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole plasma as the host would present it: the pictures the cap admits, each encoded as
// one presentation. bytes_per_second is over the plasma's content time.
void BM_PlasmaAtDefaultCap(benchmark::State& state) {
  const auto& plasma = introPictures().plasma;
  const double seconds = clockSeconds(plasma.back().time - plasma.front().time + RefreshUnits);
  PictureEncoder encoder(TerminalGraphics::symbols, Terminal120x40, environ);
  std::string out;
  std::size_t bytes = 0;
  int shown = 0;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    PresentationCap cap(DefaultTerminalFps);
    bytes = 0;
    shown = 0;
    for (const StoredPicture& stored : plasma) {
      if (!cap.admit(clockSeconds(stored.time))) continue;
      out.clear();
      encoder.encodePresentation(stored.view(), false, out);
      bytes += out.size();
      ++shown;
    }
  }
  // The share of one core that drawing the plasma in the terminal costs.
  state.counters["process_cpu_share"] = (processCpuSeconds() - cpuBefore) / seconds;
  state.counters["pictures"] = shown;
  state.counters["plasma_seconds"] = seconds;
  state.counters["pictures_per_second"] = shown / seconds;
  state.counters["bytes_per_picture"] = static_cast<double>(bytes) / shown;
  state.counters["bytes_per_second"] = static_cast<double>(bytes) / seconds;
}
BENCHMARK(BM_PlasmaAtDefaultCap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
