// peldo-render's command line on CLI11: the verbs, their options and --help, the shared run
// options, and the one place that turns every way a verb ends into its exit code.
#include "render/render_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "peldo_version.h"
#include "platform/display.h"
#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/trace_hash.h"
#include "render/verbs.h"

namespace peldo {

namespace {

// ---- The verbs and their help ----

#define PELDO_WHEN_HELP                                                                           \
  "      WHEN is a time in seconds of the run (12.5, .5 or 1e3, from 0 to 1000000), or a scene\n" \
  "      loop and pass: title[:PASS] (5 passes), rain[:PASS[:CHARACTER]] (3 passes of 30,000\n"   \
  "      characters), line[:PASS] (the rotating line, 271), plasma[:FRAME] (801),\n"              \
  "      floor[:FRAME] (501), greetings[:PASS] (7); a number left out is 1. A scene and pass\n"   \
  "      stands for the picture right after that pass has drawn; in a range, for the first\n"     \
  "      time that picture is shown.\n"

// A macro, not a constant, so that the compiler can join it to the string literals around it in
// the table of verbs. The frames and video entries share it.
#define PELDO_RANGE_HELP                                                                        \
  "      A range runs from --from up to but not including --to: a time is where it ends; a\n"   \
  "      pass is included, up to and including the picture it draws (--to plasma:3 ends with\n" \
  "      the plasma's third frame).\n"

// The full list of scenes stands once, under screenshot; the other verbs that take a WHEN refer to
// it there.
#define PELDO_SHORT_WHEN_HELP                                                                      \
  "      WHEN: seconds, or title|line|plasma|floor|greetings[:PASS] or rain[:PASS[:CHARACTER]],\n" \
  "      as for screenshot.\n"

// Kept apart from the verbs because helpText puts it once at the end, after one verb's help or
// after that of all of them.
const char* const RunOptionsHelp =
    "  --speed S         pace of the scene loops: max, or a number from 0.000001 up (2 = twice\n"
    "                    as fast)\n"
    "  --key N:KEY       press KEY just before the N-th abort test (N from 1; as often as wanted)\n"
    "  --sleep-key K:KEY press KEY during the K-th sleep (K from 1; as often as wanted)\n"
    "  --stdin FILE      standard input is FILE, not the console, read as the intro asks\n"
    "  --stdout FILE     standard output is FILE, not the console (the text scenes write there);\n"
    "                    - is the tool's own standard output\n"
    "  --no-display      the display has no 320 x 200 x 256 mode\n"
    "  --force           replace an existing file (the capture's and --stdout's; for frames, an\n"
    "                    earlier frames run in DIR)\n"
    "  KEY is one character (a), the key string's bytes (13, or 0,59 for F1), ctrl-break (0,0),\n"
    "  or shift, ctrl or alt pressed alone. A FILE that is a device, a FIFO or a terminal is\n"
    "  written through; - is standard output; a symbolic link is followed. Every option but\n"
    "  --key and --sleep-key is given at most once.\n";

// One row of the table that drives dispatch, option parsing, the help texts and the hints for
// unknown verbs. A null target marks a verb that takes no file, and parseCommandLine then refuses
// one.
struct Verb {
  const char* name;
  // Gets the parsed line and gives the process's exit code. Failures may leave it as exceptions,
  // which runVerb turns into a message and a code.
  int (*run)(const CommandLine& line);
  // The verb's own options, each taking a value (the run options come with every verb).
  std::vector<const char*> options;
  // What the file or directory it writes is called in a message: "the PNG file".
  const char* target;
  // Starts with the verb's own name, because helpText puts only "usage: peldo-render " or two
  // blanks in front of it.
  const char* help;
};

// The order here is the order of the general help and of the list that verbNames gives.
const Verb Verbs[] = {
    {"trace",
     traceBody,
     {},
     nullptr,
     "trace [RUN OPTIONS]\n"
     "      Runs the intro headless and prints one line per abort test,\n"
     "      '<frameCounter> <pixels> <palette>', the XXH3-64 hashes (seed 0) of the 64,000\n"
     "      visible bytes and of the 768 6-bit palette components, as 16 hex digits each;\n"
     "      then 'end <pixels> <palette>' when the program ends normally. Exits with the\n"
     "      intro's own exit code (0, or 255 after a fatal error).\n"},
    {"run",
     runBody,
     {},
     nullptr,
     "run [RUN OPTIONS]\n"
     "      Plays the whole run headless and prints only its wall time in seconds.\n"},
    {"screenshot",
     screenshotBody,
     {"--at", "--kind", "--size"},
     "the PNG file to write",
     "screenshot FILE.png --at WHEN [--kind raw|scaled [--size WxH]] [RUN OPTIONS]\n"
     "      Writes one picture of the run (FILE - writes it to standard output). raw (the\n"
     "      default): 320 x 200, 8-bit indexed with the 256-entry palette, 6-bit components\n"
     "      scaled as (v * 255 + 31) / 63, and a pHYs chunk for the pixel's 1:1.2 shape.\n"
     "      scaled: 1600 x 1200 RGB, each pixel 5 x 6, the 4:3 shape; --size (each side 1 to\n"
     "      8192) scales it sharp as video does, and a size of another shape than 4:3 shows\n"
     "      the picture as large as fits, centred, transparent around. At a time, the picture\n"
     "      the display shows then; at a pass, the picture that pass has drawn (the floor's\n"
     "      last frame cannot be taken: the screen is cleared before any picture is shown\n"
     "      after it).\n" PELDO_WHEN_HELP},
    {"frames",
     framesBody,
     {"--from", "--to"},
     "the directory to write",
     "frames DIR [--from WHEN] [--to WHEN] [RUN OPTIONS]\n"
     "      Writes every picture the display is given (at most one per refresh, 70.086 a\n"
     "      second; none during the sleeps, which change nothing) in the range as raw PNGs\n"
     "      DIR/frame_000001.png and so on, and DIR/frames.txt with one line per file: its\n"
     "      name, its content time in seconds, its refresh number, and the XXH3-64 hashes of\n"
     "      its pixels and palette as peldo-render trace prints them. DIR is made when missing\n"
     "      (its parent must exist), and appears only when the run is complete; a DIR that\n"
     "      exists must be empty, or with --force hold only an earlier frames run, whose files\n"
     "      the new ones replace.\n" PELDO_RANGE_HELP PELDO_SHORT_WHEN_HELP},
    {"video",
     videoBody,
     {"--from", "--to", "--size", "--fps", "--format", "--quality"},
     "the video file to write",
     "video FILE [--from WHEN] [--to WHEN] [--size WxH] [--fps RATE] [--format F]\n"
     "      [--quality Q] [RUN OPTIONS]\n"
     "      Encodes the run (or a range, as for frames), each frame showing the newest\n"
     "      picture at its time. By the extension, or --format mp4|mkv|gif (needed for a name\n"
     "      without one, such as - for standard output): .mp4 is H.264; .mkv is lossless FFV1\n"
     "      in RGB (for archives); .gif has each picture's own palette, exact and without\n"
     "      dithering, but it is large: use it for short ranges. --size (default 1280x960, the\n"
     "      4:3 shape; each side 16 to 8192, and at most what 1 GiB of memory holds) keeps the\n"
     "      pixels sharp: each output pixel is the average of the area it covers (GIF: the\n"
     "      pixel under its centre). In MP4 and MKV a picture that is held is one frame that\n"
     "      lasts as long, on the display's 70.086 frames a second; --fps RATE (a number or a\n"
     "      fraction such as 30000/1001, from 1 to 1000) gives every frame at that constant\n"
     "      rate instead. A GIF's frames follow 50 a second (--fps sets it; its delays count\n"
     "      in 1/100 s, and browsers slow delays under 2/100 s down). --quality (MP4): high\n"
     "      (the default: 4:4:4 chroma, clean text edges, for video sites and editors),\n"
     "      standard (4:2:0 chroma, which every player and browser plays) or lossless (4:4:4\n"
     "      at QP 0: large).\n"
     "" PELDO_RANGE_HELP PELDO_SHORT_WHEN_HELP},
};

// Matches the whole name, case included. The pointer given back leads into the static table, so it
// stays valid for the whole run; null means that there is no such verb.
const Verb* findVerb(const std::string& name) {
  for (const Verb& verb : Verbs) {
    if (name == verb.name) return &verb;
  }
  return nullptr;
}

// The separator goes in front of every name but the first, which gives "trace, run, screenshot,
// frames, video".
std::string verbNames() {
  std::string names;
  for (const Verb& verb : Verbs) names += (names.empty() ? "" : ", ") + std::string(verb.name);
  return names;
}

// The edit distance of two short words, for the hint to a misspelt verb.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // Only one row of the usual distance table is kept. Before the first letter of a is taken,
  // row[j] is j: the insertions that make the first j letters of b out of nothing.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The cheapest of dropping a letter of a, inserting one of b, or replacing one, which is
      // free when the two are equal. "vidoe" against "video" comes to 2, as a swap of neighbours
      // counts as two replacements.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The old row[j] is the diagonal neighbour of the next column; it had to be saved in above
      // before the line before this one overwrote it.
      diagonal = above;
    }
  }
  return row[b.size()];
}

