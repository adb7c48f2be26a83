// The whole intro end to end on the headless host: the course of a full run, the abort cases,
// redirected standard input and output, the fatal error report and the pinned trace.
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/intro.h"
#include "app/run_observer.h"
#include "app/text_scenes.h"
#include "effects/floor.h"
#include "effects/plasma.h"
#include "effects/tables.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

// The abort tests of each scene loop of a full run.
constexpr std::uint64_t TitleTests = 5, RainTests = 90000, LineTests = 271, PlasmaTests = 801,
                        FloorTests = 501, GreetingsTests = 7;
constexpr std::uint64_t FullRunTests =
    TitleTests + RainTests + LineTests + PlasmaTests + FloorTests + GreetingsTests;

bool screenBlack() {
  for (int i = 0; i < VisibleBytes; ++i) {
    if (videoMemory[i] != 0) return false;
  }
  return true;
}

struct RunResult {
  int exitCode;
  std::uint64_t abortTests;
  std::uint64_t sleeps;
  ClockTime contentTime;
};

// Runs the intro on `host`, with `watch` following its reports, and sums up the run as they tell
// it.
RunResult runOn(HeadlessHost& host, Pacing pacing = Pacing{}, const ObserverFunctions& watch = {}) {
  RunResult result{-1, 0, 0, 0};
  ObserverFunctions record = watch;
  record.abortTest = [&result, watched = watch.abortTest](const AbortTest& test) {
    result.abortTests = test.number;
    if (watched) watched(test);
  };
  record.sleepBegins = [&result, watched = watch.sleepBegins](std::uint64_t sleep, ClockTime now) {
    result.sleeps = sleep;
    if (watched) watched(sleep, now);
  };
  record.runEnded = [&result](int, const Picture& screen) { result.contentTime = screen.time; };
  result.exitCode = runIntro(host, pacing, &record);
  return result;
}

TEST(IntroTest, FullRunPassesAllStepsAndEnds) {
  HeadlessHost host;
  std::vector<SceneLoop> loops;
  ObserverFunctions watch;
  watch.abortTest = [&loops](const AbortTest& test) {
    if (loops.empty() || loops.back() != test.pass.loop) loops.push_back(test.pass.loop);
  };
  const RunResult run = runOn(host, Pacing{}, watch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.abortTests, FullRunTests);
  EXPECT_EQ(run.sleeps, 14u);
  EXPECT_TRUE(host.restored);
  EXPECT_TRUE(host.stdoutBytes.empty());
  const std::vector<SceneLoop> expected = {SceneLoop::titleCard,    SceneLoop::characterRain,
                                           SceneLoop::rotatingLine, SceneLoop::plasma,
                                           SceneLoop::floor,        SceneLoop::greetings};
  EXPECT_EQ(loops, expected);
  // The state the last scenes leave behind.
  EXPECT_EQ(frameCounter, 7);
  EXPECT_EQ(speed, 4);
  EXPECT_EQ(fade, 0.0f);
  EXPECT_EQ(floorPhase, 807);
  EXPECT_EQ(plasmaPhaseA, 801);
  EXPECT_EQ(rotationPosition, 31);
  EXPECT_EQ(TextConsole.foreground, 1);
  EXPECT_EQ(PaletteDac.entries[1][0], 63);
  EXPECT_EQ(PaletteDac.entries[1][1], 63);
  EXPECT_EQ(PaletteDac.entries[1][2], 0);
  EXPECT_EQ(PaletteDac.entries[14][0], 0);
}

TEST(IntroTest, PacedRunTakesItsTime) {
  // The default pace: rain passes of about 2.5 s, one refresh per frame, fourteen sleeps of
  // 270 ticks in all; at max only the sleeps take time.
  HeadlessHost host;
  ClockTime plasmaStart = 0, plasmaEnd = 0;
  ObserverFunctions watch;
  watch.abortTest = [&](const AbortTest& test) {
    if (test.pass == ScenePass{SceneLoop::plasma, 0, 1}) plasmaStart = test.screen.time;
    if (test.pass == ScenePass{SceneLoop::floor, 0, 1}) plasmaEnd = test.screen.time;
  };
  const RunResult paced = runOn(host, Pacing{}, watch);
  EXPECT_EQ(plasmaEnd - plasmaStart, 801 * RefreshUnits);
  EXPECT_NEAR(clockSeconds(plasmaEnd - plasmaStart), 11.43, 0.01);
  EXPECT_NEAR(clockSeconds(paced.contentTime), 44.9, 0.5);
  HeadlessHost fastHost;
  const RunResult fast = runOn(fastHost, Pacing{true, 1.0});
  EXPECT_GT(fast.contentTime, (270 - 14) * TickUnits);
  EXPECT_LE(fast.contentTime, 270 * TickUnits);
  EXPECT_EQ(fast.abortTests, FullRunTests);
}

