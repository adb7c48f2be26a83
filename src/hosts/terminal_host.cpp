// The terminal host: libchafa pictures, raw-mode keys, the signals and the terminal's restore.
#include "hosts/terminal_host.h"

#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "hosts/ignored_sigpipe.h"
#include "hosts/terminal_keys.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/present_convert.h"
#include "platform/program.h"

extern char** environ;

namespace peldo {

// ---------------------------------------------------------------------------------------------
// Settings, geometry and the picture's colours

std::optional<TerminalGraphics> parseTerminalGraphics(std::string_view text) {
  if (text == "symbols") return TerminalGraphics::symbols;
  if (text == "sixels") return TerminalGraphics::sixels;
  if (text == "kitty") return TerminalGraphics::kitty;
  if (text == "iterm2") return TerminalGraphics::iterm2;
  return std::nullopt;
}

std::string_view terminalGraphicsName(TerminalGraphics graphics) {
  switch (graphics) {
    case TerminalGraphics::kitty: return "kitty";
    case TerminalGraphics::sixels: return "sixels";
    case TerminalGraphics::iterm2: return "iterm2";
    case TerminalGraphics::symbols: break;
  }
  return "symbols";
}

namespace {

const char* environmentValue(char** environment, std::string_view name) {
  for (char** entry = environment; entry && *entry; ++entry) {
    std::string_view e(*entry);
    if (e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=') {
      return *entry + name.size() + 1;
    }
  }
  return nullptr;
}

}  // namespace

TerminalGraphics detectTerminalGraphics(char** environment) {
  if (environmentValue(environment, "TMUX") || environmentValue(environment, "STY")) {
    return TerminalGraphics::symbols;
  }
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
  TerminalGraphics graphics = TerminalGraphics::symbols;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
    graphics = TerminalGraphics::kitty;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
    graphics = TerminalGraphics::sixels;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
    graphics = TerminalGraphics::iterm2;
  }
  chafa_term_info_unref(info);
  return graphics;
}

std::optional<double> parseTerminalFps(std::string_view text) {
  double fps = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fps);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!(fps > 0) || fps > 1000) return std::nullopt;
  return fps;
}

PictureArea pictureArea(const TerminalSize& size, TerminalGraphics graphics) {
  const int columns = std::max(size.columns, 1);
  int rows = std::max(size.rows, 1);
  if (graphics != TerminalGraphics::symbols && rows > 1) --rows;
  double cellWidth = 1;
  double cellHeight = 2;
  if (size.widthPixels > 0 && size.heightPixels > 0) {
    cellWidth = static_cast<double>(size.widthPixels) / columns;
    cellHeight = static_cast<double>(size.heightPixels) / std::max(size.rows, 1);
  }
  PictureArea area{};
  if (columns * cellWidth * 3 <= rows * cellHeight * 4) {
    area.columns = columns;
    area.rows = std::clamp(
        static_cast<int>(std::lround(columns * cellWidth * 3 / (4 * cellHeight))), 1, rows);
  } else {
    area.rows = rows;
    area.columns = std::clamp(
        static_cast<int>(std::lround(rows * cellHeight * 4 / (3 * cellWidth))), 1, columns);
  }
  area.column = (columns - area.columns) / 2;
  area.row = (rows - area.rows) / 2;
  return area;
}