// ---- Values ----

// A whole number in plain digits (no sign, no blanks), from `least` to `most`.
template <typename Number>
bool parseWhole(std::string_view text, Number least, Number most, Number& value) {
  // The digits are checked first because from_chars would accept a minus sign for a signed type.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // A number too large for the type is reported as an error here, not wrapped. One that fits the
  // type but not the range is still stored in value, so callers must not use value after a false
  // result.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= least &&
         value <= most;
}

// Turns "5:0,59" into 5 and the key press for "0,59". The option's name serves only the messages,
// as --key and --sleep-key share this function.
std::pair<std::uint64_t, KeyPress> parseNumberedKey(const std::string& option,
                                                    const std::string& value) {
  // The split is at the first colon, so the key may be a colon itself: "3::" gives 3 and the key
  // text ":".
  const std::size_t colon = value.find(':');
  std::uint64_t n = 0;
  if (colon == std::string::npos ||
      !parseWhole<std::uint64_t>(std::string_view(value).substr(0, colon), 1, UINT64_MAX, n)) {
    throw UsageError(option + " takes N:KEY with N a whole number from 1 up, not '" + value + "'");
  }
  const std::optional<KeyPress> key = parseKeyPress(value.substr(colon + 1));
  if (!key) {
    throw UsageError(option +
                     " takes N:KEY with KEY one character, the key string's bytes (13, "
                     "0,59), ctrl-break, shift, ctrl or alt, not '" +
                     value + "'");
  }
  return {n, *key};
}

