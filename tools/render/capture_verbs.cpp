// The capture verbs: screenshot, frames and video, all taken from the one exact headless run.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/intro.h"
#include "app/run_observer.h"
#include "platform/picture.h"
#include "platform/program.h"
#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/png_writer.h"
#include "render/progress.h"
#include "render/render_cli.h"
#include "render/video_writer.h"
#include "render/when.h"

namespace peldo {

namespace fs = std::filesystem;

#define PELDO_WHEN_HELP                                                                           \
  "      WHEN is a time in seconds of the run (12.5), or a scene loop and pass: title[:PASS]\n"   \
  "      (5 passes), rain[:PASS[:CHARACTER]] (3 passes of 30,000 characters), line[:PASS]\n"      \
  "      (the rotating line, 271), plasma[:FRAME] (801), floor[:FRAME] (501), greetings[:PASS]\n" \
  "      (7); a number left out is 1. A scene and pass stands for the picture right after that\n" \
  "      pass has drawn; in a range, for the first time that picture is shown.\n"

#define PELDO_SHORT_WHEN_HELP                                                                      \
  "      WHEN: seconds, or title|line|plasma|floor|greetings[:PASS] or rain[:PASS[:CHARACTER]],\n" \
  "      as for screenshot.\n"

const char* const ScreenshotHelp =
    "screenshot FILE.png --at WHEN [--kind raw|scaled [--size WxH]] [RUN OPTIONS]\n"
    "      Writes one picture of the run. raw (the default): 320 x 200, 8-bit indexed with the\n"
    "      256-entry palette, 6-bit components scaled as (v * 255 + 31) / 63, and a pHYs chunk\n"
    "      for the pixel's 1:1.2 shape. scaled: 1600 x 1200 RGB, each pixel 5 x 6, the 4:3 shape;\n"
    "      --size (each side 1 to 8192) scales it sharp as video does, and a size of another\n"
    "      shape than 4:3 shows the picture as large as fits, centred, transparent around.\n"
    "      At a time, the picture the display shows then; at a pass, the picture that pass has\n"
    "      drawn (the floor's last frame cannot be taken: the screen is cleared before any\n"
    "      picture is shown after it).\n" PELDO_WHEN_HELP;

const char* const FramesHelp =
    "frames DIR [--from WHEN] [--to WHEN] [RUN OPTIONS]\n"
    "      Writes every picture the display is given (at most one per refresh, 70.086 a\n"
    "      second; none during the sleeps, which change nothing), from --from up to but not\n"
    "      including --to (a pass: up to and including its picture), as raw PNGs\n"
    "      DIR/frame_000001.png and so on, and DIR/frames.txt with one line per file: its name,\n"
    "      its content time in seconds, its refresh number, and the XXH3-64 hashes of its\n"
    "      pixels and palette as peldo-render trace prints them. DIR is made when missing (its\n"
    "      parent must exist); a DIR that exists must be empty, so that no frames of another\n"
    "      run are left among these.\n" PELDO_SHORT_WHEN_HELP;

const char* const VideoHelp =
    "video FILE [--from WHEN] [--to WHEN] [--size WxH] [--fps RATE] [RUN OPTIONS]\n"
    "      Encodes the run (or a range, as for frames) at a constant frame rate, each frame\n"
    "      showing the newest picture at its time. By the extension: .mp4 is H.264 in yuv420p\n"
    "      (plays everywhere); .mkv is lossless FFV1 in RGB (for archives); .gif has each\n"
    "      picture's own palette, exact and without dithering, but it is large: use it for\n"
    "      short ranges. --size (default 1280x960, the 4:3 shape) keeps the pixels sharp: each\n"
    "      output pixel is the average of the area it covers (GIF: the pixel under its centre).\n"
    "      --fps (default 70.086, the display's rate; 50 for GIF, whose delays count in 1/100 s\n"
    "      and which browsers slow down below 2/100 s) takes a number or a fraction such as\n"
    "      30000/1001.\n" PELDO_SHORT_WHEN_HELP;

namespace {

// ---- Watching a run ----

// The end of a run that stopped with a fatal error: the verb exits with the intro's own code.
struct IntroFailed {
  int exitCode;
};

// What the intro wrote to standard output, put where the run options say once the capture has
// been committed: into the --stdout file (written beside it first, so that it appears with the
// capture or not at all), or onto the tool's own standard output.
class RunOutput {
 public:
  RunOutput(const RunOptions& options, const std::string& bytes) {
    if (!options.stdoutFile) {
      bytes_ = bytes;
      return;
    }
    file_.emplace(*options.stdoutFile);
    std::fwrite(bytes.data(), 1, bytes.size(), file_->stream());
  }
  void commit() {
    if (file_) {
      file_->commit();
      return;
    }
    std::fwrite(bytes_.data(), 1, bytes_.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::optional<AtomicFile> file_;
  std::string bytes_;
};

// One headless run as the command line sets it up, telling its owner when each pass has drawn
// and each picture is presented. `shown` is false for a pass after which the screen changed before
// anything could see it.
class CaptureRun final : public RunObserver {
 public:
  std::function<void(const ScenePass& pass, bool shown, const Picture& screen)> onPass;
  std::function<void(const Picture& picture)> onPicture;

  // The passes seen per loop: the highest pass (for the rain, the highest pass and, per pass,
  // the highest character).
  int highestPass[8] = {};
  int rainCharacters[4] = {};
  ClockTime endTime = 0;
  // What the intro wrote to standard output, for a RunOutput once the capture is done.
  std::string output;

  // Runs the intro; gives true when it ran to its end, false when the owner stopped it. After a
  // fatal error, puts the intro's report out at once and throws IntroFailed.
  bool run(const RunOptions& options) {
    HeadlessHost host;
    // The host only keeps what goes to the --stdout file: the capture writes the file itself.
    RunOptions hostOptions = options;
    hostOptions.stdoutFile.reset();
    std::string error;
    if (!applyRunOptions(hostOptions, host, error)) throw CaptureError(error);
    if (options.stdoutFile) host.redirectStdout();
    stopped_ = false;
    const int exitCode = runIntro(host, options.pacing, this);
    output = std::move(host.stdoutBytes);
    if (exitCode != 0 && !stopped_) {
      RunOutput report(options, output);
      report.commit();
      throw IntroFailed{exitCode};
    }
    return !stopped_;
  }

  // Ends the run from inside a report, through the same unwinding as the program's end.
  [[noreturn]] void stop() {
    stopped_ = true;
    throw ProgramExit{0};
  }

  // A message for a pass that the run never reached.
  std::string missing(const ScenePass& id) const {
    const int loop = static_cast<int>(id.loop);
    const std::string name(sceneLoopName(id.loop));
    if (id.loop == SceneLoop::characterRain) {
      if (id.rainPass > highestPass[loop]) {
        return "rain has " + std::to_string(highestPass[loop]) + " passes in this run";
      }
      return "rain pass " + std::to_string(id.rainPass) + " has " +
             std::to_string(rainCharacters[id.rainPass]) + " characters in this run";
    }
    return name + " has " + std::to_string(highestPass[loop]) + " passes in this run";
  }

  void onPassDrawn(const ScenePass& pass, bool shown, const Picture& screen) override {
    const int loop = static_cast<int>(pass.loop);
    if (pass.loop == SceneLoop::characterRain) {
      highestPass[loop] = std::max(highestPass[loop], pass.rainPass);
      if (pass.rainPass >= 1 && pass.rainPass <= 3) {
        rainCharacters[pass.rainPass] = std::max(rainCharacters[pass.rainPass], pass.pass);
      }
    } else {
      highestPass[loop] = std::max(highestPass[loop], pass.pass);
    }
    if (onPass) onPass(pass, shown, screen);
  }

  void onPresented(const Picture& picture, SceneLoop) override {
    if (const int signalNumber = pendingInterrupt()) throw Interrupted{signalNumber};
    if (onPicture) onPicture(picture);
  }

  void onRunEnded(int, const Picture& screen) override { endTime = screen.time; }

 private:
  bool stopped_ = false;
};

std::string formatSeconds(ClockTime t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", clockSeconds(t));
  return text;
}

// The one rule for every WHEN that is a time: it lies within the run, its end included (a
// screenshot there is the last picture shown; a range can end there but not begin).
ClockTime timeWithinRun(const When& when, ClockTime end) {
  if (*when.time > end) {
    throw CaptureError(when.text + " s is past the end (the run lasts " + formatSeconds(end) + ")");
  }
  return *when.time;
}

const char* const NoPictureInRange = "the run shows no picture in that range";

// ---- The shared command line ----

struct CaptureOptions {
  RunOptions run;
  std::vector<std::string> positional;
  std::optional<std::string> at, from, to, kind, size, fps;
};

CaptureOptions parseCaptureOptions(const Arguments& args, const std::vector<std::string>& allowed) {
  CaptureOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::find(allowed.begin(), allowed.end(), arg) != allowed.end()) {
      if (i + 1 >= args.size()) throw CaptureError(arg + " needs a value");
      const std::string& value = args[++i];
      std::optional<std::string>* slot = arg == "--at"     ? &options.at
                                         : arg == "--from" ? &options.from
                                         : arg == "--to"   ? &options.to
                                         : arg == "--kind" ? &options.kind
                                         : arg == "--size" ? &options.size
                                                           : &options.fps;
      *slot = value;
      continue;
    }
    std::string error;
    if (parseRunOption(args, i, options.run, error)) {
      if (!error.empty()) throw CaptureError(error);
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') throw CaptureError("unknown option '" + arg + "'");
    options.positional.push_back(arg);
  }
  if (options.positional.size() != 1) {
    throw CaptureError(options.positional.empty() ? "which file?" : "one file at a time");
  }
  if (options.run.stdoutFile) checkWritableTarget(*options.run.stdoutFile);
  return options;
}

// A range of content time, [start, end), resolved against the run by a first run that writes
// nothing. It also finds every error of the range before any file exists.
struct Range {
  ClockTime start = 0;
  ClockTime end = 0;
  std::vector<ClockTime> pictureTimes;  // every presentation in the range
};

Range surveyRange(const CaptureOptions& options) {
  std::optional<When> from, to;
  if (options.from) from = parseWhen(*options.from);
  if (options.to) to = parseWhen(*options.to);
  CaptureRun run;
  std::optional<ClockTime> fromShown, toShown;
  bool awaitFrom = false, awaitTo = false;
  std::vector<ClockTime> times;
  run.onPass = [&](const ScenePass& pass, bool, const Picture&) {
    if (from && !from->time && pass == from->pass) awaitFrom = true;
    if (to && !to->time && pass == to->pass) awaitTo = true;
  };
  run.onPicture = [&](const Picture& picture) {
    times.push_back(picture.time);
    if (awaitFrom && !fromShown) fromShown = picture.time;
    if (awaitTo && !toShown) toShown = picture.time;
  };
  run.run(options.run);
  Range range;
  range.end = run.endTime;
  auto resolve = [&](const When& when, bool reached, std::optional<ClockTime> shown) {
    if (when.time) return timeWithinRun(when, run.endTime);
    if (!reached) throw CaptureError(when.text + ": " + run.missing(when.pass));
    return shown.value_or(run.endTime);
  };
  if (from) range.start = resolve(*from, awaitFrom, fromShown);
  if (to) range.end = std::min(run.endTime, resolve(*to, awaitTo, toShown) + (to->time ? 0 : 1));
  // A run that shows nothing at all, or nothing from --from on.
  if (range.start >= run.endTime) throw CaptureError(NoPictureInRange);
  if (range.end <= range.start) throw CaptureError("the range ends before it begins");
  for (const ClockTime t : times) {
    if (t >= range.start && t < range.end) range.pictureTimes.push_back(t);
  }
  return range;
}

int fail(const char* verb, std::string message) {
  // One line, whatever a library put into its message.
  std::replace_if(
      message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::fprintf(stderr, "peldo-render %s: %s\n", verb, message.c_str());
  return UsageExitCode;
}

int interrupted(const char* verb, int signalNumber) {
  std::fprintf(stderr, "peldo-render %s: interrupted; nothing written\n", verb);
  return 128 + signalNumber;
}

template <typename Body>
int runVerbBody(const char* verb, Body body) {
  InterruptGuard guard;
  try {
    return body();
  } catch (const CaptureError& error) {
    return fail(verb, error.what());
  } catch (const Interrupted& signal) {
    return interrupted(verb, signal.signalNumber);
  } catch (const IntroFailed& failed) {
    // The intro's report has gone to its standard output, as from trace.
    std::fprintf(stderr, "peldo-render %s: the intro ended with a fatal error; nothing captured\n",
                 verb);
    return failed.exitCode;
  } catch (const std::exception& error) {
    return fail(verb, error.what());
  }
}

std::string extensionOf(const fs::path& file) {
  return file.extension().empty() ? "no extension" : "'" + file.extension().string() + "'";
}

// WIDTHxHEIGHT, each side from 1 up.
std::pair<int, int> parseSize(const std::string& text) {
  int width = 0, height = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x') {
    throw CaptureError("--size takes WIDTHxHEIGHT, not '" + text + "'");
  }
  return {width, height};
}

// ---- screenshot ----

int screenshot(const Arguments& args) {
  const CaptureOptions options = parseCaptureOptions(args, {"--at", "--kind", "--size"});
  const fs::path file = options.positional[0];
  if (lowerCaseExtension(file) != ".png") {
    throw CaptureError("unsupported extension: " + extensionOf(file) + " (screenshots are .png)");
  }
  if (!options.at) throw CaptureError("--at WHEN is needed");
  ScreenshotKind kind = ScreenshotKind::raw;
  if (options.kind && *options.kind == "scaled") {
    kind = ScreenshotKind::scaled;
  } else if (options.kind && *options.kind != "raw") {
    throw CaptureError("--kind takes raw or scaled, not '" + *options.kind + "'");
  }
  int width = ScaledWidth, height = ScaledHeight;
  if (options.size) {
    if (kind != ScreenshotKind::scaled) throw CaptureError("--size needs --kind scaled");
    std::tie(width, height) = parseSize(*options.size);
    constexpr int MaxSide = 8192;
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) {
      throw CaptureError("--size " + *options.size + ": each side must be from 1 to " +
                         std::to_string(MaxSide));
    }
  }
  const When at = parseWhen(*options.at);
  checkWritableTarget(file);

