// Tests of the window host: the real peldo binary in a window under Xvfb, driven with xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/window_layout.h"
#include "hosts/window_x11.h"
#include "platform/present_convert.h"
#include "test_support.h"
// Last, as Xlib's macros (KeyPress, None, Bool) would clash with the headers above.
#include "x_session.h"

extern char** environ;

namespace peldo::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs a shell command with DISPLAY set; gives its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& display, const std::string& command) {
  int code = 0;
  std::string out = commandOutput("DISPLAY=" + display + " " + command, code);
  if (code != 0) return std::nullopt;
  return out;
}

// The X server the window tests share, started by the first that needs it: a session of this
// program's own, on a display number the server picks itself, so that test programs running side
// by side never share one.
XSession& sharedServer() {
  static XSession server;
  return server;
}

// One line of the window host's presentation log.
struct Presented {
  std::string scene;
  long long dueMicros;
  long long litPixels;
};

// The real peldo, started with standard input and output on a terminal of its own (as when a user
// starts it) or redirected, and a log of what it presents.
class PeldoProcess {
 public:
  // Where standard output goes when it is not the terminal.
  enum class Output : std::uint8_t {
    file,        // a file the test reads back
    brokenPipe,  // a pipe whose reader has gone
    stalled,     // a pipe that the test holds open and never reads
    full,        // /dev/full, where every write fails
  };

  struct Options {
    std::vector<std::string> environment;  // NAME=value, added to a cleaned environment
    bool stdinTerminal = true;
    bool stdoutTerminal = true;
    Output output = Output::file;
    std::vector<int> closed = {};  // standard descriptors that peldo starts without
  };