bool PresentationCap::admit(double seconds) {
  if (started_ && seconds < next_) return false;
  // Late by more than a period: the schedule starts again from now rather than catching up.
  if (!started_ || seconds - next_ >= period_) next_ = seconds;
  started_ = true;
  next_ += period_;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The encoder

namespace {

// The pixels of one cell that kitty and iTerm2 images are sent with: they scale the image to
// its cells themselves, so sending about 640 x 400 keeps every VGA pixel and the bytes few.
constexpr int ScaledImageWidth = 640;
constexpr int ScaledImageHeight = 400;
// Cell pixels for sixels when the terminal does not tell them.
constexpr int DefaultCellWidth = 10;
constexpr int DefaultCellHeight = 20;

// The words 0xFFRRGGBB as chafa reads them: bytes blue, green, red, alpha in memory on a
// little-endian machine, alpha, red, green, blue on a big-endian one.
constexpr ChafaPixelType WordPixelType = std::endian::native == std::endian::little
                                             ? CHAFA_PIXEL_BGRA8_UNASSOCIATED
                                             : CHAFA_PIXEL_ARGB8_UNASSOCIATED;

void appendCursorTo(std::string& out, int row, int column) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  out.append(text, static_cast<std::size_t>(n));
}

}  // namespace

struct PictureEncoder::Impl {
  TerminalGraphics graphics;
  PictureArea area;
  ChafaTermInfo* termInfo = nullptr;
  ChafaCanvas* canvas = nullptr;
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(VisibleBytes);

  Impl(TerminalGraphics g, const TerminalSize& size, char** environment)
      : graphics(g), area(pictureArea(size, g)) {
    // Chafa splits a canvas among threads; past four the hand-offs cost more than they save
    // on a canvas of a few thousand cells.
    chafa_set_n_threads(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4));
    ChafaTermDb* db = chafa_term_db_get_default();
    termInfo = chafa_term_db_detect(db, environment);
    // The terminal may lack an entry for what was asked for; the fallback has every sequence.
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
    chafa_term_info_supplement(termInfo, fallback);
    chafa_term_info_unref(fallback);

    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, area.columns, area.rows);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    // The palette's colours are shown as they are: no contrast boost, no dithering.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    ChafaSymbolMap* symbols = nullptr;
    switch (g) {
      case TerminalGraphics::symbols: {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        // Half blocks and quadrants: two colours in up to four parts of a cell. The eighth
        // blocks add nothing to 8 x 8 text at this size and cost time.
        symbols = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(
            symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD |
                                                  CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID));
        chafa_canvas_config_set_symbol_map(config, symbols);
        chafa_canvas_config_set_work_factor(config, SymbolsWorkFactor);
        break;
      }
      case TerminalGraphics::sixels: {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
        int cellWidth = DefaultCellWidth;
        int cellHeight = DefaultCellHeight;
        if (size.widthPixels > 0 && size.heightPixels > 0 && size.columns > 0 && size.rows > 0) {
          cellWidth = std::max(1, size.widthPixels / size.columns);
          cellHeight = std::max(1, size.heightPixels / size.rows);
        }
        chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
        break;
      }
      case TerminalGraphics::kitty:
      case TerminalGraphics::iterm2:
        chafa_canvas_config_set_pixel_mode(config, g == TerminalGraphics::kitty
                                                       ? CHAFA_PIXEL_MODE_KITTY
                                                       : CHAFA_PIXEL_MODE_ITERM2);
        chafa_canvas_config_set_cell_geometry(
            config,
            std::max(1, static_cast<int>(std::lround(double(ScaledImageWidth) / area.columns))),
            std::max(1, static_cast<int>(std::lround(double(ScaledImageHeight) / area.rows))));
        break;
    }
    canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    if (symbols) chafa_symbol_map_unref(symbols);
  }

  ~Impl() {
    chafa_canvas_unref(canvas);
    chafa_term_info_unref(termInfo);
  }

  // Chafa's effort in choosing each cell's symbol, from 0 to 1. Below 1 some letters of the
  // title card at 120 x 40 lose their shape; at 1 they read, for about twice the time.
  static constexpr float SymbolsWorkFactor = 1.0f;

  void encode(const Picture& picture, std::string& out) {
    convertPicture(picture, words.data());
    chafa_canvas_draw_all_pixels(canvas, WordPixelType,
                                 reinterpret_cast<const guint8*>(words.data()), ScreenWidth,
                                 ScreenHeight, ScreenWidth * 4);
    GString* printed = chafa_canvas_print(canvas, termInfo);
    std::string_view text(printed->str, printed->len);
    if (graphics == TerminalGraphics::symbols) {
      // Chafa ends each row with a line feed; each row goes to its place instead, so that
      // nothing scrolls and the picture can stand anywhere.
      int row = 0;
      while (!text.empty()) {
        std::size_t end = text.find('\n');
        appendCursorTo(out, area.row + row, area.column);
        out.append(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        ++row;
      }
    } else {
      // Kitty keeps every image it was sent; the last picture's goes before the next comes.
      if (graphics == TerminalGraphics::kitty) out.append("\x1b_Ga=d,d=A\x1b\\");
      appendCursorTo(out, area.row, area.column);
      out.append(text);
    }
    g_string_free(printed, TRUE);
  }
};

