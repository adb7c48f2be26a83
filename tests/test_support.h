// Shared helpers for the tests: a fresh run state on a headless host, files, commands and settings.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "app/intro.h"
#include "app/run_observer.h"
#include "effects/tables.h"
#include "hosts/headless_host.h"
#include "platform/host.h"
#include "platform/numbers.h"
#include "platform/program.h"

namespace peldo::testing {

// The hash of the whole trace of a run without keys. It changes only when a picture or palette
// of the run changes: then tests/golden/trace_sample.txt shows where.
constexpr unsigned long long WholeTraceHash = 0xf070433224d9d334ULL;

// An observer made of functions, for a test that watches some of the reports.
struct ObserverFunctions final : RunObserver {
  std::function<void(const AbortTest&)> abortTest;
  std::function<void(const ScenePass&, bool, const Picture&)> passDrawn;
  std::function<void(std::uint64_t, ClockTime)> sleepBegins, sleepEnds;
  std::function<void(const Picture&, SceneLoop)> presented;
  std::function<void(int, const Picture&)> runEnded;

  void onAbortTest(const AbortTest& t) override {
    if (abortTest) abortTest(t);
  }
  void onPassDrawn(const ScenePass& p, bool shown, const Picture& screen) override {
    if (passDrawn) passDrawn(p, shown, screen);
  }
  void onSleepBegins(std::uint64_t k, ClockTime now) override {
    if (sleepBegins) sleepBegins(k, now);
  }
  void onSleepEnds(std::uint64_t k, ClockTime now) override {
    if (sleepEnds) sleepEnds(k, now);
  }
  void onPresented(const Picture& p, SceneLoop loop) override {
    if (presented) presented(p, loop);
  }
  void onRunEnded(int exitCode, const Picture& screen) override {
    if (runEnded) runEnded(exitCode, screen);
  }
};

// Every test that touches the run's static state starts from program start on a headless host,
// which hears the reports as in a run (for its input script), after `observer`; a test that draws
// calls setGraphicsMode itself.
class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setHost(&host);
    setRunObservers(&observer, &host);
    resetRunState(true, true, Pacing{});
    setFloatingPointEnvironment();
  }
  void TearDown() override {
    setRunObservers(nullptr);
    setHost(nullptr);
  }
  HeadlessHost host;
  ObserverFunctions observer;
};

// Draws n numbers of the random sequence.
inline void drawRandom(int n) {
  for (int i = 0; i < n; ++i) nextRandom();
}

// The tables as a complete run builds them: after the character rain's 180,000 draws.
inline void buildFullRunTables() {
  drawRandom(180000);
  buildTables(5);
}

// Runs a scene loop with `observer` watching and calls `onFrame` after each of its frames: at the
// abort test that opens the next pass, and once more when the scene has returned after its last
// frame.
template <typename Scene, typename OnFrame>
void runSceneFrameByFrame(ObserverFunctions& observer, Scene scene, OnFrame onFrame) {
  observer.abortTest = [&](const AbortTest&) {
    if (frameCounter > 0) onFrame();
  };
  scene();
  observer.abortTest = nullptr;
  onFrame();
}

// Skips a test whose outside tool (Xvfb, tmux, ...) is missing; in CI, where PELDO_REQUIRE_TOOLS
// is set and every tool is installed, a missing one fails the test instead of hiding it.
#define PELDO_SKIP_WITHOUT_TOOL(why)                                    \
  do {                                                                  \
    if (std::getenv("PELDO_REQUIRE_TOOLS") != nullptr) FAIL() << (why); \
    GTEST_SKIP() << (why);                                              \
  } while (false)

// The whole of a file's bytes; empty when it cannot be opened. A read that fails gives what came
// before it rather than throwing: /proc/net/stat, say, which a scan of /proc/PID/stat meets, is a
// directory, and a process's own file can go while it is read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A path in $TMPDIR (or /tmp) for one test program's file `name`: peldo_TEST_test_PID_NAME, so
// that programs and runs side by side never share one.
inline std::string temporaryPath(const std::string& test, const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/peldo_" + test + "_test_" +
         std::to_string(getpid()) + "_" + name;
}

// Runs a shell command and gives what it wrote to standard output, and its exit code (-1 when it
// did not exit normally).
inline std::string commandOutput(const std::string& command, int& exitCode) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    exitCode = -1;
    return out;
  }
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Runs `body` and gives the exit code it ended the program with, or -1 when it returned.
template <typename Body>
int exitCodeOf(Body body) {
  try {
    body();
  } catch (const ProgramExit& exit) {
    return exit.exitCode;
  }
  return -1;
}

// LSAN_OPTIONS=... for a peldo that a test starts in an environment of its own: the options this
// process was given, and the suppressions of the system libraries' own leaks (tests/lsan.supp),
// which are not peldo's, without the list of those used, which would be text on standard error
// (the asan test preset gives this process the same). Only a sanitizer build reads it.
inline std::string leakSanitizerOptions() {
  const std::string suppressions =
      "suppressions=" PELDO_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
  const char* given = std::getenv("LSAN_OPTIONS");
  if (given == nullptr || *given == 0) return "LSAN_OPTIONS=" + suppressions;
  if (std::string(given).find(suppressions) != std::string::npos) {
    return std::string("LSAN_OPTIONS=") + given;
  }
  return std::string("LSAN_OPTIONS=") + given + ":" + suppressions;
}

// Sets an environment variable (a null value unsets it) for as long as it lives, then puts back
// what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedVariable() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace peldo::testing