// ---- Standard input from a file ----

// The --stdin file, read as the intro asks for bytes: as much as the file has ready, up to a
// small buffer, so that memory stays bounded whatever the file (/dev/zero, a pipe that never
// ends) and a terminal or pipe is not read ahead of the intro.
class StdinStream {
 public:
  explicit StdinStream(const std::string& name) : name_(name) {
    // Opening a FIFO waits for a writer, and a signal can cut that wait short. The open is then
    // tried again, unless an interrupt is pending.
    do {
      // O_NOCTTY keeps a terminal named here from becoming the process's controlling terminal.
      fd_ = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR && pendingInterrupt() == 0);
    if (fd_ < 0) throw CaptureError("cannot read --stdin " + name + ": " + std::strerror(errno));
    struct stat info {};
    // Opening a directory for reading succeeds and only the first read would fail, so it is
    // refused here, before the run starts to ask for bytes.
    if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      // The destructor does not run for an object whose constructor throws, so the descriptor must
      // be closed by hand.
      close(fd_);
      throw CaptureError("cannot read --stdin " + name + ": it is a directory");
    }
  }
  ~StdinStream() { close(fd_); }
  StdinStream(const StdinStream&) = delete;
  StdinStream& operator=(const StdinStream&) = delete;

  // Gives the next byte as 0 to 255, or -1 at the end. The end is remembered: once a read has
  // given nothing, the file is not read again, even if it is a terminal where more could be typed.
  int next() {
    if (position_ == filled_ && !ended_) fill();
    if (position_ == filled_) return -1;
    // Without the cast, a byte of 0xFF could come out as -1 where char is signed and be taken for
    // the end of the file.
    return static_cast<unsigned char>(buffer_[position_++]);
  }

 private:
  // Called only when the buffer is used up, since it overwrites it from the start. One successful
  // read is enough, however short: waiting for a full buffer would hold back a line already typed
  // at a terminal.
  void fill() {
    for (;;) {
      const ssize_t n = read(fd_, buffer_, sizeof buffer_);
      if (n >= 0) {
        position_ = 0;
        filled_ = static_cast<std::size_t>(n);
        // At the end filled_ is 0 as well, so next() finds the buffer empty and gives -1.
        ended_ = n == 0;
        return;
      }
      // Comes before the retry, so that a signal meant to stop the tool ends a blocked read, while
      // other interrupted reads are simply repeated.
      throwIfInterrupted();
      if (errno != EINTR) {
        throw CaptureError("cannot read --stdin " + name_ + ": " + std::strerror(errno));
      }
    }
  }

  std::string name_;
  int fd_ = -1;
  char buffer_[4096];
  // The bytes from position_ up to filled_ are read but not yet handed out; position_ never passes
  // filled_, and the two are equal when the buffer is empty.
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