TEST(IntroTest, PresentationAtMostOncePerRefresh) {
  HeadlessHost host;
  std::vector<ClockTime> times;
  ObserverFunctions watch;
  watch.presented = [&times](const Picture& p, SceneLoop) { times.push_back(p.time); };
  runOn(host, Pacing{}, watch);
  ASSERT_FALSE(times.empty());
  for (std::size_t i = 1; i < times.size(); ++i) {
    ASSERT_GE(times[i] - times[i - 1], RefreshUnits) << i;
    ASSERT_EQ(times[i] % RefreshUnits, 0) << i;
  }
  // Every plasma and floor frame is shown: 801 + 501 pictures, one refresh apart.
  std::size_t consecutive = 0, longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    consecutive = times[i] - times[i - 1] == RefreshUnits ? consecutive + 1 : 0;
    longest = std::max(longest, consecutive);
  }
  EXPECT_GE(longest + 1, 801u + 501u);
}

TEST(IntroTest, WhatIsDrawnBeforeASleepShowsAtTheNextRefresh) {
  // The title card is printed in the same refresh interval as the first, black, picture; it
  // still shows one refresh later, not after the sleep.
  HeadlessHost host;
  std::vector<std::pair<ClockTime, bool>> shown;
  ObserverFunctions watch;
  watch.presented = [&shown](const Picture& p, SceneLoop) {
    bool black = true;
    for (int i = 0; i < VisibleBytes && black; ++i) black = p.pixels[i] == 0;
    shown.emplace_back(p.time, black);
  };
  host.pressBeforeAbortTest(2, KeyPress{false, 'a', 0});
  runOn(host, Pacing{}, watch);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::make_pair(ClockTime{0}, true));
  EXPECT_EQ(shown[1], std::make_pair(RefreshUnits, false));
}

TEST(IntroTest, KeyPendingAtStartEndsAtTheFirstTest) {
  for (const char* key : {"a", "0,59", "0,72", "3", "ctrl-break"}) {
    HeadlessHost host;
    host.pressBeforeAbortTest(1, *parseKeyPress(key));
    const RunResult run = runOn(host);
    EXPECT_EQ(run.exitCode, 0) << key;
    EXPECT_EQ(run.abortTests, 1u) << key;
    EXPECT_TRUE(screenBlack()) << key;  // nothing printed yet
    EXPECT_TRUE(host.restored);
  }
}

TEST(IntroTest, KeysDuringSleepsEndAtTheNextTest) {
  const struct {
    std::uint64_t sleep;
    std::uint64_t abortTests;
    const char* where;
  } cases[] = {
      {5, TitleTests + 1, "the rain's first test, after the clear"},
      {6, TitleTests + RainTests + 1, "the rotating line's first test"},
      {7, TitleTests + RainTests + LineTests + 1, "the plasma's first pass, after buildTables"},
      {8, FullRunTests - GreetingsTests + 2, "the greetings card's second test"},
      {14, FullRunTests, "the end of the greetings card"},
  };
  for (const auto& c : cases) {
    HeadlessHost host;
    host.pressDuringSleep(c.sleep, KeyPress{false, 'q', 0x10});
    const RunResult run = runOn(host);
    EXPECT_EQ(run.exitCode, 0) << c.where;
    EXPECT_EQ(run.abortTests, c.abortTests) << c.where;
    if (c.sleep == 5) {
      EXPECT_TRUE(screenBlack());
    }
    if (c.sleep == 7) {
      EXPECT_EQ(NoiseTexture[0][0], 135);  // the tables were built
      EXPECT_EQ(frameCounter, 0);          // before any plasma frame
      EXPECT_EQ(plasmaPhaseA, 0);
    }
    // The key that ended the last sleep is still in the buffer at the end.
    if (c.sleep == 14) {
      EXPECT_FALSE(keyBufferEmpty());
    }
  }
}

