// Tests of the terminal host against a fake terminal: peldo on a pty of the test's own, which
// answers the host's queries (or does not), and whose output is read back: the graphics chosen,
// the sixel images decoded, kitty's images read from where they were sent, in the order sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "hosts/terminal_images.h"
#include "hosts/terminal_query.h"
#include "hosts/terminal_settings.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/present_convert.h"
#include "test_support.h"

namespace peldo {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

// The title card as the intro shows it during its first sleep.
const StoredPicture& titleCard() {
  static const StoredPicture card = [] {
    StoredPicture p;
    bool found = false;
    HeadlessHost host;
    testing::ObserverFunctions watch;
    watch.presented = [&](const Picture& picture, SceneLoop loop) {
      if (found || loop != SceneLoop::titleCard) return;
      for (int i = 0; i < VisibleBytes && !found; ++i) found = picture.pixels[i] != 0;
      if (found) p.store(picture);
    };
    host.pressBeforeAbortTest(2, KeyPress{false, 'x', 0});
    runIntro(host, Pacing{}, &watch);
    return p;
  }();
  return card;
}

// ---------------------------------------------------------------------------------------------
// The fake terminal

// How the fake terminal answers the host's queries.
struct FakeAnswers {
  std::string attributes;              // the answer to CSI c, without CSI; empty: no answer
  std::string cellSize;                // the answer to CSI 16 t, without CSI; empty: no answer
  bool kitty = false;                  // answers kitty's graphics queries
  bool kittySharedMemory = false;      // and reads images from shared memory
  std::chrono::milliseconds delay{0};  // the answers come this late
};

std::string base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = bits << 6 | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xFF));
    }
  }
  return out;
}

