// peldo-render's command line: the verb table, --help and the shared run options.
#include "render/render_cli.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "peldo_version.h"
#include "platform/display.h"
#include "render/trace_hash.h"

namespace peldo {

namespace {

struct Verb {
  const char* name;
  int (*run)(const Arguments& args);
  const char* help;
};

const Verb Verbs[] = {
    {"trace", traceVerb,
     "trace [RUN OPTIONS]\n"
     "      Runs the intro headless and prints one line per abort test,\n"
     "      '<frameCounter> <pixels> <palette>', the XXH3-64 hashes (seed 0) of the 64,000\n"
     "      visible bytes and of the 768 6-bit palette components, as 16 hex digits each;\n"
     "      then 'end <pixels> <palette>' when the program ends normally. Exits with the\n"
     "      intro's own exit code (0, or 255 after a fatal error).\n"},
    {"run", runVerb,
     "run [RUN OPTIONS]\n"
     "      Plays the whole run headless and prints only its wall time in seconds.\n"},
    {"screenshot", screenshotVerb, ScreenshotHelp},
    {"frames", framesVerb, FramesHelp},
    {"video", videoVerb, VideoHelp},
};

void printHelp(FILE* out) {
  std::fprintf(out,
               "usage: peldo-render VERB [OPTIONS]\n"
               "       peldo-render --help | --version\n"
               "Runs the peldo intro on the headless host, on virtual time: the same run,\n"
               "byte for byte, every time.\n\nVerbs:\n");
  for (const Verb& verb : Verbs) std::fprintf(out, "  %s", verb.help);
  std::fprintf(out, "\nRun options:\n%s", RunOptionsHelp);
}

bool parseNumberedKey(const std::string& value, std::pair<std::uint64_t, KeyPress>& out) {
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + colon, n);
  if (error != std::errc() || end != value.data() + colon || n == 0) return false;
  const std::optional<KeyPress> key = parseKeyPress(value.substr(colon + 1));
  if (!key) return false;
  out = {n, *key};
  return true;
}

}  // namespace

const char* const RunOptionsHelp =
    "  --speed S         pace of the scene loops: a positive number (2 = twice as fast) or max\n"
    "  --key N:KEY       press KEY just before the N-th abort test (counted from 1)\n"
    "  --sleep-key K:KEY press KEY during the K-th sleep (counted from 1)\n"
    "  --stdin FILE      standard input is FILE, not the console\n"
    "  --stdout FILE     standard output is FILE, not the console (the text scenes write there)\n"
    "  --no-display      the display has no 320 x 200 x 256 mode\n"
    "  KEY is one character (a), the key string's bytes (13, or 0,59 for F1), ctrl-break (0,0),\n"
    "  or shift, ctrl or alt pressed alone.\n";

bool parseRunOption(const Arguments& args, std::size_t& i, RunOptions& options,
                    std::string& error) {
  const std::string& option = args[i];
  const bool takesValue = option == "--speed" || option == "--key" || option == "--sleep-key" ||
                          option == "--stdin" || option == "--stdout";
  if (option == "--no-display") {
    options.noDisplay = true;
    return true;
  }
  if (!takesValue) return false;
  if (i + 1 >= args.size()) {
    error = option + " needs a value";
    return true;
  }
  const std::string& value = args[++i];
  if (option == "--speed") {
    const std::optional<Pacing> pacing = parseSpeed(value);
    if (!pacing) {
      error = "--speed takes a positive number or max, not '" + value + "'";
    } else {
      options.pacing = *pacing;
    }
  } else if (option == "--key" || option == "--sleep-key") {
    std::pair<std::uint64_t, KeyPress> key;
    if (!parseNumberedKey(value, key)) {
      error = option + " takes N:KEY, not '" + value + "'";
    } else {
      (option == "--key" ? options.keysBeforeAbortTest : options.keysDuringSleep).push_back(key);
    }
  } else if (option == "--stdin") {
    options.stdinFile = value;
  } else {
    options.stdoutFile = value;
  }
  return true;
}

bool applyRunOptions(const RunOptions& options, HeadlessHost& host, std::string& error) {
  for (const auto& [n, key] : options.keysBeforeAbortTest) host.pressBeforeAbortTest(n, key);
  for (const auto& [k, key] : options.keysDuringSleep) host.pressDuringSleep(k, key);
  if (options.stdinFile) {
    std::ifstream in(*options.stdinFile, std::ios::binary);
    if (!in) {
      error = "cannot read " + *options.stdinFile;
      return false;
    }
    host.setStdin(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  if (options.stdoutFile) {
    // Found out now rather than after the whole run, leaving nothing behind that was not there.
    const bool existed = std::filesystem::exists(*options.stdoutFile);
    FILE* out = std::fopen(options.stdoutFile->c_str(), "ab");
    const bool writable = out != nullptr && std::fclose(out) == 0;
    if (!existed && out != nullptr) std::filesystem::remove(*options.stdoutFile);
    if (!writable) {
      error = "cannot write " + *options.stdoutFile;
      return false;
    }
    host.redirectStdout();
  }
  host.setDisplayAvailable(!options.noDisplay);
  return true;
}

bool finishRunOutput(const RunOptions& options, const HeadlessHost& host, std::string& error) {
  if (!options.stdoutFile) {
    std::fwrite(host.stdoutBytes.data(), 1, host.stdoutBytes.size(), stdout);
    return true;
  }
  std::ofstream out(*options.stdoutFile, std::ios::binary);
  out.write(host.stdoutBytes.data(), static_cast<std::streamsize>(host.stdoutBytes.size()));
  if (!out.flush()) {
    error = "cannot write " + *options.stdoutFile;
    return false;
  }
  return true;
}

PictureHashes hashPicture(const Picture& picture) {
  return {traceHash(picture.pixels, VisibleBytes), traceHash(picture.palette, 768)};
}

std::string pictureHashes(const Picture& picture) {
  const PictureHashes hashes = hashPicture(picture);
  char text[34];
  std::snprintf(text, sizeof text, "%016llx %016llx",
                static_cast<unsigned long long>(hashes.pixels),
                static_cast<unsigned long long>(hashes.palette));
  return text;
}

int usageError(const std::string& verb, const std::string& message) {
  std::fprintf(stderr, "peldo-render %s: %s (see peldo-render --help)\n", verb.c_str(),
               message.c_str());
  return UsageExitCode;
}

int renderMain(int argc, char** argv) {
  if (argc < 2) {
    printHelp(stderr);
    return UsageExitCode;
  }
  const std::string verbName = argv[1];
  if (verbName == "--help" || verbName == "-h" || verbName == "help") {
    printHelp(stdout);
    return 0;
  }
  if (verbName == "--version") {
    std::printf("peldo-render " PELDO_VERSION "\n");
    return 0;
  }
  for (const Verb& verb : Verbs) {
    if (verbName != verb.name) continue;
    Arguments args(argv + 2, argv + argc);
    for (const std::string& arg : args) {
      if (arg == "--help" || arg == "-h") {
        std::printf("usage: peldo-render %s\nRun options:\n%s", verb.help, RunOptionsHelp);
        return 0;
      }
    }
    try {
      return verb.run(args);
    } catch (const NoKeyComing& e) {
      // The intro waits for a key that no script presses.
      std::fprintf(stderr, "peldo-render %s: %s (give it one with --key or --stdin)\n", verb.name,
                   e.what());
      return UsageExitCode;
    }
  }
  std::fprintf(stderr, "peldo-render: unknown verb '%s'\n\n", verbName.c_str());
  printHelp(stderr);
  return UsageExitCode;
}

}  // namespace peldo