// ---- Ending ----

// Prints a one-line error, whatever a library put into its message.
void printError(const std::string& verb, std::string message, bool hintHelp) {
  // Line ends become blanks so that the report stays on one line; the message is taken by value
  // because it is changed here.
  std::replace_if(
      message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::fprintf(stderr, "peldo-render%s%s: %s", verb.empty() ? "" : " ", verb.c_str(),
               message.c_str());
  if (hintHelp) {
    // With a verb the hint reads "peldo-render video --help", without one "peldo-render --help".
    std::fprintf(stderr, " (see peldo-render %s%s--help)", verb.c_str(), verb.empty() ? "" : " ");
  }
  std::fputc('\n', stderr);
}

// Parses the words after the verb, runs it and maps each kind of failure to a message and an exit
// code. Verbs can therefore throw from any depth, and their objects are destroyed on the way
// before the message is printed.
int runVerb(const Verb& verb, const Arguments& args) {
  // Declared outside the try block, so it is still alive while an exception unwinds the verb's
  // work and while the handlers run.
  const InterruptGuard guard;
  // The callback holds a reference to the verb, which is a row of the static table, so it does not
  // dangle once this function has returned.
  setLeftoverNotice([&verb](const std::string& notice) {
    std::fprintf(stderr, "peldo-render %s: %s\n", verb.name, notice.c_str());
  });
  try {
    const std::optional<CommandLine> line = parseCommandLine(verb.name, args);
    // An empty result means that help was asked for, which is no error: the text goes to standard
    // output and the code is 0.
    if (!line) {
      const std::string text = helpText(verb.name);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    return verb.run(*line);
  } catch (const UsageError& error) {
    // Among the failures caught here, only a mistake on the command line gets the pointer to
    // --help.
    printError(verb.name, error.what(), true);
    return UsageExitCode;
  } catch (const WriteFailure& error) {
    // Handlers are tried from top to bottom. The particular types must stay above std::exception,
    // or its handler would take those derived from it and their own exit codes would be lost.
    printError(verb.name, error.what(), false);
    return WriteFailureExitCode;
  } catch (const CaptureError& error) {
    printError(verb.name, error.what(), false);
    return UsageExitCode;
  } catch (const Interrupted& signal) {
    // A reader that went away is told nothing, as any program that writes to a pipe.
    if (signal.signalNumber != SIGPIPE) {
      std::fprintf(stderr, "peldo-render %s: interrupted; nothing written\n", verb.name);
    }
    // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
    return 128 + signal.signalNumber;
  } catch (const IntroFailed& failed) {
    // The intro's report has gone to its standard output, as from trace.
    std::fprintf(stderr, "peldo-render %s: the intro ended with a fatal error; nothing captured\n",
                 verb.name);
    // The intro's own code is passed on, so a script sees the same failure as from the trace verb.
    return failed.exitCode;
  } catch (const NoKeyComing& error) {
    printError(verb.name, std::string(error.what()) + " (give it one with --key or --stdin)",
               false);
    return UsageExitCode;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the input, so it shares the code of a failed write
    // instead of that for bad usage.
    printError(verb.name, "out of memory", false);
    return WriteFailureExitCode;
  } catch (const std::exception& error) {
    // The last resort for standard exceptions that have no handler of their own above, such as
    // those a library throws.
    printError(verb.name, error.what(), false);
    return UsageExitCode;
  }
}

}  // namespace

// ---- The command line ----

std::optional<CommandLine> parseCommandLine(const std::string& verbName, const Arguments& args) {
  const Verb* verb = findVerb(verbName);
  // renderMain looks the verb up first, so this is for callers that pass a name of their own.
  if (verb == nullptr) throw UsageError("unknown verb '" + verbName + "'");
  CLI::App app;
  // Either spelling makes parse throw CallForHelp, which becomes the empty result below, before
  // any of the checks on values and targets.
  app.set_help_flag("-h,--help");
  // Unknown options are named in the tool's own words below, not CLI11's.
  app.allow_extras(true);
  // Even options allowed once are collected in lists, so that a repetition can be counted and
  // reported. CLI11 keeps references to these variables, so they must outlive the parse.
  std::vector<std::string> targets, speedValues, stdinFile, stdoutFile, keys, sleepKeys;
  bool noDisplay = false, force = false;
  app.add_option("target", targets);
  const auto single = [&app](const std::string& name, std::vector<std::string>& values,
                             const char* typeName) {
    // An option bound to a vector would otherwise swallow the words that follow. With this,
    // "--speed 2 out.png" gives 2 to the option and leaves out.png as the target.
    app.add_option(name, values)->allow_extra_args(false)->type_name(typeName);
  };
  single("--speed", speedValues, "S");
  single("--stdin", stdinFile, "FILE");
  single("--stdout", stdoutFile, "FILE");
  single("--key", keys, "N:KEY");
  single("--sleep-key", sleepKeys, "K:KEY");
  app.add_flag("--no-display", noDisplay);
  app.add_flag("--force", force);
  // Sized in full before anything is bound: the parser refers to the elements, and growing the
  // vector later could move them.
  std::vector<std::vector<std::string>> values(verb->options.size());
  for (std::size_t i = 0; i < verb->options.size(); ++i) {
    single(verb->options[i], values[i], "VALUE");
  }
  // This overload of CLI11's parse takes its words from the back of the vector, so they are handed
  // over in reverse.
  std::vector<std::string> words(args.rbegin(), args.rend());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    return std::nullopt;
  } catch (const CLI::ArgumentMismatch& error) {
    // An option at the end without its value; CLI11 says "--at: 1 required VALUE missing".
    const std::string text = error.what();
    // Keeps the option's name, as in "--at needs a value"; a text without a colon is kept whole.
    throw UsageError(text.substr(0, text.find(':')) + " needs a value");
  } catch (const CLI::Error& error) {
    // Both handlers above catch types derived from CLI::Error, so this general one has to come
    // last.
    throw UsageError(error.what());
  }
  for (const std::string& extra : app.remaining()) {
    // CLI11 leaves the "--" separator itself among the remaining words; it is not an unknown
    // option.
    if (extra == "--") continue;
    throw UsageError("unknown option '" + extra + "'");
  }

  CommandLine line;
  // Leaves the destination unset when the option was not given, so that a verb can tell a missing
  // option from one with a value and choose its own default.
  const auto once = [](const char* name, const std::vector<std::string>& given,
                       std::optional<std::string>& into) {
    if (given.size() > 1) {
      throw UsageError(std::string(name) + " is given " + std::to_string(given.size()) +
                       " times (it takes one value)");
    }
    if (!given.empty()) into = given.front();
  };
  std::optional<std::string> speedText;
  once("--speed", speedValues, speedText);
  once("--stdin", stdinFile, line.run.stdinFile);
  once("--stdout", stdoutFile, line.run.stdoutFile);
  for (std::size_t i = 0; i < verb->options.size(); ++i) {
    const std::string name = verb->options[i];
    // Maps the name to its field. A name that matches none of the comparisons lands in quality, so
    // a new option in the table needs a comparison of its own here.
    std::optional<std::string>* slot = name == "--at"       ? &line.at
                                       : name == "--from"   ? &line.from
                                       : name == "--to"     ? &line.to
                                       : name == "--kind"   ? &line.kind
                                       : name == "--size"   ? &line.size
                                       : name == "--fps"    ? &line.fps
                                       : name == "--format" ? &line.format
                                                            : &line.quality;
    once(verb->options[i], values[i], *slot);
  }
  // Without --speed, the pacing keeps the default it has in the run options.
  if (speedText) {
    const std::optional<Pacing> pacing = parseSpeed(*speedText);
    if (!pacing)
      throw UsageError("--speed takes " + std::string(SpeedForm) + ", not '" + *speedText + "'");
    line.run.pacing = *pacing;
  }
  // Keys may be given as often as wanted, so they skip the check for repetition and keep the order
  // of the command line.
  for (const std::string& key : keys) {
    line.run.keysBeforeAbortTest.push_back(parseNumberedKey("--key", key));
  }
  for (const std::string& key : sleepKeys) {
    line.run.keysDuringSleep.push_back(parseNumberedKey("--sleep-key", key));
  }
  line.run.noDisplay = noDisplay;
  line.run.force = force;
  // All words that are not options were gathered as targets, so a stray word shows up here: as a
  // file the verb does not take, or as one too many.
  if (verb->target == nullptr) {
    if (!targets.empty()) throw UsageError("takes no file ('" + targets.front() + "')");
  } else {
    if (targets.empty()) throw UsageError(std::string(verb->target) + " is missing");
    if (targets.size() > 1) {
      throw UsageError("writes one " + std::string(verbName == "frames" ? "directory" : "file") +
                       ", not " + std::to_string(targets.size()) + " ('" + targets[0] + "', '" +
                       targets[1] + "')");
    }
    line.target = targets.front();
  }
  return line;
}