  CaptureRun run;
  StoredPicture snapshot;
  bool taken = false;
  if (at.time) {
    // The display shows the newest picture presented at or before the time.
    run.onPicture = [&](const Picture& picture) {
      if (picture.time > *at.time) run.stop();
      snapshot.store(picture);
      taken = true;
    };
  } else {
    run.onPass = [&](const ScenePass& pass, bool shown, const Picture& screen) {
      if (!(pass == at.pass)) return;
      if (!shown) {
        throw CaptureError(at.text + " is never shown: the screen changes before anything can " +
                           "show it");
      }
      snapshot.store(screen);
      taken = true;
      run.stop();
    };
  }
  const bool ranToEnd = run.run(options.run);
  if (at.time && ranToEnd) timeWithinRun(at, run.endTime);
  if (!taken) {
    throw CaptureError(at.time ? "the run shows no picture by " + at.text + " s"
                               : at.text + ": " + run.missing(at.pass));
  }
  AtomicFile out(file);
  writePng(out.stream(), snapshot.view(), kind, width, height);
  RunOutput output(options.run, run.output);
  out.commit();
  output.commit();
  return 0;
}

// ---- frames ----

// The files a frames run has made, removed again unless the run completes.
class FramesOutput {
 public:
  explicit FramesOutput(fs::path dir) : dir_(std::move(dir)) {}
  ~FramesOutput() {
    if (complete_) return;
    std::error_code ignored;
    for (const fs::path& file : written_) fs::remove(file, ignored);
    if (created_) fs::remove(dir_, ignored);
  }
  void prepare() {
    std::error_code error;
    if (fs::is_directory(dir_, error)) return;
    if (!fs::create_directory(dir_, error) || error) {
      throw CaptureError("cannot make directory " + dir_.string() + ": " + error.message());
    }
    created_ = true;
  }
  void write(const std::string& name, const std::function<void(std::FILE*)>& body) {
    AtomicFile file(dir_ / name);
    body(file.stream());
    file.commit();
    written_.push_back(dir_ / name);
  }
  void complete() { complete_ = true; }