PictureEncoder::PictureEncoder(TerminalGraphics graphics, const TerminalSize& size,
                               char** environment)
    : impl_(std::make_unique<Impl>(graphics, size, environment)) {}
PictureEncoder::~PictureEncoder() = default;
const PictureArea& PictureEncoder::area() const { return impl_->area; }
TerminalGraphics PictureEncoder::graphics() const { return impl_->graphics; }
void PictureEncoder::encode(const Picture& picture, std::string& out) {
  impl_->encode(picture, out);
}

void PictureEncoder::encodePresentation(const Picture& picture, bool clearFirst, std::string& out) {
  out.append("\x1b[?2026h");
  if (clearFirst) out.append("\x1b[0m\x1b[2J");
  impl_->encode(picture, out);
  out.append("\x1b[?2026l");
}

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run; SIGSEGV, SIGABRT and SIGBUS, the crashes,
// end the program at once.
constexpr int HandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGWINCH,
                                  SIGTSTP, SIGCONT, SIGSEGV, SIGABRT, SIGBUS};

// A handler may run on any thread, chafa's workers included, so what it shares with the host is
// atomic, and lock-free so that a handler never waits on a lock the thread it interrupted holds.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// What the handler records; the host acts on it at its next call, between two pictures.
std::atomic<int> pendingEnd{0};  // the signal that asked the program to end
std::atomic<bool> pendingResize{false};
std::atomic<bool> pendingSuspend{false};
std::atomic<bool> pendingContinue{false};
// The handler's byte in this pipe wakes a host waiting in poll. The pipe and the terminal are
// opened once and stay open until the program ends: a handler on another thread may still be
// about to write to them after the host has given the terminal back.
std::atomic<int> wakeReadFd{-1};
std::atomic<int> wakeWriteFd{-1};
std::atomic<int> terminalFd{-1};

// The terminals as they were, for a restore from within the handler: after a crash, or when a
// second ending signal comes before the run got to its own restore, the program ends at once.
struct termios emergencyModes;
struct termios emergencyStdinModes;
std::atomic<int> emergencyStdinFd{-1};  // standard input when it is another terminal
std::atomic<bool> emergencyScreenShown{false};
std::atomic<bool> emergencyArmed{false};
struct sigaction previousActions[std::size(HandledSignals)];

// Leaves every mode the host set: synchronised output, colours, autowrap, the hidden cursor, the
// alternate screen. The string terminator first ends an image sequence cut off halfway.
constexpr char RestoreSequence[] = "\x1b\\\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// The alternate screen, the cursor hidden, no autowrap (the bottom-right cell never scrolls).
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";

void emergencyRestore() {
  if (!emergencyArmed.load()) return;
  const int tty = terminalFd.load();
  if (emergencyScreenShown.load()) (void)!write(tty, RestoreSequence, sizeof RestoreSequence - 1);
  tcsetattr(tty, TCSANOW, &emergencyModes);
  if (const int in = emergencyStdinFd.load(); in >= 0) tcsetattr(in, TCSANOW, &emergencyStdinModes);
}

