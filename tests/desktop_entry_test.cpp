// Tests of peldo started as a desktop starts it: the installed desktop entry launched through
// GLib (as GNOME and others do) in an X session with a window manager, standard input from
// /dev/null and standard output not a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installed_tree.h"
#include "test_support.h"
// Xlib last: its macros (KeyPress, None) would clash with the code above.
#include "x_session.h"

extern char** environ;

namespace peldo::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A program started with standard input from /dev/null and standard output and error in files,
// in this process's environment without the display's, SDL's and peldo's own settings, plus
// `environment`.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& directory)
      : stdout_(directory + "/stdout"), stderr_(directory + "/stderr") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("SDL_", 0) == 0 ||
          name.rfind("PELDO_", 0) == 0 || name == "LSAN_OPTIONS" || name == "PATH" ||
          name == "XDG_DATA_DIRS") {
        continue;
      }
      env.push_back(entry);
    }
    // In a sanitizer build, the system libraries' own leaks are not peldo's.
    env.push_back(leakSanitizerOptions());
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, STDIN_FILENO);
      dup2(open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      dup2(open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      // PATH from the environment given, as a desktop's launcher looks programs up in it.
      for (char** e = envp.data(); *e != nullptr; ++e) {
        if (std::string(*e).rfind("PATH=", 0) == 0) setenv("PATH", *e + 5, 1);
      }
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
  }

  pid_t pid() const { return pid_; }
  std::string standardOutput() const { return readFile(stdout_); }
  std::string standardError() const { return readFile(stderr_); }

 private:
  pid_t pid_ = -1;
  std::string stdout_, stderr_;
};

// The exit code of a child (or an orphan this process reaps), waiting up to `timeout`; -1 while
// it runs, 1000 + the signal when one killed it.
int exitCodeOf(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = SteadyClock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    if (SteadyClock::now() >= until) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

// Runs a command in the X session; gives its standard output, or nothing when it failed.
std::optional<std::string> inSession(const XSession& session, const std::string& command) {
  int code = 0;
  const std::string out = commandOutput("DISPLAY=" + session.display() + " " + command, code);
  if (code != 0) return std::nullopt;
  return out;
}

// The present log's lines as (scene, lit pixels).
std::vector<std::pair<std::string, long long>> presented(const std::string& log) {
  std::vector<std::pair<std::string, long long>> lines;
  std::istringstream in(readFile(log));
  std::string word, scene;
  long long due, shown, cpu, thread, wall, lit;
  while (in >> word >> scene >> due >> shown >> cpu >> thread >> wall >> lit) {
    lines.emplace_back(scene, lit);
  }
  return lines;
}

bool titleDrawn(const std::string& log) {
  for (const auto& [scene, lit] : presented(log)) {
    if (scene == "title" && lit > 0) return true;
  }
  return false;
}

class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree.ok()) << tree.failure();
    for (const char* tool : {"gio", "xdotool"}) {
      if (!onPath(tool)) PELDO_SKIP_WITHOUT_TOOL(std::string(tool) + " is not installed");
    }
    if (!session.running()) PELDO_SKIP_WITHOUT_TOOL(session.failure());
    log = tree.destdir() / "present.log";
  }

  std::vector<std::string> desktopEnvironment() const {
    return {"DISPLAY=" + session.display(), "PATH=" + (tree / "bin") + ":/usr/bin:/bin",
            "XDG_DATA_DIRS=" + (tree / "share") + ":/usr/share", "PELDO_PRESENT_LOG=" + log};
  }

  InstalledTree tree;
  XSession session{{}, "openbox"};
  std::string log;
};

TEST_F(DesktopEntryTest, LaunchedEntryPlaysUntilAKey) {
  // The launcher hands peldo over and ends: peldo, orphaned, is then this process's to reap.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Started launcher({"gio", "launch", tree / "share/applications/peldo.desktop"},
                   desktopEnvironment(), tree.destdir());
  ASSERT_EQ(exitCodeOf(launcher.pid(), 10s), 0) << launcher.standardError();

  // xdotool's search ends with an X error where a window goes while it looks (openbox's own at
  // its start): it is asked again until the window is there, for 15 s.
  const std::optional<std::string> window =
      inSession(session,
                "sh -c \"for i in $(seq -s ' ' 150); do xdotool search --onlyvisible --name "
                "'^peldo$' 2>/dev/null"
                " && exit 0; sleep 0.1; done; exit 1\"");
  ASSERT_TRUE(window) << "no window appeared\n" << launcher.standardError();
  const std::string id = window->substr(0, window->find('\n'));
  const std::optional<std::string> pidText = inSession(session, "xdotool getwindowpid " + id);
  ASSERT_TRUE(pidText);
  const pid_t pid = std::stoi(*pidText);

  // The title card's text is drawn in the window, not written to standard output...
  const auto until = SteadyClock::now() + 15s;
  while (!titleDrawn(log) && SteadyClock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(titleDrawn(log)) << launcher.standardError();
  // ... and the run goes on past the abort tests that /dev/null would have ended.
  EXPECT_EQ(exitCodeOf(pid, 1500ms), -1) << launcher.standardError();

  ASSERT_TRUE(inSession(session, "xdotool windowactivate --sync " + id + " key a"));
  EXPECT_EQ(exitCodeOf(pid, 10s), 0) << launcher.standardError();
  EXPECT_EQ(launcher.standardOutput(), "");
  // The key ended the run at the rain's first abort test at the latest.
  for (const auto& [scene, lit] : presented(log)) {
    EXPECT_TRUE(scene == "title" || (scene == "rain" && lit == 0)) << scene;
  }
}

// Without the entry's setting, a redirected standard input is the original's: the first abort
// test reads its end and the run ends there, with exit code 0.
TEST_F(DesktopEntryTest, InstalledPeldoWithStdinFromDevNullEndsAtItsFirstTest) {
  Started peldo({tree / "bin/peldo"}, desktopEnvironment(), tree.destdir());
  EXPECT_EQ(exitCodeOf(peldo.pid(), 10s), 0) << peldo.standardError();
  EXPECT_EQ(peldo.standardOutput(), "");
  for (const auto& [scene, lit] : presented(log)) EXPECT_EQ(lit, 0) << scene;
}

// With the window as the console and no window after all (an X server without RENDER, which the
// xrender presenter needs), no key can come for the fatal error's prompt: the run ends with the
// fatal error's exit code instead of waiting for ever.
TEST(DesktopConsoleTest, WindowConsoleWithoutAWindowEndsInsteadOfWaiting) {
  XSession session({"-extension", "RENDER"});
  if (!session.running()) PELDO_SKIP_WITHOUT_TOOL(session.failure());
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/peldo_console_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  Started peldo({PELDO_PATH},
                {"DISPLAY=" + session.display(), "PATH=/usr/bin:/bin", "PELDO_VIDEO=window",
                 "PELDO_CONSOLE=window", "PELDO_PRESENTER=xrender"},
                dir);
  const int code = exitCodeOf(peldo.pid(), 10s);
  EXPECT_EQ(code, 255) << peldo.standardError();
  EXPECT_EQ(peldo.standardOutput().rfind("\r\nIllegal function call in module PELDO", 0), 0u)
      << peldo.standardOutput();
  EXPECT_NE(peldo.standardError().find("no window can be opened"), std::string::npos)
      << peldo.standardError();
  if (code == -1) {
    kill(peldo.pid(), SIGKILL);
    waitpid(peldo.pid(), nullptr, 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace peldo::testing