  explicit PeldoProcess(const Options& options)
      : log_(temporaryPath("window", "present.log")),
        stdout_(temporaryPath("window", "stdout")),
        stderr_(temporaryPath("window", "stderr")) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      // Without XDG_RUNTIME_DIR, as in a container or after su: Wayland's library would
      // complain while the window is probed, unless peldo keeps it from trying.
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR" ||
          name.rfind("SDL_", 0) == 0 || name.rfind("PELDO_", 0) == 0 || name == "LSAN_OPTIONS") {
        continue;
      }
      env.push_back(entry);
    }
    // In a sanitizer build, the system libraries' own leaks are not peldo's.
    env.push_back(leakSanitizerOptions());
    env.push_back("PELDO_PRESENT_LOG=" + log_);
    for (const std::string& e : options.environment) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int slave = -1;
    if (options.stdinTerminal || options.stdoutTerminal) {
      if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    }
    int brokenPipe[2] = {-1, -1};
    if (options.output == Output::brokenPipe || options.output == Output::stalled) {
      if (pipe2(brokenPipe, O_CLOEXEC) != 0) return;
      if (options.output == Output::brokenPipe) {
        close(brokenPipe[0]);
      } else {
        stalledReader_ = brokenPipe[0];
      }
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int devNull = open("/dev/null", O_RDWR);
      dup2(options.stdinTerminal ? slave : devNull, STDIN_FILENO);
      int out = brokenPipe[1];
      if (options.output == Output::file) {
        out = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      } else if (options.output == Output::full) {
        out = open("/dev/full", O_WRONLY);
      }
      dup2(options.stdoutTerminal ? slave : out, STDOUT_FILENO);
      const int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      for (const int fd : options.closed) close(fd);
      char* argv[] = {const_cast<char*>("peldo"), nullptr};
      execve(PELDO_PATH, argv, envp.data());
      _exit(127);
    }
    if (slave >= 0) close(slave);
    if (brokenPipe[1] >= 0) close(brokenPipe[1]);
  }

  ~PeldoProcess() {
    if (pid_ > 0 && !exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (stalledReader_ >= 0) close(stalledReader_);
    std::remove(log_.c_str());
    std::remove(stdout_.c_str());
    std::remove(stderr_.c_str());
  }

  PeldoProcess(const PeldoProcess&) = delete;
  PeldoProcess& operator=(const PeldoProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code once the program has ended, waiting up to `timeout`; -1 while it runs, and a
  // killed program counts as 1000 + the signal.
  int exitCode(std::chrono::milliseconds timeout = 0ms) {
    const auto until = SteadyClock::now() + timeout;
    while (!exitCode_) {
      drainTerminal();
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        break;
      }
      if (SteadyClock::now() >= until) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return *exitCode_;
  }

  bool running() { return exitCode() == -1; }

  std::vector<Presented> presented() const {
    std::vector<Presented> lines;
    std::istringstream in(readFile(log_));
    std::string word, scene;
    long long due, shown, cpu, thread, wall, lit;
    while (in >> word >> scene >> due >> shown >> cpu >> thread >> wall >> lit) {
      lines.push_back({scene, due, lit});
    }
    return lines;
  }

  // Waits until a presented picture satisfies `wanted`; gives it.
  std::optional<Presented> waitForPicture(const std::function<bool(const Presented&)>& wanted,
                                          std::chrono::milliseconds timeout = 15s) {
    const auto until = SteadyClock::now() + timeout;
    while (SteadyClock::now() < until) {
      for (const Presented& p : presented()) {
        if (wanted(p)) return p;
      }
      if (!running()) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Waits until more than `count` pictures have been presented, and then none for `quiet`, the
  // program waiting in a sleep of the title card; or until a picture of a later scene comes.
  bool waitForTitleSleep(std::size_t count, std::chrono::milliseconds quiet,
                         std::chrono::milliseconds timeout) {
    const auto until = SteadyClock::now() + timeout;
    std::size_t seen = count;
    auto lastNew = SteadyClock::now();
    while (SteadyClock::now() < until) {
      const std::vector<Presented> pictures = presented();
      if (pictures.size() > count && pictures.back().scene != "title") return true;
      if (pictures.size() != seen) {
        seen = pictures.size();
        lastNew = SteadyClock::now();
      } else if (seen > count && SteadyClock::now() - lastNew >= quiet) {
        return true;
      }
      if (!running()) return false;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  std::string standardOutput() const { return readFile(stdout_); }

  // Whether the stalled pipe on standard output is full, so that the next write would wait.
  bool outputStalled() const {
    int queued = 0;
    return stalledReader_ >= 0 && ioctl(stalledReader_, FIONREAD, &queued) == 0 &&
           queued >= fcntl(stalledReader_, F_GETPIPE_SZ) - 4096;
  }
  std::string standardError() const { return readFile(stderr_); }

  // Waits until the program has written `text` to its terminal.
  bool waitForTerminalOutput(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    const auto until = SteadyClock::now() + timeout;
    while (SteadyClock::now() < until) {
      drainTerminal();
      if (terminalOutput_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Types `bytes` on the program's terminal.
  bool typeOnTerminal(const std::string& bytes) const {
    return master_ >= 0 &&
           write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The modes of the program's terminal as they stand.
  std::optional<termios> terminalModes() const {
    termios modes{};
    if (master_ < 0 || tcgetattr(master_, &modes) != 0) return std::nullopt;
    return modes;
  }

 private:
  // The terminal's output is read away so that the program never blocks writing to it.
  void drainTerminal() {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      terminalOutput_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::string log_, stdout_, stderr_;
  std::string terminalOutput_;
  int master_ = -1;
  int stalledReader_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

bool titleShown(const Presented& p) { return p.scene == "title" && p.litPixels > 0; }

// A picture as 8-bit red, green, blue triples, row after row.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const { return rgb.data() + 3 * (y * width + x); }
};

// The last picture that `headless` presents in the scene loop `wanted` in a run of the intro.
RgbImage lastPictureOf(SceneLoop wanted, HeadlessHost& headless, Pacing pacing) {
  RgbImage image{320, 200, std::vector<std::uint8_t>(320 * 200 * 3)};
  ObserverFunctions watch;
  watch.presented = [&](const Picture& p, SceneLoop loop) {
    if (loop != wanted) return;
    for (std::size_t i = 0; i < 64000; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        image.rgb[3 * i + k] = sixToEightBits(p.palette[p.pixels[i]][k]);
      }
    }
  };
  runIntro(headless, pacing, &watch);
  return image;
}

// The title card as the headless host presents it.
RgbImage expectedTitleCard() {
  HeadlessHost headless;
  // The rain's first abort test ends the run: the title card is all that is needed.
  headless.pressBeforeAbortTest(6, {false, 'a', 0x1E});
  return lastPictureOf(SceneLoop::titleCard, headless, Pacing{});
}

// The greetings card as the headless host presents it.
RgbImage expectedGreetingsCard() {
  HeadlessHost headless;
  return lastPictureOf(SceneLoop::greetings, headless, Pacing{.unpaced = true});
}

// A screenshot of an X window, through ImageMagick's import.
std::optional<RgbImage> screenshot(const std::string& display, const std::string& window) {
  const std::string path = temporaryPath("window", "shot.ppm");
  if (!shell(display, "import -window " + window + " -depth 8 ppm:" + path)) return std::nullopt;
  const std::string data = readFile(path);
  std::remove(path.c_str());
  std::istringstream in(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return std::nullopt;
  RgbImage image{width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(3 * width * height))};
  in.read(reinterpret_cast<char*>(image.rgb.data()),
          static_cast<std::streamsize>(image.rgb.size()));
  if (!in) return std::nullopt;
  return image;
}

// Compares the letterboxed picture in a screenshot with the 320 x 200 picture it should show,
// at the centre of every source pixel's area; gives how many differ by more than `tolerance`.
int mismatches(const RgbImage& shot, const RgbImage& want, PictureAspect aspect, int tolerance) {
  const Rect r = letterbox({shot.width, shot.height}, aspect);
  int bad = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int sx = r.x + static_cast<int>((x + 0.5) * r.width / 320);
      const int sy = r.y + static_cast<int>((y + 0.5) * r.height / 200);
      for (int k = 0; k < 3; ++k) {
        if (std::abs(shot.at(sx, sy)[k] - want.at(x, y)[k]) > tolerance) {
          ++bad;
          break;
        }
      }
    }
  }
  return bad;
}

// Whether every pixel of the screenshot outside the letterboxed picture is black.
bool barsBlack(const RgbImage& shot, PictureAspect aspect) {
  const Rect r = letterbox({shot.width, shot.height}, aspect);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
      const std::uint8_t* p = shot.at(x, y);
      if (p[0] | p[1] | p[2]) return false;
    }
  }
  return true;
}

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XSession& server = sharedServer();
    if (!server.running()) PELDO_SKIP_WITHOUT_TOOL(server.failure());
    for (const char* tool : {"xdotool", "import"}) {
      if (!onPath(tool)) PELDO_SKIP_WITHOUT_TOOL(std::string(tool) + " is not installed");
    }
    display = server.display();
  }

  PeldoProcess::Options windowed(std::vector<std::string> extra = {}) const {
    extra.push_back("DISPLAY=" + display);
    extra.push_back("PELDO_VIDEO=window");
    return {.environment = extra};
  }

  // The X window of the running peldo.
  std::string windowOf(PeldoProcess& peldo) const {
    const auto ids = shell(
        display, "xdotool search --all --pid " + std::to_string(peldo.pid()) + " --name '^peldo$'");
    if (!ids) return "";
    std::istringstream in(*ids);
    std::string id;
    in >> id;
    return id;
  }

  // Focuses the window and types `keys` (xdotool key names).
  bool typeInto(const std::string& window, const std::vector<std::string>& keys) const {
    if (!shell(display, "xdotool windowfocus --sync " + window)) return false;
    for (const std::string& key : keys) {
      if (!shell(display, "xdotool key " + key)) return false;
    }
    return true;
  }

  std::string display;
};

class WindowHostPresenterTest : public WindowHostTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowHostPresenterTest, TitleCardOnScreenMatchesThePicture) {
  const RgbImage want = expectedTitleCard();
  PeldoProcess peldo(windowed({std::string("PELDO_PRESENTER=") + GetParam()}));
  ASSERT_TRUE(peldo.started());
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  const std::string window = windowOf(peldo);
  ASSERT_FALSE(window.empty());

  const std::optional<RgbImage> shot = screenshot(display, window);
  ASSERT_TRUE(shot);
  // The default window on a 1280 x 1024 screen: the largest 4:3 of at most 1280 x 960.
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 960);
  EXPECT_EQ(mismatches(*shot, want, PictureAspect::vga, 2), 0);

  // Resized, the window shows the same picture letterboxed in black, once it has drawn it anew
  // at the new size.
  ASSERT_TRUE(shell(display, "xdotool windowsize --sync " + window + " 1100 700"));
  std::optional<RgbImage> resized;
  const auto until = SteadyClock::now() + 5s;
  do {
    resized = screenshot(display, window);
    ASSERT_TRUE(resized);
  } while (!(mismatches(*resized, want, PictureAspect::vga, 2) == 0 &&
             barsBlack(*resized, PictureAspect::vga)) &&
           SteadyClock::now() < until);
  EXPECT_EQ(resized->width, 1100);
  EXPECT_EQ(resized->height, 700);
  EXPECT_EQ(mismatches(*resized, want, PictureAspect::vga, 2), 0);
  EXPECT_TRUE(barsBlack(*resized, PictureAspect::vga));
  EXPECT_TRUE(peldo.running()) << "a resize must not disturb the run";
}

INSTANTIATE_TEST_SUITE_P(Presenters, WindowHostPresenterTest,
                         ::testing::Values("xrender", "surface", "renderer"));

TEST_F(WindowHostTest, SquarePixelsAndScaleSetTheWindow) {
  const RgbImage want = expectedTitleCard();
  PeldoProcess peldo(windowed({"PELDO_SCALE=2", "PELDO_ASPECT=square"}));
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  const std::optional<RgbImage> shot = screenshot(display, windowOf(peldo));
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 640);
  EXPECT_EQ(shot->height, 400);
  // A whole multiple: every pixel is its source pixel, exactly.
  EXPECT_EQ(mismatches(*shot, want, PictureAspect::square, 0), 0);
}