// peldo on a pty of its own, as its controlling terminal, in an environment of the test's.
class FakeTerminal {
 public:
  FakeTerminal(TerminalSize size, const std::vector<std::string>& environment, FakeAnswers answers)
      : answers_(std::move(answers)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    const std::string slave = ptsname(master_);
    winsize ws{static_cast<unsigned short>(size.rows), static_cast<unsigned short>(size.columns),
               static_cast<unsigned short>(size.widthPixels),
               static_cast<unsigned short>(size.heightPixels)};
    ioctl(master_, TIOCSWINSZ, &ws);
    // In a sanitizer build, the system libraries' own leaks (GLib's, for iTerm2 images) are not
    // peldo's.
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "PELDO_VIDEO=terminal", "PATH=/usr/bin:/bin",
                                    testing::leakSanitizerOptions()};
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(PELDO_PATH), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);  // the first terminal a session opens is its own
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      execve(PELDO_PATH, argv, envp.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~FakeTerminal() {
    if (!exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  // Reads what peldo writes, answering its queries, until `done` holds for the output so far or
  // `timeout` has passed. Gives whether `done` held.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout) {
    const auto until = Clock_::now() + timeout;
    for (;;) {
      pump();
      if (done(output_)) return true;
      if (Clock_::now() >= until || exitCode_) return done(output_);
      std::this_thread::sleep_for(2ms);
    }
  }

  void type(std::string_view bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The exit code once peldo has ended, within `timeout`.
  std::optional<int> exitCode(std::chrono::milliseconds timeout) {
    readUntil([&](const std::string&) { return reap(); }, timeout);
    return exitCode_;
  }

  bool running() { return !reap(); }
  const std::string& output() const { return output_; }
  // The images kitty was sent through shared memory, by image id, as the fake kitty read them.
  std::vector<std::string> sharedMemoryImages;

 private:
  bool reap() {
    if (exitCode_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exitCode_.has_value();
  }

  void pump() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    answerQueries();
    while (!replies_.empty() && replies_.front().first <= Clock_::now()) {
      type(replies_.front().second);
      replies_.erase(replies_.begin());
    }
  }

  void reply(const std::string& text) {
    replies_.emplace_back(Clock_::now() + answers_.delay, text);
  }

  // Answers the queries written since the last look, in the order written, as a terminal
  // would; and reads the images sent through shared memory, which a kitty removes once read.
  void answerQueries() {
    for (;;) {
      const std::size_t esc = output_.find('\x1b', scanned_);
      if (esc == std::string::npos) {
        scanned_ = output_.size();
        return;
      }
      const std::string_view rest = std::string_view(output_).substr(esc);
      auto startsWith = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
      if (startsWith("\x1b[c")) {
        if (!answers_.attributes.empty()) reply("\x1b[" + answers_.attributes);
      } else if (startsWith("\x1b[16t")) {
        if (!answers_.cellSize.empty()) reply("\x1b[" + answers_.cellSize);
      } else if (startsWith("\x1b_G")) {
        const std::size_t end = rest.find("\x1b\\");
        if (end == std::string_view::npos) return;  // the rest is still to come
        kittyCommand(rest.substr(3, end - 3));
      } else if (rest.size() < 8) {
        return;
      }
      scanned_ = esc + 1;
    }
  }

  void kittyCommand(std::string_view command) {
    if (!answers_.kitty) return;
    const std::size_t semicolon = command.find(';');
    const std::string_view keys = command.substr(0, semicolon);
    const std::string payload = semicolon == std::string_view::npos
                                    ? std::string()
                                    : base64Decode(command.substr(semicolon + 1));
    auto has = [&](std::string_view key) {
      return ("," + std::string(keys) + ",").find("," + std::string(key) + ",") !=
             std::string::npos;
    };
    const bool query = has("a=q");
    const bool sharedMemory = has("t=s");
    std::string id;
    if (const std::size_t at = ("," + std::string(keys)).find(",i="); at != std::string::npos) {
      id = std::string(keys.substr(at + 2, keys.find(',', at + 2) - at - 2));
    }
    if (sharedMemory) {
      std::string image;
      const int fd = answers_.kittySharedMemory ? shm_open(payload.c_str(), O_RDONLY, 0) : -1;
      if (fd >= 0) {
        struct stat st {};
        fstat(fd, &st);
        image.resize(static_cast<std::size_t>(st.st_size));
        EXPECT_EQ(pread(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
        close(fd);
        shm_unlink(payload.c_str());
        if (!query) sharedMemoryImages.push_back(image);
      }
      if (query) {
        reply("\x1b_Gi=" + id + (fd >= 0 ? ";OK" : ";ENOENT:No such file or directory") + "\x1b\\");
      }
      return;
    }
    if (query) {
      // Temporary files are not taken; images in the sequence are.
      reply("\x1b_Gi=" + id + (has("t=t") ? ";EBADF:no temporary files" : ";OK") + "\x1b\\");
    }
  }

  FakeAnswers answers_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::string output_;
  std::size_t scanned_ = 0;
  std::vector<std::pair<Clock_::time_point, std::string>> replies_;
};

// The number of times `what` occurs in `text`.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Detection

struct DetectCase {
  const char* name;
  std::vector<std::string> environment;
  FakeAnswers answers;
  TerminalGraphics expected;
};
void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.name; }

// What a presentation of each graphics writes, and none of the others do.
bool drawsWith(const std::string& output, TerminalGraphics graphics) {
  const bool sixels = output.find("\x1bP0;1;0q") != std::string::npos;
  const bool kitty = output.find("\x1b_Ga=t") != std::string::npos;
  const bool symbols = output.find("\xe2\x96") != std::string::npos;  // U+2580 to U+25BF
  switch (graphics) {
    case TerminalGraphics::sixels: return sixels && !kitty && !symbols;
    case TerminalGraphics::kitty: return kitty && !sixels && !symbols;
    case TerminalGraphics::symbols: return symbols && !sixels && !kitty;
    case TerminalGraphics::iterm2: break;
  }
  return false;
}

class TerminalDetection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(TerminalDetection, PicksTheGraphicsTheTerminalAnswersWith) {
  const DetectCase& c = GetParam();
  FakeTerminal terminal({100, 30, 0, 0}, c.environment, c.answers);
  // The title card's text is drawn 1 s into the run at the latest.
  EXPECT_TRUE(terminal.readUntil([&](const std::string& out) { return drawsWith(out, c.expected); },
                                 3000ms))
      << "sixels " << occurrences(terminal.output(), "\x1bP0;1;0q") << ", kitty "
      << occurrences(terminal.output(), "\x1b_Ga=t") << ", symbols "
      << occurrences(terminal.output(), "\xe2\x96");
  // The answers, however late, were no keys: the intro goes on until one is typed.
  terminal.readUntil([](const std::string&) { return false; }, c.answers.delay + 300ms);
  EXPECT_TRUE(terminal.running()) << "ended without a key";
  terminal.type("x");
  EXPECT_EQ(terminal.exitCode(3000ms), 0);
}

const std::string XtermWithSixels = "?63;1;2;4;6;9;15;16;22;28c";
const std::string XtermWithoutSixels = "?62;22c";

INSTANTIATE_TEST_SUITE_P(
    Answers, TerminalDetection,
    ::testing::Values(
        DetectCase{"SixelsInTheAttributes",
                   {"TERM=xterm-256color"},
                   FakeAnswers{XtermWithSixels, "6;20;10t"},
                   TerminalGraphics::sixels},
        DetectCase{"NoSixelsInTheAttributes",
                   {"TERM=xterm-256color"},
                   FakeAnswers{XtermWithoutSixels, "6;20;10t"},
                   TerminalGraphics::symbols},
        // The answers hold over the environment's guess.
        DetectCase{"AnsweredFootWithoutSixels",
                   {"TERM=foot"},
                   FakeAnswers{XtermWithoutSixels, ""},
                   TerminalGraphics::symbols},
        DetectCase{"KittyGraphicsAnswered",
                   {"TERM=xterm-256color"},
                   FakeAnswers{XtermWithoutSixels, "6;20;10t", true},
                   TerminalGraphics::kitty},
        DetectCase{"KittyBeforeSixels",
                   {"TERM=xterm-256color"},
                   FakeAnswers{XtermWithSixels, "6;20;10t", true},
                   TerminalGraphics::kitty},
        // No answer in time: the environment's guess.
        DetectCase{
            "SilentXterm", {"TERM=xterm-256color"}, FakeAnswers{}, TerminalGraphics::symbols},
        DetectCase{"SilentFoot", {"TERM=foot"}, FakeAnswers{}, TerminalGraphics::sixels},
        DetectCase{"SilentKitty", {"TERM=xterm-kitty"}, FakeAnswers{}, TerminalGraphics::kitty},
        DetectCase{"LateAnswers",
                   {"TERM=xterm-256color"},
                   FakeAnswers{XtermWithSixels, "6;20;10t", true, true, 700ms},
                   TerminalGraphics::symbols},
        // Inside tmux or screen always symbols, and the setting holds whatever the answers.
        DetectCase{"InsideTmux",
                   {"TERM=screen", "TMUX=/tmp/tmux-0/default,1,0"},
                   FakeAnswers{XtermWithSixels, ""},
                   TerminalGraphics::symbols},
        DetectCase{"SettingHolds",
                   {"TERM=xterm-256color", "PELDO_TERMINAL=symbols"},
                   FakeAnswers{XtermWithSixels, "6;20;10t", true},
                   TerminalGraphics::symbols},
        DetectCase{"SettingSixels",
                   {"TERM=xterm-256color", "PELDO_TERMINAL=sixels"},
                   FakeAnswers{XtermWithoutSixels, ""},
                   TerminalGraphics::sixels}),
    [](const ::testing::TestParamInfo<DetectCase>& test) { return std::string(test.param.name); });

TEST(TerminalDetection, KeysTypedWhileTheTerminalIsAskedAreKept) {
  // The key comes while the answers are on their way.
  FakeTerminal terminal({100, 30, 0, 0}, {"TERM=xterm-256color"},
                        FakeAnswers{"?62;22c", "6;20;10t", false, false, 50ms});
  ASSERT_TRUE(terminal.readUntil(
      [](const std::string& out) { return out.find("\x1b[c") != std::string::npos; }, 3000ms));
  terminal.type("q");
  EXPECT_EQ(terminal.exitCode(3000ms), 0);
}

TEST(TerminalAnswers, AreTakenOutOfTheBytesTyped) {
  const std::string bytes =
      "a\x1b[?62;4;22c\x1b[A\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;ENOENT:gone\x1b\\\x1b[6;16;8tb\x1b[";
  TerminalAnswers answers;
  std::string typed;
  const std::size_t used = takeTerminalAnswers(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), false, answers,
      typed);
  EXPECT_EQ(used, bytes.size() - 2) << "the unfinished CSI waits";
  EXPECT_EQ(typed, "a\x1b[Ab");
  EXPECT_TRUE(answers.answered);
  EXPECT_TRUE(answers.sixels);
  EXPECT_TRUE(answers.kitty);
  EXPECT_FALSE(answers.kittySharedMemory);
  EXPECT_EQ(answers.cellWidth, 8);
  EXPECT_EQ(answers.cellHeight, 16);
  // A 4 that is the terminal's class is no sixels.
  TerminalAnswers vt = {};
  typed.clear();
  const std::string classFour = "\x1b[?4c";
  takeTerminalAnswers(
      std::span(reinterpret_cast<const std::uint8_t*>(classFour.data()), classFour.size()), true,
      vt, typed);
  EXPECT_TRUE(vt.answered);
  EXPECT_FALSE(vt.sixels);
}

// ---------------------------------------------------------------------------------------------
// Sixels decoded

// A sixel image as a terminal would paint it: each pixel's colour register, -1 where none was
// painted, and the registers' colours in percent.
struct SixelImage {
  int width = 0;  // from the raster attributes
  int height = 0;
  int aspectNumerator = 0;
  int aspectDenominator = 0;
  int paintedWidth = 0;  // how far the sixels reached
  int paintedHeight = 0;
  std::vector<int> registers;
  std::map<int, std::array<int, 3>> colours;
  int at(int x, int y) const {
    return x < width && y < height ? registers[static_cast<std::size_t>(y * width + x)] : -1;
  }
};

// Decodes the sixel image of `dcs` (from ESC P to ESC \).
SixelImage decodeSixels(std::string_view dcs) {
  SixelImage image;
  std::size_t i = dcs.find('q') + 1;
  auto number = [&] {
    int v = 0;
    while (i < dcs.size() && dcs[i] >= '0' && dcs[i] <= '9') v = v * 10 + (dcs[i++] - '0');
    return v;
  };
  int x = 0;
  int y = 0;
  int colour = 0;
  while (i < dcs.size() && dcs[i] != '\x1b') {
    const char c = dcs[i];
    if (c == '"') {
      ++i;
      image.aspectNumerator = number();
      ++i;
      image.aspectDenominator = number();
      ++i;
      image.width = number();
      ++i;
      image.height = number();
      image.registers.assign(static_cast<std::size_t>(image.width * image.height), -1);
    } else if (c == '#') {
      ++i;
      colour = number();
      if (i < dcs.size() && dcs[i] == ';') {
        ++i;
        EXPECT_EQ(number(), 2) << "RGB";
        std::array<int, 3> rgb{};
        for (int& v : rgb) {
          ++i;
          v = number();
        }
        image.colours[colour] = rgb;
      }
    } else if (c == '$') {
      x = 0;
      ++i;
    } else if (c == '-') {
      x = 0;
      y += 6;
      ++i;
    } else {
      int repeat = 1;
      if (c == '!') {
        ++i;
        repeat = number();
      }
      const int bits = dcs[i++] - '?';
      EXPECT_TRUE(bits >= 0 && bits < 64) << "not a sixel: " << dcs[i - 1];
      for (int r = 0; r < repeat; ++r, ++x) {
        for (int k = 0; k < 6; ++k) {
          if ((bits >> k & 1) == 0) continue;
          image.paintedWidth = std::max(image.paintedWidth, x + 1);
          image.paintedHeight = std::max(image.paintedHeight, y + k + 1);
          if (x < image.width && y + k < image.height) {
            image.registers[static_cast<std::size_t>((y + k) * image.width + x)] = colour;
          }
        }
      }
    }
  }
  return image;
}

// The last whole sixel image in `output`.
std::optional<std::string> lastSixelImage(const std::string& output) {
  const std::size_t start = output.rfind("\x1bP0;1;0q");
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = output.find("\x1b\\", start);
  if (end == std::string::npos) return std::nullopt;
  return output.substr(start, end + 2 - start);
}

// Whether the image shows `picture` at its size: every pixel the register of the palette entry
// of the source pixel under its centre, and every register that entry's colour in percent,
// within 2 of 255 of it when read back.
void expectSixelsShow(const SixelImage& image, const StoredPicture& picture) {
  EXPECT_EQ(image.aspectNumerator, 1);
  EXPECT_EQ(image.aspectDenominator, 1);
  EXPECT_EQ(image.paintedWidth, image.width);
  EXPECT_EQ(image.paintedHeight, image.height);
  const std::vector<int> columns = nearestSources(ScreenWidth, image.width);
  const std::vector<int> rows = nearestSources(ScreenHeight, image.height);
  int wrongPixels = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int index = picture.pixels[static_cast<std::size_t>(
          rows[static_cast<std::size_t>(y)] * ScreenWidth + columns[static_cast<std::size_t>(x)])];
      wrongPixels += image.at(x, y) != index;
    }
  }
  EXPECT_EQ(wrongPixels, 0);
  const RgbPalette rgb = expandPalette(picture.palette);
  int worst = 0;
  for (const auto& [index, percent] : image.colours) {
    for (int k = 0; k < 3; ++k) {
      const int shown = (percent[static_cast<std::size_t>(k)] * 255 + 50) / 100;
      worst = std::max(worst, std::abs(shown - rgb[static_cast<std::size_t>(3 * index + k)]));
    }
  }
  EXPECT_LE(worst, 2);
}