extern "C" void onTerminalSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS) {
    // The program cannot go on. With the terminal put back, the signal does what it would have
    // done without the host (a core dump by default): raised again, it waits until this handler
    // returns; a fault comes back by itself when the instruction runs again.
    emergencyRestore();
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
      if (HandledSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    }
    raise(signal);
    errno = savedErrno;
    return;
  }
  if (signal == SIGWINCH) {
    pendingResize = true;
  } else if (signal == SIGTSTP) {
    pendingSuspend = true;
  } else if (signal == SIGCONT) {
    pendingContinue = true;
  } else if (pendingEnd.exchange(signal) != 0 && emergencyArmed.load()) {
    emergencyRestore();
    _exit(128 + signal);
  }
  if (const int fd = wakeWriteFd.load(); fd >= 0) {
    const char byte = 0;
    (void)!write(fd, &byte, 1);
  }
  errno = savedErrno;
}

using SteadyClock = std::chrono::steady_clock;

// How long input must stay quiet after an Esc before the Esc counts as the key alone. Terminals
// send a key's sequence at once; 50 ms is far below the time between two keystrokes.
constexpr auto EscWait = std::chrono::milliseconds(50);
// Abort tests come up to millions of times a second when unpaced; the terminal is looked at
// once a millisecond at most.
constexpr auto ServiceInterval = std::chrono::milliseconds(1);
// Output still in a real terminal device's queue beyond this means the terminal is behind.
constexpr int QueuedBytesLimit = 4096;
// How long the restore waits for the terminal to take the rest of a picture under way (on a
// slow line the rest is dropped rather than making the end wait for it), and then the restore.
constexpr int PictureRestWaitMilliseconds = 100;
constexpr int RestoreWaitMilliseconds = 1000;

// The wake pipe and the terminal, opened the first time they are needed and never closed. Without
// the pipe a signal handled on another thread still ends the run, at the next abort test.
void openWakePipe() {
  int fds[2];
  if (wakeReadFd.load() < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeReadFd = fds[0];
    wakeWriteFd = fds[1];
  }
}