// Gives one verb's help, or the general text with all verbs and the exit codes when the name is
// empty or unknown.
std::string helpText(const std::string& verbName) {
  if (const Verb* verb = findVerb(verbName)) {
    return std::string("usage: peldo-render ") + verb->help + "\nRun options:\n" + RunOptionsHelp;
  }
  std::string text =
      "usage: peldo-render VERB [OPTIONS]\n"
      "       peldo-render --help | -h | --version\n"
      "       peldo-render VERB --help\n"
      "Runs the peldo intro on the headless host, on virtual time: the same run,\n"
      "byte for byte, every time.\n\nVerbs:\n";
  for (const Verb& verb : Verbs) text += std::string("  ") + verb.help;
  text += std::string("\nRun options:\n") + RunOptionsHelp;
  text +=
      "\nExit codes: 0 when the run and its outputs are complete; 2 for bad input (one line on\n"
      "standard error, nothing written); 1 when an output cannot be written during the run (a\n"
      "full disk: named on standard error, nothing left); 255 when the intro ends with a fatal\n"
      "error; 128 + the signal's number when interrupted (nothing left).\n";
  return text;
}

// The common options are listed by hand and have to match those that parseCommandLine binds; the
// verb's own come from the table. An unknown verb gets the common ones alone.
std::vector<std::string> verbOptions(const std::string& verbName) {
  std::vector<std::string> options = {"--speed",  "--key",   "--sleep-key",  "--stdin",
                                      "--stdout", "--force", "--no-display", "--help"};
  if (const Verb* verb = findVerb(verbName)) {
    options.insert(options.end(), verb->options.begin(), verb->options.end());
  }
  return options;
}

