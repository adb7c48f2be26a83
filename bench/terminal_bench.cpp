// Benchmarks of the terminal host's pictures: one picture drawn in symbols, sixels and kitty
// images, and the whole plasma at the default presentation cap in terminals of 120 x 40, 160 x 50
// and 320 x 100 cells, beside chafa's symbols that the host drew with before.
#include <benchmark/benchmark.h>
#include <chafa.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "hosts/terminal_encoder.h"
#include "hosts/terminal_settings.h"
#include "platform/clock.h"
#include "platform/picture.h"
#include "platform/present_convert.h"

extern char** environ;

namespace {

using namespace peldo;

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
      IntroPictures& out;
      bool haveCard = false;
      explicit Collector(IntroPictures& into) : out(into) {}
      void onPresented(const Picture& picture, SceneLoop loop) override {
        if (!haveCard && loop == SceneLoop::titleCard) {
          for (int i = 0; i < 64000 && !haveCard; ++i) haveCard = picture.pixels[i] != 0;
          if (haveCard) out.titleCard.store(picture);
        }
        if (loop == SceneLoop::plasma) out.plasma.emplace_back().store(picture);
      }
    } collector(p);
    HeadlessHost host;
    runIntro(host, Pacing{}, &collector);
    return p;
  }();
  return pictures;
}

// The CPU time of the whole process, chafa's threads included, in seconds.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Chafa's symbols as the host drew them before: half blocks and quadrants, no dithering, work
// factor 1, on up to four threads; each picture one presentation, as the host wrote it.
class ChafaSymbols {
 public:
  explicit ChafaSymbols(const TerminalSize& size)
      : area_(pictureArea(size, TerminalGraphics::symbols)) {
    chafa_set_n_threads(4);
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, area_.columns, area_.rows);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD |
                                              CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID));
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_canvas_config_set_work_factor(config, 1.0f);
    canvas_ = chafa_canvas_new(config);
    chafa_symbol_map_unref(symbols);
    chafa_canvas_config_unref(config);
  }
  ~ChafaSymbols() { chafa_canvas_unref(canvas_); }
  ChafaSymbols(const ChafaSymbols&) = delete;
  ChafaSymbols& operator=(const ChafaSymbols&) = delete;

  void encodePresentation(const Picture& picture, bool, std::string& out) {
    convertPicture(picture, words_.data());
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(words_.data()), ScreenWidth,
                                 ScreenHeight, ScreenWidth * 4);
    GString* printed = chafa_canvas_print(canvas_, nullptr);
    out.append("\x1b[?2026h");
    std::string_view text(printed->str, printed->len);
    for (int row = 0; !text.empty(); ++row) {
      const std::size_t end = text.find('\n');
      out += "\x1b[" + std::to_string(area_.row + row + 1) + ";" +
             std::to_string(area_.column + 1) + "H";
      out.append(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    out.append("\x1b[?2026l");
    g_string_free(printed, TRUE);
  }

 private:
  PictureArea area_;
  ChafaCanvas* canvas_ = nullptr;
  std::vector<std::uint32_t> words_ = std::vector<std::uint32_t>(VisibleBytes);
};

// The terminal of the benchmark's arguments: 0 for 120 x 40, 1 for 160 x 50, 2 for 320 x 100.
TerminalSize benchSize(std::int64_t which) {
  const TerminalSize sizes[] = {{120, 40, 0, 0}, {160, 50, 0, 0}, {320, 100, 0, 0}};
  return sizes[which];
}

// A picture drawn anew in a terminal of the argument's size, as one presentation (each time the
// whole picture: a fresh encoder writes every cell).
template <class Encoder>
void encodeOne(benchmark::State& state, const StoredPicture& stored, Encoder&& makeEncoder) {
  const Picture picture = stored.view();
  std::string out;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto encoder = makeEncoder();
    out.clear();
    encoder->encodePresentation(picture, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["process_cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpuBefore) * 1000,
                                                        benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = static_cast<double>(out.size());
}

auto symbolsIn(const TerminalSize& size) {
  return
      [size] { return std::make_unique<PictureEncoder>(TerminalGraphics::symbols, size, environ); };
}

void BM_EncodeTitleCard(benchmark::State& state) {
  encodeOne(state, introPictures().titleCard, symbolsIn(benchSize(state.range(0))));
}
BENCHMARK(BM_EncodeTitleCard)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePlasmaFrame(benchmark::State& state) {
  const auto& plasma = introPictures().plasma;
  encodeOne(state, plasma[plasma.size() / 2], symbolsIn(benchSize(state.range(0))));
}
BENCHMARK(BM_EncodePlasmaFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChafaPlasmaFrame(benchmark::State& state) {
  const auto& plasma = introPictures().plasma;
  const TerminalSize size = benchSize(state.range(0));
  encodeOne(state, plasma[plasma.size() / 2],
            [size] { return std::make_unique<ChafaSymbols>(size); });
}
BENCHMARK(BM_ChafaPlasmaFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Images of the plasma frame at the size a 1280 x 960 pixel terminal area shows them (sixels in
// a 160 x 50 terminal of 8 x 20 cells; kitty through its input, compressed).
void BM_EncodeImage(benchmark::State& state) {
  const auto& plasma = introPictures().plasma;
  const auto graphics = static_cast<TerminalGraphics>(state.range(0));
  const TerminalSize size{160, 50, 1280, 1000};
  encodeOne(state, plasma[plasma.size() / 2],
            [&] { return std::make_unique<PictureEncoder>(graphics, size, environ); });
  const PictureLayout layout = pictureLayout(size, graphics);
  state.SetLabel(std::string(terminalGraphicsName(graphics)) + " " + std::to_string(layout.width) +
                 "x" + std::to_string(layout.height));
}
BENCHMARK(BM_EncodeImage)
    ->Arg(static_cast<int>(TerminalGraphics::sixels))
    ->Arg(static_cast<int>(TerminalGraphics::kitty))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole plasma as the host would present it: the pictures the cap admits, each encoded as
// one presentation by the same encoder (so the symbols write only the cells that changed).
// process_cpu_share is the share of one core that drawing the plasma costs at the cap;
// pictures_per_second_max how many pictures a second the encoder could make at most; bytes per
// second are over the plasma's content time.
template <class Encoder>
void plasmaAtDefaultCap(benchmark::State& state, Encoder& encoder) {
  const auto& plasma = introPictures().plasma;
  const double seconds = clockSeconds(plasma.back().time - plasma.front().time + RefreshUnits);
  std::string out;
  std::size_t bytes = 0;
  int shown = 0;
  const double cpuBefore = processCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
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
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  state.counters["process_cpu_share"] = (processCpuSeconds() - cpuBefore) / seconds;
  state.counters["pictures"] = shown;
  state.counters["pictures_per_second_max"] = shown / wall;
  state.counters["bytes_per_picture"] = static_cast<double>(bytes) / shown;
  state.counters["bytes_per_second"] = static_cast<double>(bytes) / seconds;
}

void BM_PlasmaAtDefaultCap(benchmark::State& state) {
  PictureEncoder encoder(TerminalGraphics::symbols, benchSize(state.range(0)), environ);
  plasmaAtDefaultCap(state, encoder);
}
BENCHMARK(BM_PlasmaAtDefaultCap)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ChafaPlasmaAtDefaultCap(benchmark::State& state) {
  ChafaSymbols encoder(benchSize(state.range(0)));
  plasmaAtDefaultCap(state, encoder);
}
BENCHMARK(BM_ChafaPlasmaAtDefaultCap)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