TEST(TerminalSixels, EncodeEveryColourOfThePaletteExactly) {
  // Every 6-bit intensity in every component, and every intensity's percent read back.
  std::vector<std::uint8_t> pixels(VisibleBytes);
  StoredPicture p;
  for (int i = 0; i < 256; ++i) {
    p.palette[i][0] = static_cast<std::uint8_t>(i % 64);
    p.palette[i][1] = static_cast<std::uint8_t>(63 - i % 64);
    p.palette[i][2] = static_cast<std::uint8_t>(i / 4);
  }
  for (int i = 0; i < VisibleBytes; ++i)
    p.pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 256 ^ i / 320);
  for (const auto& [width, height] :
       {std::pair{320, 200}, {640, 480}, {613, 460}, {160, 120}, {1, 1}, {1000, 7}}) {
    std::string out;
    appendSixelImage(p.view(), width, height, out);
    const SixelImage image = decodeSixels(out);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    expectSixelsShow(image, p);
  }
  for (int v = 0; v < 256; ++v) {
    EXPECT_LE(std::abs((percentOfEightBits(v) * 255 + 50) / 100 - v), 2) << v;
  }
}

struct SixelTerminalCase {
  const char* name;
  TerminalSize size;     // as TIOCGWINSZ gives it
  std::string cellSize;  // as CSI 16 t answers it
  int width, height;     // the image
  int column, row;       // where it starts, counted from 1
};
void PrintTo(const SixelTerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalSixelsInAFakeTerminal : public ::testing::TestWithParam<SixelTerminalCase> {};

TEST_P(TerminalSixelsInAFakeTerminal, ShowTheTitleCardExactlyInTheFourByThreeShape) {
  const SixelTerminalCase& c = GetParam();
  FakeTerminal terminal(c.size, {"TERM=xterm-256color"}, FakeAnswers{XtermWithSixels, c.cellSize});
  // The title card's pictures: the last one shown in its first second.
  std::string dcs;
  ASSERT_TRUE(terminal.readUntil(
      [&](const std::string& out) {
        const std::optional<std::string> image = lastSixelImage(out);
        if (image && image->find("#14;2;100;100;33") != std::string::npos) dcs = *image;
        return !dcs.empty();
      },
      3000ms));
  const SixelImage image = decodeSixels(dcs);
  EXPECT_EQ(image.width, c.width);
  EXPECT_EQ(image.height, c.height);
  EXPECT_LE(std::abs(3 * image.width - 4 * image.height), 3) << "4:3 within one pixel";
  expectSixelsShow(image, titleCard());
  const std::string at = "\x1b[" + std::to_string(c.row) + ";" + std::to_string(c.column) + "H";
  const std::size_t start = terminal.output().rfind("\x1bP0;1;0q");
  EXPECT_EQ(terminal.output().rfind(at, start), start - at.size()) << "placed at " << at;
  terminal.type("x");
  EXPECT_EQ(terminal.exitCode(3000ms), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalSixelsInAFakeTerminal,
    ::testing::Values(
        // 80 x 23 cells of 10 x 20 for the image: 800 x 460, of which 613 x 460 is 4:3.
        SixelTerminalCase{"CellSizeAnswered", {80, 24, 0, 0}, "6;20;10t", 613, 460, 10, 1},
        // The size in pixels from TIOCGWINSZ: 120 x 39 cells of 8 x 17 for the image.
        SixelTerminalCase{"PixelsInTheWindowSize", {120, 40, 960, 680}, "", 884, 663, 5, 1},
        // Wide cells: the width is the limit, the picture centred down.
        SixelTerminalCase{"WidthTheLimit", {40, 40, 640, 640}, "", 640, 480, 1, 5},
        // No cell size at all: cells of 10 x 20 are taken.
        SixelTerminalCase{"NoCellSize", {80, 24, 0, 0}, "", 613, 460, 10, 1}),
    [](const ::testing::TestParamInfo<SixelTerminalCase>& test) {
      return std::string(test.param.name);
    });

// ---------------------------------------------------------------------------------------------
// Kitty

// Inflates what zlib compressed into `size` bytes.
std::string inflateAll(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  uLongf length = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(compressed.data()),
                       static_cast<uLong>(compressed.size())),
            Z_OK);
  EXPECT_EQ(length, size);
  return out;
}