// Splits at the first small x: "1280x960" gives 1280 and 960, while "640x480x2" is refused because
// "480x2" is not all digits. Both sides share the same limits.
std::pair<int, int> parseSize(const std::string& text, int least, int most) {
  const std::size_t x = text.find('x');
  int width = 0, height = 0;
  if (x == std::string::npos ||
      !parseWhole(std::string_view(text).substr(0, x), least, most, width) ||
      !parseWhole(std::string_view(text).substr(x + 1), least, most, height)) {
    throw UsageError("--size takes WIDTHxHEIGHT in digits, each side from " +
                     std::to_string(least) + " to " + std::to_string(most) + " (1280x960), not '" +
                     text + "'");
  }
  return {width, height};
}

// Hands the host its keys, its standard input and whether the display mode exists. The pacing,
// --stdout and --force are not applied here.
void applyRunOptions(const RunOptions& options, HeadlessHost& host) {
  for (const auto& [n, key] : options.keysBeforeAbortTest) host.pressBeforeAbortTest(n, key);
  for (const auto& [k, key] : options.keysDuringSleep) host.pressDuringSleep(k, key);
  if (options.stdinFile) {
    // The file is opened now, so one that cannot be read fails before the host asks for a byte.
    // The stream cannot be copied; the shared pointer lets the callback be copied and keeps the
    // file open as long as a copy of it lives.
    const auto stream = std::make_shared<StdinStream>(*options.stdinFile);
    host.setStdin([stream] { return stream->next(); });
  }
  host.setDisplayAvailable(!options.noDisplay);
}