TEST(IntroTest, KeyDuringAFrameLetsItFinish) {
  HeadlessHost host;
  const std::uint64_t plasmaTenth = TitleTests + RainTests + LineTests + 10;
  host.pressBeforeAbortTest(plasmaTenth, KeyPress{false, 'x', 0});
  const RunResult run = runOn(host);
  EXPECT_EQ(run.abortTests, plasmaTenth);
  EXPECT_EQ(frameCounter, 9);
  EXPECT_EQ(plasmaPhaseA, 9);
}

TEST(IntroTest, ModifierAloneCutsASleepShortAndTheRunGoesOn) {
  HeadlessHost plain;
  const RunResult full = runOn(plain);
  HeadlessHost host;
  host.pressDuringSleep(3, KeyPress{true, 0, 0});
  const RunResult cut = runOn(host);
  EXPECT_EQ(cut.exitCode, 0);
  EXPECT_EQ(cut.abortTests, FullRunTests);
  EXPECT_LT(cut.contentTime, full.contentTime - secondsToClock(0.9));
}

TEST(IntroTest, RedirectedStdinEndsAtTheFirstTest) {
  for (const std::string input : {"", "x", "\n\n"}) {
    HeadlessHost host;
    host.setStdin(input);
    const RunResult run = runOn(host);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.abortTests, 1u);
  }
}

TEST(IntroTest, RedirectedStdoutGetsTheTextAndTheScreenNone) {
  HeadlessHost host;
  host.redirectStdout();
  bool titleDrawn = false;
  ObserverFunctions watch;
  watch.abortTest = [&titleDrawn](const AbortTest& test) {
    if (test.pass.loop == SceneLoop::titleCard && !screenBlack()) titleDrawn = true;
  };
  ASSERT_EQ(runOn(host, Pacing{}, watch).exitCode, 0);
  EXPECT_FALSE(titleDrawn);
  const std::string& out = host.stdoutBytes;
  std::string title;
  for (int i = 0; i < 5; ++i) title += "PeLdO :)\r\nby Ramno\r\nZeb'01 64kt intro\r\n";
  ASSERT_EQ(out.substr(0, title.size()), title);
  // The rain: 90,000 characters, 40 a line.
  const std::string rain = out.substr(title.size(), 2250 * 42);
  for (std::size_t line = 0; line < 2250; ++line) {
    ASSERT_EQ(rain.substr(42 * line + 40, 2), "\r\n") << line;
    for (std::size_t i = 42 * line; i < 42 * line + 40; ++i) {
      const auto code = static_cast<unsigned char>(rain[i]);
      ASSERT_TRUE(code >= 36 && code <= 136) << i;
    }
  }
  // The rotating line's first pass, then the greetings card at the end.
  const std::string line = out.substr(title.size() + rain.size(), 40);
  EXPECT_EQ(line, std::string("PeLdO viilt\x84\x84 rintaa...") + std::string(16, ' ') + "P");
  const std::string card =
      "Thanksit to\r\nNurk\r\nMoit to\r\nRombel\r\nQuilmer\r\nFalbo2\r\nSorni :)\r\nJeejeejee\r\n";
  EXPECT_EQ(out.substr(out.size() - card.size()), card);
}

TEST(IntroTest, RainCodesAndColours) {
  HeadlessHost host;
  host.redirectStdout();
  runOn(host);
  const std::size_t titleBytes = 5 * std::strlen("PeLdO :)\r\nby Ramno\r\nZeb'01 64kt intro\r\n");
  int seen[256] = {};
  for (const char c : host.stdoutBytes.substr(titleBytes, 2250 * 42))
    ++seen[static_cast<unsigned char>(c)];
  EXPECT_GT(seen[36], 0);
  EXPECT_GT(seen[136], 0);
  // The end codes come about half as often as those between them.
  EXPECT_NEAR(seen[36] / double(seen[80]), 0.5, 0.1);
  EXPECT_NEAR(seen[136] / double(seen[80]), 0.5, 0.1);
  for (int code = 0; code < 36; ++code) {
    if (code != '\r' && code != '\n') {
      EXPECT_EQ(seen[code], 0) << code;
    }
  }
  for (int code = 137; code < 256; ++code) EXPECT_EQ(seen[code], 0) << code;
}