// Whether `rgb` shows `picture` at width x height, the source pixel under each pixel's centre.
int pixelsDiffering(const std::string& rgb, int width, int height, const StoredPicture& picture) {
  const std::vector<int> columns = nearestSources(ScreenWidth, width);
  const std::vector<int> rows = nearestSources(ScreenHeight, height);
  const RgbPalette palette = expandPalette(picture.palette);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int index = picture.pixels[static_cast<std::size_t>(
          rows[static_cast<std::size_t>(y)] * ScreenWidth + columns[static_cast<std::size_t>(x)])];
      const auto* got = reinterpret_cast<const std::uint8_t*>(
          &rgb[static_cast<std::size_t>((y * width + x) * 3)]);
      wrong += std::memcmp(got, &palette[static_cast<std::size_t>(3 * index)], 3) != 0;
    }
  }
  return wrong;
}

// The kitty commands (what is between ESC _ G and ESC \) in `output`, and where each is.
struct KittyCommand {
  std::size_t at;
  std::string text;
};
std::vector<KittyCommand> kittyCommands(const std::string& output) {
  std::vector<KittyCommand> commands;
  for (std::size_t at = output.find("\x1b_G"); at != std::string::npos;
       at = output.find("\x1b_G", at + 1)) {
    const std::size_t end = output.find("\x1b\\", at);
    if (end == std::string::npos) break;
    commands.push_back({at, output.substr(at + 3, end - at - 3)});
  }
  return commands;
}