// Handles what comes before or instead of a verb: help, the version and mistakes in the first
// word. Everything after a known verb is left to runVerb.
int renderMain(int argc, char** argv) {
  const std::string hint = "the verbs: " + verbNames();
  if (argc < 2) {
    printError("", "which verb? " + hint, true);
    return UsageExitCode;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    // Only the word help takes a verb after it, as in "help video"; after --help or -h further
    // words are ignored.
    const std::string text = helpText(argc > 2 && first == "help" ? argv[2] : "");
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("peldo-render " PELDO_VERSION "\n");
    return 0;
  }
  if (const Verb* verb = findVerb(first)) return runVerb(*verb, Arguments(argv + 2, argv + argc));
  // An option in the verb's place gets a message about the order, not a guess at a misspelt verb.
  if (!first.empty() && first[0] == '-') {
    printError("", "unknown option '" + first + "' (options come after the verb); " + hint, true);
    return UsageExitCode;
  }
  std::string guess;
  for (const Verb& verb : Verbs) {
    // Up to two edits count as a slip, so "vidoe" suggests video. When several verbs are that
    // close, the last in the table is named.
    if (editDistance(first, verb.name) <= 2) guess = verb.name;
  }
  printError("",
             "unknown verb '" + first + "'" +
                 (guess.empty() ? "" : " (did you mean " + guess + "?)") + "; " + hint,
             true);
  return UsageExitCode;
}

}  // namespace peldo