TEST(IntroTest, NoDisplayIsAFatalError) {
  // The prompt and its wait only when both standard input and output are the console.
  const struct {
    bool consoleStdin;
    bool consoleStdout;
    const char* expected;
  } cases[] = {
      {true, false, "\r\nIllegal function call in module PELDO    at address 1000:0037\r\n"},
      {false, true, "\r\nIllegal function call in module PELDO    at address 1000:0037\r\n"},
      {true, true,
       "\r\nIllegal function call in module PELDO    at address 1000:0037\r\n"
       "\r\nHit any key to return to system\r\n"},
  };
  for (const auto& c : cases) {
    HeadlessHost host;
    host.setDisplayAvailable(false);
    if (!c.consoleStdout) host.redirectStdout();
    if (!c.consoleStdin) host.setStdin("x");
    // The prompt waits for a key; one typed earlier is discarded first.
    host.pressBeforeAbortTest(1, KeyPress{false, 'k', 0});
    const RunResult run = runOn(host);
    EXPECT_EQ(run.exitCode, FatalExitCode);
    EXPECT_EQ(host.stdoutBytes, c.expected);
    EXPECT_EQ(run.abortTests, 0u);
    EXPECT_TRUE(host.restored);
  }
}

TEST(IntroTest, RunStateResetsBetweenRuns) {
  // Two runs in one process, each ended in the middle of the rain, end in the same state.
  std::string ends[2];
  for (std::string& end : ends) {
    HeadlessHost host;
    host.pressBeforeAbortTest(TitleTests + 500, KeyPress{false, 'a', 0});
    runOn(host);
    end = std::to_string(randomSeed) + " " + std::to_string(frameCounter) + " " +
          std::to_string(XXH3_64bits(videoMemory, VisibleBytes));
  }
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(frameCounter, 499);
}

TEST(TraceTest, WholeTraceIsPinned) {
  int code = 0;
  const std::string trace = commandOutput(std::string(PELDO_RENDER_PATH) + " trace", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 91586);
  // The golden sample: every 1,000th line of the rain, every other line whole.
  std::ifstream golden(std::string(PELDO_SOURCE_DIR) + "/tests/golden/trace_sample.txt");
  ASSERT_TRUE(golden) << "tests/golden/trace_sample.txt is missing";
  std::istringstream lines(trace);
  std::string line, expected;
  std::uint64_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const bool sampled = number <= TitleTests || number > TitleTests + RainTests ||
                         (number - TitleTests) % 1000 == 1;
    if (!sampled) continue;
    ASSERT_TRUE(std::getline(golden, expected)) << "golden sample ends before line " << number;
    ASSERT_EQ(std::to_string(number) + ": " + line, expected) << "first difference";
  }
  EXPECT_EQ(XXH3_64bits(trace.data(), trace.size()), WholeTraceHash)
      << std::hex << XXH3_64bits(trace.data(), trace.size());
}

// A pace so slow that its passes would take content time past what the clock holds stops them
// at the latest time the passes may reach: the run still ends, every picture in order, and no
// sum overflows (the sanitizers' build checks that).
TEST(TraceTest, APaceTooSlowForTheClockStopsItsPassesInTime) {
  struct Times final : RunObserver {
    ClockTime last = 0;
    bool ordered = true;
    std::uint64_t pictures = 0;
    ClockTime end = 0;
    void onPresented(const Picture& picture, SceneLoop) override {
      ordered = ordered && picture.time >= last;
      last = picture.time;
      ++pictures;
    }
    void onRunEnded(int, const Picture& screen) override { end = screen.time; }
  } times;
  HeadlessHost host;
  EXPECT_EQ(runIntro(host, Pacing{false, 1e-300}, &times), 0);
  EXPECT_TRUE(times.ordered);
  EXPECT_GT(times.pictures, 0u);
  EXPECT_GE(times.end, LatestPassTime);
  EXPECT_LT(times.end, Forever - LatestPassTime / 2);
}