class TerminalKittyInAFakeTerminal : public ::testing::TestWithParam<bool> {};

TEST_P(TerminalKittyInAFakeTerminal, SendsEachImageBeforeAShortUpdateThatShowsIt) {
  const bool sharedMemory = GetParam();
  // 100 x 29 cells of 10 x 20 for the image: 773 x 580 from pixel 113, 0: cell 11 and 3 pixels.
  FakeTerminal terminal({100, 30, 1000, 600}, {"TERM=xterm-kitty"},
                        FakeAnswers{XtermWithoutSixels, "", true, sharedMemory});
  ASSERT_TRUE(terminal.readUntil(
      [&](const std::string& out) { return occurrences(out, "a=p,") >= 2; }, 4000ms));
  terminal.type("x");
  EXPECT_EQ(terminal.exitCode(3000ms), 0);
  const std::string& out = terminal.output();
  // Each image goes whole before the synchronised update that places it; the update holds only
  // the cursor, the placement and the deletion of the image shown before.
  std::size_t placed = 0;
  std::string lastImage;
  for (std::size_t begin = out.find("\x1b[?2026h"); begin != std::string::npos;
       begin = out.find("\x1b[?2026h", begin + 1)) {
    const std::size_t end = out.find("\x1b[?2026l", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string update = out.substr(begin, end - begin);
    if (update.find("a=p,") == std::string::npos) continue;
    EXPECT_EQ(update.find("a=t"), std::string::npos) << "image data inside the update";
    EXPECT_LT(update.size(), 200u);
    EXPECT_NE(update.find("\x1b[1;12H\x1b_Ga=p,i="), std::string::npos) << update;
    EXPECT_NE(update.find(",X=3"), std::string::npos) << update;
    // The image it places was sent before it, after the update before.
    const std::size_t id = update.find("a=p,i=") + 6;
    const std::string imageId = update.substr(id, update.find(',', id) - id);
    const std::size_t sent = out.rfind("a=t,f=24,s=773,v=580,i=" + imageId, begin);
    ASSERT_NE(sent, std::string::npos);
    EXPECT_GT(sent, placed);
    if (placed > 0) {
      EXPECT_NE(update.find("a=d,d=I,i="), std::string::npos) << update;
    }
    placed = end;
  }
  EXPECT_GE(placed, 1u);
  // The images are the pictures at their size, pixel for pixel.
  const std::vector<KittyCommand> commands = kittyCommands(out);
  int titleCards = 0;
  if (sharedMemory) {
    EXPECT_EQ(occurrences(out, "t=s,"), terminal.sharedMemoryImages.size() + 1) << "and the query";
    for (const std::string& image : terminal.sharedMemoryImages) {
      ASSERT_EQ(image.size(), 773u * 580u * 3u);
      titleCards += pixelsDiffering(image, 773, 580, titleCard()) == 0;
    }
  } else {
    EXPECT_EQ(occurrences(out, "t=s,"), 1u) << "the query alone";
    std::string data;
    for (const KittyCommand& command : commands) {
      if (command.text.find("a=q") != std::string::npos ||
          (command.text.find("a=t") == std::string::npos && data.empty())) {
        continue;
      }
      data += command.text.substr(command.text.find(';') + 1);
      if (command.text.find("m=0") != std::string::npos) {
        titleCards += pixelsDiffering(inflateAll(base64Decode(data), 773u * 580u * 3u), 773, 580,
                                      titleCard()) == 0;
        data.clear();
      }
    }
  }
  EXPECT_GE(titleCards, 1);
}

INSTANTIATE_TEST_SUITE_P(Media, TerminalKittyInAFakeTerminal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& medium) {
                           return std::string(medium.param ? "SharedMemory" : "ThroughTheTerminal");
                         });

}  // namespace
}  // namespace peldo