TEST_F(WindowHostTest, KeyEndsTheRunWithExitCodeZero) {
  PeldoProcess peldo(windowed());
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  ASSERT_TRUE(typeInto(windowOf(peldo), {"a"}));
  EXPECT_EQ(peldo.exitCode(10s), 0) << peldo.standardError();
  // The key cut a title card sleep short and the next abort test took it: the run went no
  // further than the rain's first test.
  for (const Presented& p : peldo.presented()) {
    EXPECT_TRUE(p.scene == "title" || (p.scene == "rain" && p.litPixels == 0)) << p.scene;
  }
}

// Sends what a window manager sends when the user closes the window.
bool closeAsTheUserWould(const std::string& display, const std::string& window) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(x);
  return true;
}

TEST_F(WindowHostTest, ClosingTheWindowEndsTheRunWithExitCodeZero) {
  PeldoProcess peldo(windowed());
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  const std::string window = windowOf(peldo);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(closeAsTheUserWould(display, window));
  EXPECT_EQ(peldo.exitCode(10s), 0) << peldo.standardError();
}

// Standard output held full by a reader that never reads: what still ends the run.
struct StalledOutputCase {
  const char* name;
  int signal;       // sent to peldo, or 0
  const char* key;  // typed into the window, or nothing to close the window
  int exitCode;
};
void PrintTo(const StalledOutputCase& c, std::ostream* out) { *out << c.name; }