int openTerminal() {
  if (terminalFd.load() < 0) {
    terminalFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  return terminalFd.load();
}

void drainWakePipe() {
  if (const int fd = wakeReadFd.load(); fd >= 0) {
    char drain[64];
    while (read(fd, drain, sizeof drain) > 0) {
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The host

class TerminalHost final : public Host {
 public:
  TerminalHost() : start_(SteadyClock::now()) {
    stdinIsTerminal_ = isatty(STDIN_FILENO) == 1;
    stdoutIsTerminal_ = isatty(STDOUT_FILENO) == 1;
    if (const char* text = std::getenv("PELDO_TERMINAL"); text && *text) {
      graphicsSetting_ = parseTerminalGraphics(text);
      if (!graphicsSetting_) {
        std::fprintf(stderr,
                     "peldo: PELDO_TERMINAL must be symbols, sixels, kitty or iterm2, not '%s'; "
                     "detecting the terminal's graphics\n",
                     text);
      }
    }
    double fps = DefaultTerminalFps;
    if (const char* text = std::getenv("PELDO_TERMINAL_FPS"); text && *text) {
      if (std::optional<double> value = parseTerminalFps(text)) {
        fps = *value;
      } else {
        std::fprintf(stderr,
                     "peldo: PELDO_TERMINAL_FPS must be a number of pictures a second from "
                     "above 0 to 1000, not '%s'; using %g\n",
                     text, DefaultTerminalFps);
      }
    }
    cap_ = PresentationCap(fps);
  }

  ~TerminalHost() override { restoreStartupMode(); }

  bool openDisplay() override {
    if (displayOpen_) return true;
    ttyFd_ = openTerminal();
    if (ttyFd_ < 0 || tcgetattr(ttyFd_, &savedModes_) != 0) {
      std::fprintf(stderr,
                   "peldo: no terminal to draw in (/dev/tty: %s); PELDO_VIDEO=window plays the "
                   "intro in a window\n",
                   std::strerror(errno));
      return false;
    }
    // Standard input on another terminal than the one drawn in is put in raw mode too.
    struct stat ttyStat {};
    struct stat inStat {};
    separateStdin_ = stdinIsTerminal_ && fstat(ttyFd_, &ttyStat) == 0 &&
                     fstat(STDIN_FILENO, &inStat) == 0 && ttyStat.st_rdev != inStat.st_rdev &&
                     tcgetattr(STDIN_FILENO, &savedStdinModes_) == 0;
    graphics_ = graphicsSetting_ ? *graphicsSetting_ : detectTerminalGraphics(environ);
    size_ = querySize();
    encoder_ = std::make_unique<PictureEncoder>(graphics_, size_, environ);

    openWakePipe();
    drainWakePipe();
    pendingEnd = 0;
    pendingResize = false;
    pendingSuspend = false;
    pendingContinue = false;
    emergencyModes = savedModes_;
    emergencyStdinModes = savedStdinModes_;
    emergencyStdinFd = separateStdin_ ? STDIN_FILENO : -1;
    installHandlers();
    emergencyArmed = true;
    displayOpen_ = true;
    enterTerminal();
    return true;
  }

  void present(const Picture& picture) override {
    latest_.store(picture);
    latestWaiting_ = true;
    service();
  }

  void abortTest() override {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now - lastService_ < ServiceInterval && pendingEnd.load() == 0 && !pendingResize.load()) {
      return;
    }
    service();
  }

  void deliverEvents() override { readKeys(); }

  std::optional<ClockTime> realTime() override { return realTimeNow(); }

  ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) override {
    // Only the fatal error's prompt waits for ever for a key while output is held back: the
    // report and the prompt go to the normal screen first, and the keys are still read raw.
    if (deadline == Forever && untilKeyDown && !heldStdout_.empty()) giveScreenBack();
    for (;;) {
      const bool keyDown = service();
      const ClockTime now = realTimeNow();
      if (untilKeyDown && keyDown) return std::min(now, deadline);
      if (now >= deadline) return deadline;
      waitForEvents(deadline - now);
    }
  }

  bool stdinIsConsole() override { return stdinIsTerminal_; }
  bool stdoutIsConsole() override { return stdoutIsTerminal_; }

  int readStdinByte() override {
    for (;;) {
      checkEndingSignal();
      // A signal handled on another thread interrupts no read here; its byte in the wake pipe
      // ends the wait instead.
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeReadFd.load(), POLLIN, 0}};
      const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
      if (poll(fds, count, -1) < 0 && errno != EINTR) return -1;
      if (count == 2 && fds[1].revents != 0) drainWakePipe();
      if (fds[0].revents == 0) continue;
      std::uint8_t byte = 0;
      const ssize_t n = read(STDIN_FILENO, &byte, 1);
      if (n == 1) return byte;
      if (n == 0) return -1;
      if (errno != EINTR && errno != EAGAIN) return -1;
    }
  }

  void writeStdout(std::string_view bytes) override {
    // Text written to the terminal would land in the picture and be gone with the alternate
    // screen; it waits until the terminal has been given back.
    if (displayOpen_ && !screenGivenBack_ && stdoutIsTerminal_) {
      heldStdout_.append(bytes);
      return;
    }
    if (writeAll(STDOUT_FILENO, bytes, -1) == EPIPE) {
      // Nobody reads standard output any more: the run ends as SIGPIPE would have ended it.
      restoreStartupMode();
      throw ProgramExit{128 + SIGPIPE};
    }
  }

  void restoreStartupMode() override {
    if (displayOpen_) {
      emergencyArmed = false;
      leaveTerminal();
      restoreHandlers();
      displayOpen_ = false;
      screenGivenBack_ = false;
      encoder_.reset();
    }
    if (!heldStdout_.empty()) {
      std::string text;
      text.swap(heldStdout_);
      writeAll(STDOUT_FILENO, text, -1);
    }
  }

 private:
  ClockTime realTimeNow() const {
    return clockFromNanos(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start_).count());
  }

  double secondsNow() const {
    return std::chrono::duration<double>(SteadyClock::now() - start_).count();
  }

  TerminalSize querySize() const {
    winsize ws{};
    TerminalSize size{80, 24, 0, 0};
    if (ioctl(ttyFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      size = TerminalSize{ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel};
    }
    return size;
  }

  static void installHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminalSignal;
    // One handler at a time: a second signal waits until the first is recorded.
    sigemptyset(&action.sa_mask);
    for (int signal : HandledSignals) sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a read of standard input that waits is cut short, so the run can end.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
      sigaction(HandledSignals[i], &action, &previousActions[i]);
    }
  }

  static void restoreHandlers() {
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
      sigaction(HandledSignals[i], &previousActions[i], nullptr);
    }
  }

  // Raw mode. Where keys are not read from the terminal, its Ctrl+C, Ctrl+\ and Ctrl+Z stay
  // signals, since nothing else would ever see them.
  static void setRawMode(int fd, const struct termios& saved, bool keepSignals) {
    struct termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    if (!keepSignals) raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
  }

  // Takes the terminal: raw mode, and unless the screen has been given back to a prompt, the
  // alternate screen with the picture drawn afresh.
  void enterTerminal() {
    setRawMode(ttyFd_, savedModes_, !stdinIsTerminal_ || separateStdin_);
    if (separateStdin_) setRawMode(STDIN_FILENO, savedStdinModes_, false);
    if (screenGivenBack_) return;
    // A picture cut off by a stop is ended first, so that the terminal reads what follows.
    const bool cutOff = outputSent_ > 0 && outputSent_ < pendingOutput_.size();
    pendingOutput_.clear();
    if (cutOff) pendingOutput_.append("\x1b\\");
    pendingOutput_.append(EnterSequence);
    outputSent_ = 0;
    emergencyScreenShown = true;
    needClear_ = false;
    forceRedraw_ = true;
    flushOutput();
  }

  // Leaves the alternate screen, restoring every mode the picture needed but raw mode.
  void leaveScreen() {
    // The rest of a picture under way goes first, so that the restore is not read as part of
    // an image; when the terminal does not take it in time the restore starts with a string
    // terminator, which ends any image sequence.
    std::string_view rest(pendingOutput_);
    rest.remove_prefix(outputSent_);
    writeAll(ttyFd_, rest, PictureRestWaitMilliseconds);
    pendingOutput_.clear();
    outputSent_ = 0;
    std::string restore;
    if (graphics_ == TerminalGraphics::kitty) restore.append("\x1b_Ga=d,d=A\x1b\\");
    restore.append(RestoreSequence);
    writeAll(ttyFd_, restore, RestoreWaitMilliseconds);
    emergencyScreenShown = false;
  }

  void leaveTerminal() {
    // Once given back, the screen is left alone: leaving the alternate screen again would put
    // the cursor back where it was before the run, and the prompt's lines would be written over.
    if (!screenGivenBack_) leaveScreen();
    // Not TCSADRAIN: a stalled line must not hold the end of the program.
    tcsetattr(ttyFd_, TCSANOW, &savedModes_);
    if (separateStdin_) tcsetattr(STDIN_FILENO, TCSANOW, &savedStdinModes_);
  }

  // Shows the normal screen with the output held back on it, for a prompt that waits for a key.
  void giveScreenBack() {
    if (!displayOpen_ || screenGivenBack_) return;
    leaveScreen();
    screenGivenBack_ = true;
    std::string text;
    text.swap(heldStdout_);
    writeAll(STDOUT_FILENO, text, -1);
  }

  // Writes all of `bytes`, waiting up to `timeoutMs` (or for ever when negative) for the file to
  // take them. Gives 0, or the error that stopped it (ETIMEDOUT when the time ran out).
  static int writeAll(int fd, std::string_view bytes, int timeoutMs) {
    const SteadyClock::time_point until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return errno;
      int wait = -1;
      if (timeoutMs >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        wait = static_cast<int>(left.count());
      }
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, wait);
    }
    return 0;
  }

  void checkEndingSignal() {
    if (const int signal = pendingEnd.load(); signal != 0) {
      restoreStartupMode();
      throw ProgramExit{128 + signal};
    }
  }

  // Looks after the terminal: signals, typed keys, the output under way and the next picture.
  // Gives whether a key went down.
  bool service() {
    lastService_ = SteadyClock::now();
    drainWakePipe();
    checkEndingSignal();
    if (pendingSuspend.exchange(false)) suspend();
    if (pendingContinue.exchange(false)) resume();
    if (pendingResize.exchange(false)) resize();
    const bool keyDown = readKeys();
    if (displayOpen_ && !screenGivenBack_) {
      flushOutput();
      showLatest();
    }
    return keyDown;
  }

  // Reads the key bytes typed so far and puts their keys into the keyboard buffer. Gives whether
  // a key went down.
  bool readKeys() {
    if (!stdinIsTerminal_) return false;
    const SteadyClock::time_point now = SteadyClock::now();
    for (;;) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (poll(&in, 1, 0) <= 0) break;
      if (!(in.revents & POLLIN)) hangUp();
      std::uint8_t bytes[256];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n > 0) {
        keyBytes_.insert(keyBytes_.end(), bytes, bytes + n);
        lastInput_ = now;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // The end of input, or a read error (EIO): the terminal is gone.
      hangUp();
    }
    if (keyBytes_.empty()) return false;
    const TerminalKeys parsed = parseTerminalKeys(keyBytes_, now - lastInput_ >= EscWait);
    keyBytes_.erase(keyBytes_.begin(),
                    keyBytes_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
    for (const KeyEntry& key : parsed.keys) keyEvent(key.charCode, key.scanCode);
    return !parsed.keys.empty();
  }

  // The terminal has gone: the run ends as if it had been told so by SIGHUP.
  [[noreturn]] void hangUp() {
    restoreStartupMode();
    throw ProgramExit{128 + SIGHUP};
  }

  [[noreturn]] void writeFailed(int error) {
    restoreStartupMode();
    std::fprintf(stderr, "peldo: cannot write to the terminal: %s\n", std::strerror(error));
    throw ProgramExit{1};
  }

  // Hands the output under way to the terminal as far as it takes it without waiting. Gives
  // whether all of it has gone.
  bool flushOutput() {
    while (outputSent_ < pendingOutput_.size()) {
      const ssize_t n =
          write(ttyFd_, pendingOutput_.data() + outputSent_, pendingOutput_.size() - outputSent_);
      if (n > 0) {
        outputSent_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        return false;
      } else if (n < 0 && errno != EINTR) {
        writeFailed(errno);
      }
    }
    pendingOutput_.clear();
    outputSent_ = 0;
    return true;
  }

  // Whether the terminal is still busy with earlier output: ours not yet taken, or, on a
  // terminal device that tells it, bytes still queued for the line.
  bool terminalBehind() {
    if (!flushOutput()) return true;
    int queued = 0;
    return ioctl(ttyFd_, TIOCOUTQ, &queued) == 0 && queued > QueuedBytesLimit;
  }

  // Draws the newest presented picture when the cap allows and the terminal has taken the last
  // one. Pictures presented meanwhile are skipped: only the newest is ever drawn.
  void showLatest() {
    if (!latestWaiting_ && !forceRedraw_) return;
    if (secondsNow() < cap_.nextDue() || terminalBehind()) return;
    if (!forceRedraw_ && latest_.showsSameAs(shown_)) {
      latestWaiting_ = false;  // the terminal shows it already
      return;
    }
    if (!cap_.admit(secondsNow())) return;
    encoder_->encodePresentation(latest_.view(), needClear_, pendingOutput_);
    shown_ = latest_;
    latestWaiting_ = false;
    forceRedraw_ = false;
    needClear_ = false;
    flushOutput();
  }

  void resize() {
    if (!displayOpen_) return;
    const TerminalSize size = querySize();
    if (size.columns == size_.columns && size.rows == size_.rows &&
        size.widthPixels == size_.widthPixels && size.heightPixels == size_.heightPixels) {
      return;
    }
    size_ = size;
    encoder_ = std::make_unique<PictureEncoder>(graphics_, size_, environ);
    needClear_ = true;
    forceRedraw_ = true;
  }

  // SIGTSTP: the terminal is given back while the program is stopped, and taken again after.
  void suspend() {
    if (!displayOpen_) return;
    leaveTerminal();
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    // Continued: the SIGCONT that did it needs no second taking of the terminal.
    pendingContinue = false;
    resume();
  }

  // After a stop (SIGTSTP, or SIGSTOP from outside, which gives no warning) whoever had the
  // terminal meanwhile, a shell most likely, may have changed its modes and its screen: both are
  // set again and the picture drawn afresh, in a new size if it changed.
  void resume() {
    if (!displayOpen_) return;
    enterTerminal();
    resize();
  }

  // Waits in poll for typed keys, a signal, room for output, or the time the next thing is due.
  void waitForEvents(ClockTime untilDeadline) {
    double seconds = std::min(clockSeconds(untilDeadline), 1.0);
    const double now = secondsNow();
    if (displayOpen_ && !screenGivenBack_ && (latestWaiting_ || forceRedraw_)) {
      // Past the due time the terminal is behind; it is looked at again a millisecond later.
      seconds = std::min(seconds, std::max(cap_.nextDue() - now, 0.001));
    }
    if (!keyBytes_.empty()) {
      const double quietFor =
          std::chrono::duration<double>(SteadyClock::now() - lastInput_).count();
      seconds = std::min(
          seconds, std::max(std::chrono::duration<double>(EscWait).count() - quietFor, 0.0005));
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (stdinIsTerminal_) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
    if (const int wake = wakeReadFd.load(); wake >= 0) fds[count++] = pollfd{wake, POLLIN, 0};
    if (displayOpen_ && outputSent_ < pendingOutput_.size()) {
      fds[count++] = pollfd{ttyFd_, POLLOUT, 0};
    }
    const auto ns = static_cast<std::int64_t>(std::ceil(seconds * 1e9));
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    ppoll(fds, count, &timeout, nullptr);
  }

  SteadyClock::time_point start_;
  SteadyClock::time_point lastService_{};
  bool stdinIsTerminal_ = false;
  bool stdoutIsTerminal_ = false;
  std::optional<TerminalGraphics> graphicsSetting_;
  TerminalGraphics graphics_ = TerminalGraphics::symbols;
  PresentationCap cap_{DefaultTerminalFps};

  bool displayOpen_ = false;
  int ttyFd_ = -1;  // terminalFd, never closed
  struct termios savedModes_ {};
  bool separateStdin_ = false;
  struct termios savedStdinModes_ {};
  bool screenGivenBack_ = false;  // to the fatal error's prompt
  IgnoredSigpipe ignoredSigpipe_;

  TerminalSize size_{};
  std::unique_ptr<PictureEncoder> encoder_;
  bool needClear_ = false;
  bool forceRedraw_ = false;

  StoredPicture latest_;  // the picture presented last
  bool latestWaiting_ = false;
  StoredPicture shown_;  // the picture the terminal shows

  std::string pendingOutput_;
  std::size_t outputSent_ = 0;

  std::vector<std::uint8_t> keyBytes_;
  SteadyClock::time_point lastInput_{};

  std::string heldStdout_;
};

}  // namespace

std::unique_ptr<Host> makeTerminalHost() { return std::make_unique<TerminalHost>(); }

}  // namespace peldo
