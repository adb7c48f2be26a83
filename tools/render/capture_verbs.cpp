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
#include "render/library_messages.h"
#include "render/png_writer.h"
#include "render/progress.h"
#include "render/render_cli.h"
#include "render/trace_writer.h"
#include "render/verbs.h"
#include "render/video_writer.h"
#include "render/when.h"

namespace peldo {

namespace fs = std::filesystem;

namespace {

// ---- Watching a run ----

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
  // What the intro wrote to standard output, for the RunOutput once the capture is done.
  std::string output;

  // Runs the intro; gives true when it ran to its end, false when the owner stopped it. After a
  // fatal error, puts the intro's report where its standard output goes, alone, and throws
  // IntroFailed.
  bool run(const RunOptions& options, RunOutput& runOutput) {
    HeadlessHost host;
    applyRunOptions(options, host);
    if (runOutput.redirected()) host.redirectStdout();
    stopped_ = false;
    const int exitCode = runIntro(host, options.pacing, this);
    output = std::move(host.stdoutBytes);
    if (exitCode != 0 && !stopped_) {
      OutputCommit report;
      runOutput.stage(output, report);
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
    throwIfInterrupted();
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

// A range of content time, [start, end), resolved against the run by a first run that writes
// nothing. It also finds every error of the range before anything is put in place.
struct Range {
  ClockTime start = 0;
  ClockTime end = 0;
  std::vector<ClockTime> pictureTimes;  // every presentation in the range
};

// The one rule for --to in every verb that takes a range: a time is where the range ends (the
// picture shown at that moment is not in it); a pass is in it, up to and including the first
// showing of the picture it draws.
Range surveyRange(const CommandLine& line, const std::optional<When>& from,
                  const std::optional<When>& to, RunOutput& runOutput) {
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
  run.run(line.run, runOutput);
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

std::optional<When> whenOption(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parseWhen(*text);
}

std::string extensionOf(const fs::path& file) {
  return file.extension().empty() ? "no extension" : "'" + file.extension().string() + "'";
}

// Whether a target is a file whose name says what it holds (not a device, FIFO or "-").
bool isFile(const OutputTarget& target) {
  return target.kind == OutputTarget::Kind::newFile ||
         target.kind == OutputTarget::Kind::existingFile;
}

}  // namespace

// ---- screenshot ----

int screenshotBody(const CommandLine& line) {
  if (!line.at) throw UsageError("--at WHEN is needed");
  ScreenshotKind kind = ScreenshotKind::raw;
  if (line.kind && *line.kind == "scaled") {
    kind = ScreenshotKind::scaled;
  } else if (line.kind && *line.kind != "raw") {
    throw UsageError("--kind takes raw or scaled, not '" + *line.kind + "'");
  }
  int width = ScaledWidth, height = ScaledHeight;
  if (line.size) {
    if (kind != ScreenshotKind::scaled) throw UsageError("--size needs --kind scaled");
    std::tie(width, height) = parseSize(*line.size, 1, 8192);
  }
  const When at = parseWhen(*line.at);
  const OutputTarget target = resolveOutput(*line.target, line.run.force);
  if (isFile(target) && lowerCaseExtension(target.name) != ".png") {
    throw CaptureError("unsupported extension: " + extensionOf(target.name) +
                       " (screenshots are .png)");
  }
  RunOutput runOutput(line.run, &target);
  StagedFile out(target);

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
  const bool ranToEnd = run.run(line.run, runOutput);
  if (at.time && ranToEnd) timeWithinRun(at, run.endTime);
  if (!taken) {
    throw CaptureError(at.time ? "the run shows no picture by " + at.text + " s"
                               : at.text + ": " + run.missing(at.pass));
  }
  try {
    writePng(out.stream(), snapshot.view(), kind, width, height);
  } catch (const WriteFailure&) {
    throw;
  } catch (const CaptureError& error) {
    throw WriteFailure("cannot write " + target.name + ": " + error.what());
  }
  OutputCommit commit;
  commit.add(out);
  runOutput.stage(run.output, commit);
  commit.commit();
  return 0;
}

// ---- frames ----

int framesBody(const CommandLine& line) {
  const std::optional<When> from = whenOption(line.from), to = whenOption(line.to);
  StagedDirectory output(*line.target, line.run.force);
  if (line.run.stdoutFile) {
    const OutputTarget stdoutTarget = resolveOutput(*line.run.stdoutFile, line.run.force);
    std::error_code ignored;
    if (isFile(stdoutTarget) &&
        fs::weakly_canonical(directoryOf(stdoutTarget.path), ignored) == output.path()) {
      throw UsageError("--stdout " + *line.run.stdoutFile + " is inside " + *line.target +
                       ", which frames writes");
    }
  }
  RunOutput runOutput(line.run);
  const Range range = surveyRange(line, from, to, runOutput);
  if (range.pictureTimes.empty()) throw CaptureError(NoPictureInRange);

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
    char entry[128];
    std::snprintf(entry, sizeof entry, "%s %.6f %lld %s\n", name, clockSeconds(picture.time),
                  static_cast<long long>(picture.time / RefreshUnits),
                  pictureHashes(picture).c_str());
    list += entry;
    progress.advance();
  };
  run.run(line.run, runOutput);
  output.write("frames.txt", [&](std::FILE* out) { std::fputs(list.c_str(), out); });
  OutputCommit commit;
  commit.add(output);
  runOutput.stage(run.output, commit);
  commit.commit();
  progress.finish();
  return 0;
}

// ---- video ----

int videoBody(const CommandLine& line) {
  const std::optional<When> from = whenOption(line.from), to = whenOption(line.to);
  std::optional<VideoFormat> format;
  if (line.format) {
    if (*line.format == "mp4") format = VideoFormat::mp4;
    if (*line.format == "mkv") format = VideoFormat::mkv;
    if (*line.format == "gif") format = VideoFormat::gif;
    if (!format) throw UsageError("--format takes mp4, mkv or gif, not '" + *line.format + "'");
    const std::optional<VideoFormat> named = videoFormatOf(*line.target);
    if (named && *named != *format) {
      throw UsageError("--format " + *line.format + " is not what " + *line.target +
                       "'s extension says");
    }
  }
  VideoSettings settings;
  if (line.size) {
    std::tie(settings.width, settings.height) = parseSize(*line.size, 16, MaxVideoSide);
  }
  if (line.fps) {
    const std::optional<FrameRate> rate = parseFrameRate(*line.fps);
    if (!rate) {
      throw UsageError(
          "--fps takes a rate from 1 to 1000, as a number (60, 70.086) or a "
          "fraction (30000/1001), not '" +
          *line.fps + "'");
    }
    settings.rate = *rate;
    settings.constantRate = true;
  }
  if (line.quality) {
    const std::optional<VideoQuality> quality = videoQualityOf(*line.quality);
    if (!quality) {
      throw UsageError("--quality takes standard, high or lossless, not '" + *line.quality + "'");
    }
    settings.quality = *quality;
  }
  const OutputTarget target = resolveOutput(*line.target, line.run.force);
  if (!format) {
    format = videoFormatOf(target.name);
    if (!format) {
      throw CaptureError("unsupported extension: " + extensionOf(target.name) +
                         " (videos are .mp4, .mkv or .gif, or give --format mp4, mkv or gif)");
    }
  }
  settings.format = *format;
  if (line.quality && *format != VideoFormat::mp4) {
    throw UsageError("--quality is for MP4 videos");
  }
  if (*format == VideoFormat::gif && !line.fps) settings.rate = FrameRate{50, 1};
  const std::string sizeProblem = checkVideoSize(settings);
  if (!sizeProblem.empty()) {
    throw UsageError(
        "--size " +
        line.size.value_or(std::to_string(settings.width) + "x" + std::to_string(settings.height)) +
        ": " + sizeProblem);
  }
  if (*format == VideoFormat::gif && settings.rate.num > 50 * settings.rate.den) {
    std::fprintf(stderr,
                 "peldo-render video: warning: at more than 50 frames a second a GIF has delays "
                 "under 2/100 s, which browsers slow down to 1/10 s\n");
  }
  RunOutput runOutput(line.run, &target);
  StagedFile out(target, StagedFile::Access::byName);
  const Range range = surveyRange(line, from, to, runOutput);
  const std::uint64_t frameCount = outputFrameCount(range.start, range.end, settings.rate);

  // What the encoder says when it fails is said of the file it writes, with the last line its
  // libraries wrote themselves (kept off the terminal meanwhile).
  LibraryMessages libraryMessages;
  const auto writing = [&](auto&& step) {
    try {
      step();
    } catch (const CaptureError& error) {
      std::string message = error.what();
      if (dynamic_cast<const WriteFailure*>(&error) == nullptr) {
        message = "cannot write " + target.name + ": " + message;
      }
      const std::string library = libraryMessages.lastLine();
      throw WriteFailure(library.empty() ? message : message + " (" + library + ")");
    }
  };
  std::optional<VideoWriter> writer;
  writing([&] { writer.emplace(out.temporaryPath(), settings); });
  ProgressBar progress("video", frameCount, libraryMessages.stream(),
                       libraryMessages.streamIsTerminal(), libraryMessages.streamColumns());
  StoredPicture current;
  bool haveCurrent = false;
  bool currentWritten = false;
  std::uint64_t next = 0;
  // Every output frame before `until` shows the current picture.
  auto emitUntil = [&](ClockTime until) {
    while (next < frameCount && outputFrameTime(range.start, settings.rate, next) < until) {
      if (currentWritten) {
        writing([&] { writer->repeatPicture(); });
      } else {
        writing([&] { writer->writePicture(current.view()); });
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
  run.run(line.run, runOutput);
  if (haveCurrent) emitUntil(Forever);
  if (next != frameCount) throw CaptureError(NoPictureInRange);
  writing([&] { writer->finish(); });
  OutputCommit commit;
  commit.add(out);
  runOutput.stage(run.output, commit);
  commit.commit();
  progress.finish();
  return 0;
}

}  // namespace peldo