class WindowHostStalledOutputTest : public WindowHostTest,
                                    public ::testing::WithParamInterface<StalledOutputCase> {};

TEST_P(WindowHostStalledOutputTest, EndsTheRunAllTheSame) {
  // Unpaced, the rain's 90,000 characters fill the pipe at once after the title card.
  PeldoProcess::Options options = windowed({"PELDO_SPEED=max"});
  options.stdoutTerminal = false;
  options.output = PeldoProcess::Output::stalled;
  PeldoProcess peldo(options);
  // The text goes to standard output, so the title card shows nothing: any picture will do.
  ASSERT_TRUE(peldo.waitForPicture([](const Presented&) { return true; })) << peldo.standardError();
  const std::string window = windowOf(peldo);
  ASSERT_FALSE(window.empty());
  const auto until = SteadyClock::now() + 15s;
  while (!peldo.outputStalled() && peldo.running() && SteadyClock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(peldo.outputStalled()) << peldo.standardError();
  if (GetParam().signal != 0) {
    kill(peldo.pid(), GetParam().signal);
  } else if (GetParam().key != nullptr) {
    ASSERT_TRUE(typeInto(window, {GetParam().key}));
  } else {
    ASSERT_TRUE(closeAsTheUserWould(display, window));
  }
  EXPECT_EQ(peldo.exitCode(3s), GetParam().exitCode) << peldo.standardError();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WindowHostStalledOutputTest,
    ::testing::Values(StalledOutputCase{"Sigterm", SIGTERM, nullptr, 128 + SIGTERM},
                      StalledOutputCase{"Key", 0, "a", 0},
                      StalledOutputCase{"Close", 0, nullptr, 0}),
    [](const ::testing::TestParamInfo<StalledOutputCase>& test) { return test.param.name; });

// Keys that go down without reaching the keyboard buffer, as xdotool commands ("key", "keydown"
// or "keyup" and the key).
struct SleepCutCase {
  const char* name;
  std::vector<std::string> commands;
};
void PrintTo(const SleepCutCase& c, std::ostream* os) { *os << c.name; }

class WindowHostSleepCutTest : public WindowHostTest,
                               public ::testing::WithParamInterface<SleepCutCase> {};

TEST_P(WindowHostSleepCutTest, CutsSleepsShortWithoutEndingTheRun) {
  PeldoProcess peldo(windowed());
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  const std::string window = windowOf(peldo);
  ASSERT_TRUE(shell(display, "xdotool windowfocus --sync " + window));
  // Each goes down while a sleep of the title card runs and cuts it short. The next pass shows
  // its picture, and its sleep the same one again at the next refresh (14.3 ms on); the next key
  // goes once the pictures have stopped for two refreshes, while that sleep waits.
  for (const std::string& command : GetParam().commands) {
    const std::size_t before = peldo.presented().size();
    ASSERT_TRUE(shell(display, "xdotool " + command));
    ASSERT_TRUE(peldo.waitForTitleSleep(before, 30ms, 5s)) << "no picture after " << command;
  }
  const std::optional<Presented> rain =
      peldo.waitForPicture([](const Presented& p) { return p.scene == "rain"; });
  ASSERT_TRUE(rain) << "the run ended at the title card";
  // An uncut sleep of the title card lasts 17 or 18 ticks, at least 0.93 s, and shows no picture
  // but its first: no two pictures from the title card's first to the rain's are that far apart.
  const std::vector<Presented> pictures = peldo.presented();
  long long previous = -1;
  for (const Presented& p : pictures) {
    if (previous >= 0 && (p.scene == "title" || p.scene == "rain")) {
      EXPECT_LT(p.dueMicros - previous, 900'000) << "a sleep ran in full before " << p.dueMicros;
    }
    if (p.scene == "title" && p.litPixels > 0) previous = p.dueMicros;
    if (p.scene == "rain") break;
  }
  EXPECT_TRUE(peldo.running()) << "the keys must leave nothing in the buffer";
  kill(peldo.pid(), SIGTERM);
  EXPECT_EQ(peldo.exitCode(10s), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowHostSleepCutTest,
    ::testing::Values(
        // Alt+Enter and Ctrl+NumLock are withheld from the keyboard buffer, and their modifier
        // goes down before them.
        SleepCutCase{"ModifiersAlone",
                     {"key shift", "key ctrl", "key alt+Return", "key alt", "key ctrl+Num_Lock"}},
        // With no modifier going down at all, only the withheld key itself can cut the sleeps.
        SleepCutCase{"Pause", {"key Pause", "key Pause", "key Pause", "key Pause", "key Pause"}},
        // The modifier held down cuts one sleep; the withheld keys cut the others. Num Lock goes
        // down an even number of times, to leave the X server's lock as it was.
        SleepCutCase{"CtrlNumLock",
                     {"keydown ctrl", "key Num_Lock", "key Num_Lock", "key Num_Lock",
                      "key Num_Lock", "keyup ctrl"}},
        SleepCutCase{"CtrlAltNumLock",
                     {"keydown ctrl+alt", "key Num_Lock", "key Num_Lock", "key Num_Lock",
                      "key Num_Lock", "keyup ctrl+alt"}},
        SleepCutCase{
            "AltEnter",
            {"keydown alt", "key Return", "key Return", "key Return", "key Return", "keyup alt"}}),
    ::testing::PrintToStringParamName());

class WindowHostSignalTest : public WindowHostTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowHostSignalTest, SignalEndsTheRunWith128PlusItsNumber) {
  PeldoProcess peldo(windowed());
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  kill(peldo.pid(), GetParam());
  EXPECT_EQ(peldo.exitCode(10s), 128 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowHostSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

// Standard output that cannot be written ends the run, after the window has closed, as soon as
// the title card prints.
struct OutputFailureCase {
  const char* name;
  PeldoProcess::Output output;
  int exitCode;
  const char* report;  // what standard error says, or nothing
};
void PrintTo(const OutputFailureCase& c, std::ostream* os) { *os << c.name; }

class WindowHostOutputTest : public WindowHostTest,
                             public ::testing::WithParamInterface<OutputFailureCase> {};

TEST_P(WindowHostOutputTest, FailedWriteEndsTheRun) {
  PeldoProcess::Options options = windowed();
  options.stdoutTerminal = false;
  options.output = GetParam().output;
  PeldoProcess peldo(options);
  ASSERT_TRUE(peldo.started());
  EXPECT_EQ(peldo.exitCode(10s), GetParam().exitCode) << peldo.standardError();
  const std::string err = peldo.standardError();
  if (GetParam().report == nullptr) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(GetParam().report), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WindowHostOutputTest,
    ::testing::Values(
        // As `peldo | head -c 5` after head has gone: ended as SIGPIPE would, but by peldo
        // itself rather than the signal.
        OutputFailureCase{"ReaderGone", PeldoProcess::Output::brokenPipe, 128 + SIGPIPE, nullptr},
        OutputFailureCase{"DeviceFull", PeldoProcess::Output::full, 1,
                          "peldo: cannot write to standard output: No space left on device"}),
    ::testing::PrintToStringParamName());

TEST_F(WindowHostTest, StdinFromDevNullEndsAtTheFirstTest) {
  PeldoProcess::Options options = windowed();
  options.stdinTerminal = false;
  PeldoProcess peldo(options);
  EXPECT_EQ(peldo.exitCode(10s), 0) << peldo.standardError();
  // The first abort test read the end of input: nothing had been printed yet.
  for (const Presented& p : peldo.presented()) {
    EXPECT_EQ(p.scene, "title");
    EXPECT_EQ(p.litPixels, 0);
  }
}

// Started with standard descriptors closed: they read and take text as /dev/null does, and the
// connection to the X server takes none of their numbers.
struct ClosedDescriptorsCase {
  const char* name;
  std::vector<int> closed;
  // Standard input on a terminal, or PELDO_CONSOLE=window: the run goes on until a key.
  bool stdinTerminal;
  bool windowConsole;
};
void PrintTo(const ClosedDescriptorsCase& c, std::ostream* os) { *os << c.name; }

class WindowHostClosedDescriptorsTest
    : public WindowHostTest,
      public ::testing::WithParamInterface<ClosedDescriptorsCase> {};

TEST_P(WindowHostClosedDescriptorsTest, ReadAndWriteAsDevNull) {
  const ClosedDescriptorsCase& c = GetParam();
  PeldoProcess::Options options =
      windowed(c.windowConsole ? std::vector<std::string>{"PELDO_CONSOLE=window"}
                               : std::vector<std::string>{});
  options.stdinTerminal = c.stdinTerminal;
  options.stdoutTerminal = false;
  options.closed = c.closed;
  PeldoProcess peldo(options);
  ASSERT_TRUE(peldo.started());
  if (c.stdinTerminal || c.windowConsole) {
    // The title card is printed (to standard output, or in the window) and its pauses run:
    // the rain comes, and a key ends the run.
    ASSERT_TRUE(peldo.waitForPicture([](const Presented& p) { return p.scene == "rain"; }))
        << peldo.standardError();
    ASSERT_TRUE(typeInto(windowOf(peldo), {"a"}));
  }
  EXPECT_EQ(peldo.exitCode(10s), 0) << peldo.standardError();
  EXPECT_EQ(peldo.standardError(), "");
  for (const Presented& p : peldo.presented()) {
    // Drawn only where the window is the console.
    if (!c.windowConsole && p.scene == "title") {
      EXPECT_EQ(p.litPixels, 0);
    }
    if (!c.stdinTerminal && !c.windowConsole) {
      EXPECT_EQ(p.scene, "title");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, WindowHostClosedDescriptorsTest,
    ::testing::Values(
        // A closed standard input is /dev/null's end of input: the first abort test ends the run.
        ClosedDescriptorsCase{"Input", {STDIN_FILENO}, false, false},
        // A closed standard output takes the title card's text, and the X server none of it.
        ClosedDescriptorsCase{"Output", {STDOUT_FILENO}, true, false},
        ClosedDescriptorsCase{"Error", {STDERR_FILENO}, true, false},
        ClosedDescriptorsCase{
            "AllThreeWindowConsole", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, false, true}),
    [](const ::testing::TestParamInfo<ClosedDescriptorsCase>& test) { return test.param.name; });

// No display: needs no Xvfb, and so is not skipped without one.
struct NoDisplayCase {
  const char* name;
  std::vector<std::string> environment;
};
void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class WindowHostNoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(WindowHostNoDisplayTest, IsTheFatalErrorWithItsCause) {
  // Standard input and output are not terminals, so the report prompts for no key.
  PeldoProcess peldo(
      {.environment = GetParam().environment, .stdinTerminal = false, .stdoutTerminal = false});
  ASSERT_TRUE(peldo.started());
  EXPECT_EQ(peldo.exitCode(20s), 255);
  const std::string out = peldo.standardOutput();
  const std::string prefix = "\r\nIllegal function call in module PELDO    at address ";
  EXPECT_EQ(out.substr(0, prefix.size()), prefix) << out;
  EXPECT_EQ(out.size(), prefix.size() + 9 + 2) << out;
  const std::string err = peldo.standardError();
  // The probe is silent: the one line is peldo's own.
  EXPECT_EQ(err.rfind("peldo: no window can be opened: ", 0), 0u) << err;
  EXPECT_NE(err.find("PELDO_VIDEO"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowHostNoDisplayTest,
    ::testing::Values(NoDisplayCase{"WindowWithoutDisplay", {"PELDO_VIDEO=window"}},
                      // The window cannot be the console where none can be opened: no prompt.
                      NoDisplayCase{"WindowConsoleWithoutDisplay",
                                    {"PELDO_VIDEO=window", "PELDO_CONSOLE=window"}},
                      NoDisplayCase{"AutoWithoutDisplay", {"PELDO_VIDEO=auto"}},
                      // An X server that is not there: SDL would fall back to drawing offscreen.
                      NoDisplayCase{"UnreachableDisplay",
                                    {"PELDO_VIDEO=window", "DISPLAY=:64999"}}),
    ::testing::PrintToStringParamName());

// No display, on a terminal: the fatal error prompts for a key, read from the terminal.
struct FatalPromptCase {
  const char* name;
  const char* typed;  // bytes typed at the prompt, or nothing to send SIGQUIT instead
  int exitCode;
};
void PrintTo(const FatalPromptCase& c, std::ostream* os) { *os << c.name; }

class WindowHostFatalPromptTest : public ::testing::TestWithParam<FatalPromptCase> {};

TEST_P(WindowHostFatalPromptTest, DiscardsKeysTypedAheadAndRestoresTheTerminal) {
  PeldoProcess peldo({.environment = {"PELDO_VIDEO=window"}});
  ASSERT_TRUE(peldo.started());
  const std::optional<termios> before = peldo.terminalModes();
  ASSERT_TRUE(before);
  ASSERT_NE(before->c_lflag & ECHO, 0u);
  ASSERT_NE(before->c_lflag & ICANON, 0u);
  // Typed before the prompt shows: the prompt discards it.
  ASSERT_TRUE(peldo.typeOnTerminal("x"));
  ASSERT_TRUE(peldo.waitForTerminalOutput("Hit any key to return to system"));
  EXPECT_EQ(peldo.exitCode(500ms), -1) << "a key typed ahead ended the prompt";
  if (GetParam().typed != nullptr) {
    ASSERT_TRUE(peldo.typeOnTerminal(GetParam().typed));
  } else {
    kill(peldo.pid(), SIGQUIT);
  }
  EXPECT_EQ(peldo.exitCode(10s), GetParam().exitCode) << peldo.standardError();
  const std::optional<termios> after = peldo.terminalModes();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->c_lflag & (ECHO | ICANON), before->c_lflag & (ECHO | ICANON));
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowHostFatalPromptTest,
                         ::testing::Values(FatalPromptCase{"Letter", "y", 255},
                                           // A cursor key's sequence is one key.
                                           FatalPromptCase{"CursorUp", "\x1b[A", 255},
                                           FatalPromptCase{"Quit", nullptr, 128 + SIGQUIT}),
                         ::testing::PrintToStringParamName());

// ---- Ways out from outside the window ----

struct OutsideEndCase {
  const char* name;
  const char* presenter;
  const char* command;  // the xdotool command run on the window
};
void PrintTo(const OutsideEndCase& c, std::ostream* os) { *os << c.name; }

class WindowHostOutsideEndTest : public WindowHostTest,
                                 public ::testing::WithParamInterface<OutsideEndCase> {};

TEST_P(WindowHostOutsideEndTest, EndsAsAClosedWindowDoes) {
  PeldoProcess peldo(windowed({std::string("PELDO_PRESENTER=") + GetParam().presenter}));
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  const std::string window = windowOf(peldo);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(shell(display, std::string("xdotool ") + GetParam().command + " " + window));
  EXPECT_EQ(peldo.exitCode(10s), 0);
  EXPECT_EQ(peldo.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowHostOutsideEndTest,
    ::testing::Values(
        // Destroyed by another client: the requests about it fail until its end is seen.
        OutsideEndCase{"DestroyedXRender", "xrender", "windowclose"},
        OutsideEndCase{"DestroyedSurface", "surface", "windowclose"},
        OutsideEndCase{"DestroyedRenderer", "renderer", "windowclose"},
        // peldo's connection cut by the server at another client's request, as xkill does.
        OutsideEndCase{"ClientKilledXRender", "xrender", "windowkill"},
        OutsideEndCase{"ClientKilledRenderer", "renderer", "windowkill"}),
    [](const ::testing::TestParamInfo<OutsideEndCase>& test) { return test.param.name; });

// An X session of the test's own, with a window manager or none, on a screen of 1024 x 768.
class WindowHostSessionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "import", "xwininfo"}) {
      if (!onPath(tool)) PELDO_SKIP_WITHOUT_TOOL(std::string(tool) + " is not installed");
    }
    session_ = std::make_unique<XSession>(std::vector<std::string>{}, GetParam(), "1024x768x24");
    if (!session_->running()) PELDO_SKIP_WITHOUT_TOOL(session_->failure());
  }

  PeldoProcess::Options windowed(std::vector<std::string> extra = {}) const {
    extra.push_back("DISPLAY=" + session_->display());
    extra.push_back("PELDO_VIDEO=window");
    return {.environment = extra};
  }

  std::string windowOf(PeldoProcess& peldo) const {
    const auto ids =
        shell(session_->display(),
              "xdotool search --all --pid " + std::to_string(peldo.pid()) + " --name '^peldo$'");
    std::istringstream in(ids.value_or(""));
    std::string id;
    in >> id;
    return id;
  }

  // Where the window is on the screen and how large, as the X server has it.
  std::optional<Rect> geometry(const std::string& window) const {
    const auto info = shell(session_->display(), "xwininfo -id " + window);
    if (!info) return std::nullopt;
    Rect r{-1, -1, -1, -1};
    std::istringstream in(*info);
    std::string line;
    const auto field = [&](const char* name, int& value) {
      if (line.find(name) != std::string::npos) value = std::stoi(line.substr(line.find(':') + 1));
    };
    while (std::getline(in, line)) {
      field("Absolute upper-left X", r.x);
      field("Absolute upper-left Y", r.y);
      if (line.find("  Width:") != std::string::npos) field("Width", r.width);
      if (line.find("  Height:") != std::string::npos) field("Height", r.height);
    }
    return r;
  }

  // The screen's picture cut to `area`.
  std::optional<RgbImage> screenArea(const Rect& area) const {
    const std::optional<RgbImage> screen = screenshot(session_->display(), "root");
    if (!screen || area.x < 0 || area.y < 0 || area.x + area.width > screen->width ||
        area.y + area.height > screen->height) {
      return std::nullopt;
    }
    const auto row = static_cast<std::size_t>(3 * area.width);
    RgbImage cut{area.width, area.height,
                 std::vector<std::uint8_t>(row * static_cast<std::size_t>(area.height))};
    for (int y = 0; y < area.height; ++y) {
      std::memcpy(cut.rgb.data() + row * static_cast<std::size_t>(y),
                  screen->at(area.x, area.y + y), row);
    }
    return cut;
  }

  std::unique_ptr<XSession> session_;
};

TEST_P(WindowHostSessionTest, FullscreenAndBackShowTheWholePictureEachTime) {
  const RgbImage want = expectedGreetingsCard();
  // Unpaced, the greetings card comes within seconds and stays for seven, each Alt+Enter cutting
  // one or two of its pauses short.
  PeldoProcess peldo(windowed({"PELDO_FULLSCREEN=1", "PELDO_SPEED=max"}));
  ASSERT_TRUE(peldo.waitForPicture(
      [](const Presented& p) { return p.scene == "greetings" && p.litPixels > 0; }, 30s))
      << peldo.standardError();
  const std::string window = windowOf(peldo);
  ASSERT_FALSE(window.empty());
  // Fullscreen covers the screen; the window between is the default one, 3 x (320 x 240), which
  // fits 1024 x 768 with or without a frame.
  const Rect screen{0, 0, 1024, 768};
  const Size windowedSize{960, 720};
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step == 1 ? "windowed" : "fullscreen");
    if (step > 0) {
      ASSERT_TRUE(
          shell(session_->display(), "xdotool windowfocus --sync " + window + " key alt+Return"));
    }
    std::optional<Rect> at;
    std::optional<RgbImage> shot;
    const auto whole = [&] {
      at = geometry(window);
      if (!at) return false;
      const bool sized = step == 1 ? (Size{at->width, at->height} == windowedSize) : *at == screen;
      if (!sized) return false;
      shot = screenArea(*at);
      return shot && mismatches(*shot, want, PictureAspect::vga, 2) == 0 &&
             barsBlack(*shot, PictureAspect::vga);
    };
    const auto until = SteadyClock::now() + 5s;
    while (!whole() && SteadyClock::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(at);
    if (step == 1) {
      EXPECT_EQ((Size{at->width, at->height}), windowedSize);
    } else {
      EXPECT_EQ(*at, screen);
    }
    ASSERT_TRUE(shot) << "the window is not wholly on the screen";
    EXPECT_EQ(mismatches(*shot, want, PictureAspect::vga, 2), 0);
    EXPECT_TRUE(barsBlack(*shot, PictureAspect::vga));
  }
  EXPECT_TRUE(peldo.running()) << "the run ended before the greetings card did";
  kill(peldo.pid(), SIGTERM);
  EXPECT_EQ(peldo.exitCode(10s), 128 + SIGTERM);
}

TEST_P(WindowHostSessionTest, AWindowDestroyedFromOutsideEndsTheRunEveryTime) {
  // Under a window manager about every other run used to hang at its end, in SDL's wait for the
  // window to be unmapped: a few runs in a row show it.
  for (int round = 1; round <= 5; ++round) {
    PeldoProcess peldo(windowed());
    ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
    const std::string window = windowOf(peldo);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(shell(session_->display(), "xdotool windowclose " + window));
    const int code = peldo.exitCode(5s);
    ASSERT_EQ(code, 0) << "round " << round << (code == -1 ? ": still running" : "");
    EXPECT_EQ(peldo.standardError(), "");
  }
}

TEST_P(WindowHostSessionTest, LostDisplayIsOneLineAndItsOwnExitCode) {
  PeldoProcess peldo(windowed());
  ASSERT_TRUE(peldo.waitForPicture(titleShown)) << peldo.standardError();
  session_->killServer();
  EXPECT_EQ(peldo.exitCode(10s), DisplayLostExitCode);
  EXPECT_EQ(peldo.standardError(), "peldo: the display " + session_->display() +
                                       " has gone (its X server no longer answers)\n");
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowHostSessionTest, ::testing::Values("openbox", ""),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                           return std::string(*test.param ? test.param : "None");
                         });

}  // namespace
}  // namespace peldo::testing
