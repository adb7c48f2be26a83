// peldo-render: the command line of the render tool, its verbs and the options they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/pacing.h"
#include "hosts/headless_host.h"

namespace peldo {

using Arguments = std::vector<std::string>;

// A verb's exit codes: the intro's own (0, or 255 after a fatal error), or UsageExitCode.
inline constexpr int UsageExitCode = 2;

// What a headless run is told by the command line: pacing and the input script.
struct RunOptions {
  Pacing pacing;
  std::vector<std::pair<std::uint64_t, KeyPress>> keysBeforeAbortTest;
  std::vector<std::pair<std::uint64_t, KeyPress>> keysDuringSleep;
  std::optional<std::string> stdinFile;
  std::optional<std::string> stdoutFile;
  bool noDisplay = false;
};

// Takes the option at args[i] (and its value) when it is one of the run options, advancing i.
// Gives false when args[i] is no run option; sets `error` when it is one but is malformed.
bool parseRunOption(const Arguments& args, std::size_t& i, RunOptions& options, std::string& error);
// The --help lines of the run options.
extern const char* const RunOptionsHelp;

// Sets up a headless host as the options say. Gives false and sets `error` when a file named by
// the options cannot be read.
bool applyRunOptions(const RunOptions& options, HeadlessHost& host, std::string& error);
// Writes what the intro wrote to standard output where the options say: the --stdout file, else
// the tool's own standard output.
bool finishRunOutput(const RunOptions& options, const HeadlessHost& host, std::string& error);

// The trace's hashes of a picture: XXH3-64 (seed 0) of the 64,000 visible bytes and of the 768
// palette components.
struct PictureHashes {
  std::uint64_t pixels;
  std::uint64_t palette;
};
PictureHashes hashPicture(const Picture& picture);
// The same as 16 lowercase hex digits each, with a blank between.
std::string pictureHashes(const Picture& picture);

// Prints a one-line error and the hint to --help on standard error; gives UsageExitCode.
int usageError(const std::string& verb, const std::string& message);

// The verbs.
int traceVerb(const Arguments& args);
int runVerb(const Arguments& args);

// The capture verbs (capture_verbs.cpp) and their --help text.
int screenshotVerb(const Arguments& args);
int framesVerb(const Arguments& args);
int videoVerb(const Arguments& args);
extern const char* const ScreenshotHelp;
extern const char* const FramesHelp;
extern const char* const VideoHelp;

int renderMain(int argc, char** argv);

}  // namespace peldo