TEST(TraceTest, ScriptedKeysAndBadOptions) {
  int code = 0;
  std::string out = commandOutput(std::string(PELDO_RENDER_PATH) + " trace --key 1:a", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(out.substr(0, 2), "0 ");
  out = commandOutput(std::string(PELDO_RENDER_PATH) + " trace --sleep-key 5:shift", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 91586);
  out = commandOutput(std::string(PELDO_RENDER_PATH) + " trace --stdin /dev/null", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  // Each bad option is one line on standard error that names it, exit code 2, no trace.
  const struct {
    const char* arguments;
    const char* named;
  } bad[] = {{" trace --key", "--key needs a value"},
             {" trace --key 0:a", "'0:a'"},
             {" trace --key 3:", "'3:'"},
             {" trace --key 99999999999999999999:a", "'99999999999999999999:a'"},
             {" trace --bogus", "'--bogus'"},
             {" trace --speed 0", "'0'"},
             {" trace --stdin /nonexistent/file", "cannot read --stdin /nonexistent/file"},
             {" trace --stdout /nonexistent/file", "directory /nonexistent does not exist"},
             // The fatal error's prompt waits for a key, and no script presses one.
             {" trace --no-display", "waits for a key that never comes (give it one with --key"}};
  for (const auto& b : bad) {
    out = commandOutput(std::string(PELDO_RENDER_PATH) + b.arguments + " 2>&1", code);
    EXPECT_EQ(code, 2) << b.arguments;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(b.named), std::string::npos) << out;
  }
  out = commandOutput(std::string(PELDO_RENDER_PATH) + " nosuchverb 2>&1", code);
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("unknown verb 'nosuchverb'"), std::string::npos);
  out = commandOutput(std::string(PELDO_RENDER_PATH) + " trace --no-display --stdout /dev/null",
                      code);
  EXPECT_EQ(code, 255);
  // A scripted key answers the fatal error's prompt.
  out = commandOutput(std::string(PELDO_RENDER_PATH) + " trace --no-display --key 1:a", code);
  EXPECT_EQ(code, 255);
  EXPECT_NE(out.find("Hit any key to return to system"), std::string::npos) << out;
}

}  // namespace
}  // namespace peldo::testing

namespace peldo::testing {
namespace {

TEST(PeldoSettingsTest, BadSettingsAreOneLineAndExitTwoBeforeTheScreenChanges) {
  // No display is reachable and standard input is not the console, so a run that started would
  // end at once in a fatal error or at the first abort test; a bad setting must come first.
  const struct {
    const char* setting;
    const char* accepted;
  } cases[] = {
      {"PELDO_SPEED=0", "a number from 0.000001 up, or max"},
      {"PELDO_SPEED=fast", "a number from 0.000001 up, or max"},
      {"PELDO_SPEED=-2", "a number from 0.000001 up, or max"},
      {"PELDO_VIDEO=tv", "auto, window or terminal"},
      {"PELDO_SIMD=avx512f", "auto, baseline, plain, portable, sse2, avx2 or avx512"},
      // Read whatever host plays: a window's setting when the terminal would play, and the
      // other way round.
      {"PELDO_SCALE=0", "a whole number from 1 to 16"},
      {"PELDO_TERMINAL=ascii", "symbols, sixels, kitty or iterm2"},
      {"PELDO_TERMINAL_FPS=0", "a number of pictures a second above 0 and up to 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string text(c.setting);
    const std::string name = text.substr(0, text.find('='));
    const std::string value = text.substr(text.find('=') + 1);
    int code = 0;
    const std::string out = commandOutput(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
                                              c.setting + " " + PELDO_PATH + " </dev/null 2>&1",
                                          code);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(out, "peldo: " + name + " must be " + c.accepted + ", not '" + value + "'\n");
  }
  // A present log that cannot be opened, or a FIFO that nobody reads, is refused at once.
  const std::string fifo = "/tmp/peldo_settings_test_" + std::to_string(getpid()) + "_fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [log, cause] :
       {std::pair<std::string, std::string>{"/nonexistent/dir/log", "No such file or directory"},
        {fifo, "a FIFO that nobody reads"}}) {
    int code = 0;
    const std::string out =
        commandOutput("env -u DISPLAY -u WAYLAND_DISPLAY PELDO_PRESENT_LOG=" + log + " " +
                          PELDO_PATH + " </dev/null 2>&1",
                      code);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(out, "peldo: PELDO_PRESENT_LOG must be a file that can be written, not '" + log +
                       "' (" + cause + ")\n");
  }
  std::remove(fifo.c_str());
  // The render tool reads PELDO_SIMD by the same rule, before it looks at its arguments.
  int code = 0;
  const std::string out = commandOutput(
      std::string("PELDO_SIMD=SSE2 ") + PELDO_RENDER_PATH + " trace --stdout /dev/null 2>&1", code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out,
            "peldo-render: PELDO_SIMD must be auto, baseline, plain, portable, sse2, avx2 or "
            "avx512, not 'SSE2'\n");
}

}  // namespace
}  // namespace peldo::testing