 private:
  fs::path dir_;
  std::vector<fs::path> written_;
  bool created_ = false;
  bool complete_ = false;
};

// DIR without the separators it may end in: "out/" is the directory out.
fs::path directoryArgument(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

int frames(const Arguments& args) {
  const CaptureOptions options = parseCaptureOptions(args, {"--from", "--to"});
  const fs::path dir = directoryArgument(options.positional[0]);
  std::error_code error;
  if (fs::exists(dir, error)) {
    if (!fs::is_directory(dir, error)) throw CaptureError(dir.string() + " is not a directory");
    const bool empty = fs::is_empty(dir, error);
    if (error) throw CaptureError("cannot read directory " + dir.string() + ": " + error.message());
    if (!empty) {
      throw CaptureError(dir.string() + " is not empty (frames writes into a new or empty one)");
    }
    checkWritableTarget(dir / "frames.txt");
  } else {
    checkWritableTarget(dir);
  }
  const Range range = surveyRange(options);
  if (range.pictureTimes.empty()) throw CaptureError(NoPictureInRange);

  FramesOutput output(dir);
  output.prepare();
  ProgressBar progress("frames", range.pictureTimes.size());
  std::string list = "# file seconds refresh pixels palette\n";
  std::uint64_t number = 0;
  CaptureRun run;
  run.onPicture = [&](const Picture& picture) {
    if (picture.time >= range.end) run.stop();
    if (picture.time < range.start) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(++number));
    output.write(name, [&](std::FILE* out) { writePng(out, picture, ScreenshotKind::raw); });
    char line[128];
    std::snprintf(line, sizeof line, "%s %.6f %lld %s\n", name, clockSeconds(picture.time),
                  static_cast<long long>(picture.time / RefreshUnits),
                  pictureHashes(picture).c_str());
    list += line;
    progress.advance();
  };
  run.run(options.run);
  RunOutput runOutput(options.run, run.output);
  output.write("frames.txt", [&](std::FILE* out) { std::fputs(list.c_str(), out); });
  output.complete();
  runOutput.commit();
  progress.finish();
  return 0;
}

// ---- video ----

int video(const Arguments& args) {
  const CaptureOptions options = parseCaptureOptions(args, {"--from", "--to", "--size", "--fps"});
  const fs::path file = options.positional[0];
  const std::optional<VideoFormat> format = videoFormatOf(file);
  if (!format) {
    throw CaptureError("unsupported extension: " + extensionOf(file) +
                       " (videos are .mp4, .mkv or .gif)");
  }
  VideoSettings settings;
  settings.format = *format;
  if (*format == VideoFormat::gif) settings.rate = FrameRate{50, 1};
  if (options.size) std::tie(settings.width, settings.height) = parseSize(*options.size);
  const std::string sizeProblem = checkVideoSize(*format, settings.width, settings.height);
  if (!sizeProblem.empty()) {
    throw CaptureError("--size " + options.size.value_or("") + ": " + sizeProblem);
  }
  if (options.fps) {
    const std::optional<FrameRate> rate = parseFrameRate(*options.fps);
    if (!rate) throw CaptureError("--fps takes a rate from 1 to 1000, not '" + *options.fps + "'");
    settings.rate = *rate;
  }
  checkWritableTarget(file);
  const Range range = surveyRange(options);
  const std::uint64_t frameCount = outputFrameCount(range.start, range.end, settings.rate);

  AtomicFile out(file, AtomicFile::Access::byName);
  VideoWriter writer(out.temporaryPath(), settings);
  ProgressBar progress("video", frameCount);
  StoredPicture current;
  bool haveCurrent = false;
  bool currentWritten = false;
  std::uint64_t next = 0;
  // Every output frame before `until` shows the current picture.
  auto emitUntil = [&](ClockTime until) {
    while (next < frameCount && outputFrameTime(range.start, settings.rate, next) < until) {
      if (currentWritten) {
        writer.repeatPicture();
      } else {
        writer.writePicture(current.view());
        currentWritten = true;
      }
      ++next;
      progress.advance();
    }
  };
  CaptureRun run;
  run.onPicture = [&](const Picture& picture) {
    if (haveCurrent) emitUntil(picture.time);
    if (picture.time >= range.end) run.stop();
    current.store(picture);
    haveCurrent = true;
    currentWritten = false;
  };
  run.run(options.run);
  if (haveCurrent) emitUntil(Forever);
  if (next != frameCount) throw CaptureError(NoPictureInRange);
  writer.finish();
  RunOutput output(options.run, run.output);
  out.commit();
  output.commit();
  progress.finish();
  return 0;
}

}  // namespace

int screenshotVerb(const Arguments& args) {
  return runVerbBody("screenshot", [&] { return screenshot(args); });
}
int framesVerb(const Arguments& args) {
  return runVerbBody("frames", [&] { return frames(args); });
}
int videoVerb(const Arguments& args) {
  return runVerbBody("video", [&] { return video(args); });
}

}  // namespace peldo
