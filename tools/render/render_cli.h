// peldo-render: the command line of the render tool, its verbs and the options they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pacing.h"
#include "hosts/headless_host.h"

namespace peldo {

// The words after the verb.
using Arguments = std::vector<std::string>;

// The tool's exit codes besides the intro's own (0, or 255 after a fatal error) and 128 + a
// signal's number: bad input, found before anything is written; an output that could not be
// written while the run went on.
inline constexpr int UsageExitCode = 2;
inline constexpr int WriteFailureExitCode = 1;

// What a headless run is told by the command line: pacing, the input script, and where its
// standard input and output are.
struct RunOptions {
  Pacing pacing;
  std::vector<std::pair<std::uint64_t, KeyPress>> keysBeforeAbortTest;
  std::vector<std::pair<std::uint64_t, KeyPress>> keysDuringSleep;
  std::optional<std::string> stdinFile;
  std::optional<std::string> stdoutFile;
  bool noDisplay = false;
  // Existing files may be replaced (the capture's, the --stdout file, an earlier frames run).
  bool force = false;
};

// A verb's command line, parsed: the run options, the file or directory, and the capture
// options as text (each verb reads the ones it has, strictly, before anything is written).
struct CommandLine {
  RunOptions run;
  std::optional<std::string> target;  // FILE or DIR
  std::optional<std::string> at, from, to, kind, size, fps, format, quality;
};

// Thrown for a command line that cannot be taken; the message is one line, and the verb's
// --help is named after it.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Parses the words after `verb` (one of the verbs) with the verb's own options: each option at
// most once (--key and --sleep-key as often as wanted), each value read strictly. Gives no value
// when --help (or -h) is among them; throws UsageError otherwise for anything it cannot take.
std::optional<CommandLine> parseCommandLine(const std::string& verb, const Arguments& args);

// The --help text of a verb, or of the whole tool for an empty name.
std::string helpText(const std::string& verb);
// The options each verb takes, as its --help names them (for the tests).
std::vector<std::string> verbOptions(const std::string& verb);

// Reads WIDTHxHEIGHT, each side a whole number from `least` to `most` in plain digits. Throws
// UsageError naming the option and the range.
std::pair<int, int> parseSize(const std::string& text, int least, int most);

// Sets up a headless host as the options say: the script, the display, and standard input read
// from the --stdin file as a stream, a byte at a time as the intro asks for it. Throws CaptureError
// naming the file when it cannot be read (a directory, a loop of links); a read that fails during
// the run throws CaptureError there too.
void applyRunOptions(const RunOptions& options, HeadlessHost& host);

// The tool's command line: the verb, then its words; gives the exit code.
int renderMain(int argc, char** argv);

}  // namespace peldo
