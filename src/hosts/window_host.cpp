// The window host on SDL2: the window and its events, the keys, the real-time clock, the signals.
#include "hosts/window_host.h"

#include <SDL.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "hosts/bios_keys.h"
#include "hosts/posix_io.h"
#include "hosts/window_layout.h"
#include "hosts/window_presenter.h"
#include "hosts/window_x11.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/program.h"

namespace peldo {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A wait for events is cut into slices of at most this long, so that a signal is acted on
// promptly even where SDL resumes its wait after the interruption.
constexpr milliseconds WaitSlice{50};
// The last stretch before a deadline is slept precisely rather than spent in SDL's millisecond
// wait.
constexpr milliseconds PreciseSleep{2};
// The abort tests of the character rain come thousands of times a second; window events are
// fetched at most once a millisecond.
constexpr milliseconds PumpInterval{1};
// While standard output has no room, window events are fetched at least this often.
constexpr int StdoutWaitSliceMilliseconds = 10;

void setSdlHints() {
  // The host handles SIGINT and SIGTERM itself: they end the run with their own exit codes, not
  // as a closed window would.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A compositor, where there is one, keeps the window free of tearing.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Going to another window must not minimise a fullscreen run.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // The window's own pixels go to the window system directly (on X11 through shared memory),
  // not through a renderer that may be a processor-hungry software one.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// Whether the machine has a graphics processor that a renderer could use: a DRM render node we
// may open. Without one every renderer draws on the processor.
bool graphicsProcessorPresent() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the SDL_VIDEODRIVER variable names `driver` (it may list several, comma-separated).
bool userAskedForDriver(const char* driver) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked == nullptr) return false;
  const std::string list(asked);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (SDL_strcasecmp(list.substr(start, end - start).c_str(), driver) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Whether windowCanOpen left SDL's video started for the host to use.
bool probeHoldsVideo = false;

// Whether Wayland's client library, asked for the display, would only fail with a line of its
// own on standard error ("XDG_RUNTIME_DIR is invalid or not set"): it finds the display through
// XDG_RUNTIME_DIR unless WAYLAND_SOCKET or an absolute WAYLAND_DISPLAY names it.
bool waylandUnreachable() {
  const auto absolute = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/';
  };
  const char* socket = std::getenv("WAYLAND_SOCKET");
  return (socket == nullptr || *socket == '\0') && !absolute("WAYLAND_DISPLAY") &&
         !absolute("XDG_RUNTIME_DIR");
}

// Where no Wayland display can be reached, SDL is given its other video drivers to try, in its
// own order, so that the probe stays silent. A list the user gave in SDL_VIDEODRIVER stands.
void skipUnreachableWayland() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((asked != nullptr && *asked != '\0') || !waylandUnreachable()) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (name == nullptr || SDL_strcasecmp(name, "wayland") == 0) continue;
    if (!drivers.empty()) drivers += ',';
    drivers += name;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// The keys reach the intro as keys, never as composed text, so the input method needs no compose
// table: without one it skips reading the locale's (about 6,000 lines, 10 ms of the start under
// a UTF-8 locale). Only the compose file changes; the locale means what it meant for all else.
void skipComposeTable() { setenv("XCOMPOSEFILE", "/dev/null", 1); }

// Starts SDL's video on a driver that shows something; false, with the reason, when it cannot.
bool startVideo(std::string& reason) {
  setSdlHints();
  skipUnreachableWayland();
  skipComposeTable();
  beginX11Watch();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    reason = std::string("SDL found no display (") + SDL_GetError() +
             "); DISPLAY or WAYLAND_DISPLAY must name a reachable one";
    if (!probeHoldsVideo) endX11Watch();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool showsNothing = driver != nullptr && (SDL_strcasecmp(driver, "offscreen") == 0 ||
                                                  SDL_strcasecmp(driver, "dummy") == 0);
  if (showsNothing && !userAskedForDriver(driver)) {
    reason = std::string("no display is reachable (SDL fell back to its ") + driver +
             " video driver, which shows nothing)";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!probeHoldsVideo) endX11Watch();
    return false;
  }
  return true;
}

class WindowHost final : public Host {
 public:
  explicit WindowHost(const WindowSettings& settings)
      : epoch_(SteadyClock::now()),
        settings_(settings),
        stdinIsTerminal_(isatty(STDIN_FILENO) == 1),
        stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1) {
    // The handler only records the signal; the host ends the run at its next call, where the
    // window can be closed safely. SIGQUIT too, as the fatal error's prompt may have changed the
    // terminal's modes.
    clearEndingSignal();
    installSignalHandler(EndingSignals, onEndingSignal);
  }

  ~WindowHost() override {
    restoreStartupMode();
    // SDL keeps a session bus connection past its video's end; only SDL_Quit lets it go (but
    // not after a window destroyed from outside: see closeWindow).
    if (!windowGone_) SDL_Quit();
    restoreSignalActions(EndingSignals);
  }

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  bool openDisplay() override {
    endIfSignalled();
    if (window_ != nullptr) return true;
    std::string reason;
    if (!startVideo(reason) || !createWindow(reason)) {
      std::fprintf(stderr,
                   "peldo: no window can be opened: %s. PELDO_VIDEO=terminal plays the intro in "
                   "the terminal instead.\n",
                   reason.c_str());
      closeWindow();
      return false;
    }
    // Real time counts from the moment the picture can be seen, so that the time spent opening
    // the window does not shorten the title card's first pause.
    epoch_ = SteadyClock::now();
    lastPump_ = epoch_;
    return true;
  }

  void present(const Picture& picture) override {
    if (window_ == nullptr) return;
    last_.store(picture);
    havePicture_ = true;
    draw();
    const ClockTime shown = now();
    if (presenter_ != nullptr) presenter_->shown(shown - picture.time);
  }

  void abortTest() override {
    endIfSignalled();
    if (window_ == nullptr) return;
    if (SteadyClock::now() - lastPump_ >= PumpInterval) pumpEvents();
  }

  void deliverEvents() override {
    endIfSignalled();
    if (window_ == nullptr) {
      pollTerminal(0);
    } else {
      SDL_Event event;
      while (SDL_PollEvent(&event) != 0) handleEvent(event);
      if (!windowGone_ && x11WindowVanished(window_)) windowDestroyed();
      lastPump_ = SteadyClock::now();
    }
    endIfSignalled();
  }

  std::optional<ClockTime> realTime() override { return now(); }

  ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) override {
    keyWentDown_ = false;
    for (;;) {
      pumpEvents();
      const ClockTime current = now();
      if (untilKeyDown && keyWentDown_) return std::min(current, deadline);
      if (current >= deadline) return deadline;
      const nanoseconds remaining(
          nanosFromClock(deadline == Forever ? Forever : deadline - current));
      if (remaining > PreciseSleep) {
        // Woken at least a millisecond before the deadline, for the precise sleep to take it.
        const milliseconds untilPrecise =
            std::chrono::duration_cast<milliseconds>(remaining) - milliseconds(1);
        waitForEvent(std::min(untilPrecise, WaitSlice));
      } else {
        // One nanosecond past the nearest, so that the wait never wakes before the deadline.
        std::this_thread::sleep_until(epoch_ + nanoseconds(nanosFromClock(deadline) + 1));
      }
    }
  }

  // A terminal is the console; with PELDO_CONSOLE=window, so is whatever else a desktop gave
  // (/dev/null, a log), as long as a window can be opened to be the console instead.
  bool stdinIsConsole() override { return stdinIsTerminal_ || windowIsConsole(); }
  bool stdoutIsConsole() override { return stdoutIsTerminal_ || windowIsConsole(); }

  int readStdinByte() override {
    for (;;) {
      endIfSignalled();
      // A closed window ends the redirected input, and with it the run.
      if (closeRequested_) return -1;
      const int waitMs = window_ != nullptr ? 10 : static_cast<int>(WaitSlice.count());
      const int byte = readByte(STDIN_FILENO, waitMs, signalWakeFd());
      if (window_ != nullptr) pumpEvents();
      if (byte != NoByteYet) return byte;
      drainSignalWake();
    }
  }

  void writeStdout(std::string_view bytes) override {
    // While standard output has no room the window is looked after: a signal ends the run, and
    // a key or the window's close ends it at the next abort test, which the write would hold
    // off; the write then stops waiting, and what is written until that test goes only as far
    // as it fits at once.
    WriteWait wait{.deadline = SteadyClock::now()};
    if (!endingByKey_) {
      wait = WriteWait{.watched = {signalWakeFd(), -1},
                       .sliceMilliseconds = StdoutWaitSliceMilliseconds,
                       .waited = [this] {
                         drainSignalWake();
                         endIfSignalled();
                         pumpEvents();
                         return !(closeRequested_ || (stdinIsConsole() && !keyBufferEmpty()));
                       }};
    }
    if (writeStdoutOrEndRun(STDOUT_FILENO, bytes, wait, stdoutIsTerminal_,
                            [this] { restoreStartupMode(); })) {
      endingByKey_ = true;
    }
  }

  void restoreStartupMode() override {
    closeWindow();
    restoreTerminal();
  }

 private:
  ClockTime now() const {
    return clockFromNanos(
        std::chrono::duration_cast<nanoseconds>(SteadyClock::now() - epoch_).count());
  }

  bool windowIsConsole() {
    if (!windowConsole_) windowConsole_ = settings_.consoleIsWindow && windowCanOpen();
    return *windowConsole_;
  }

  void endIfSignalled() {
    if (const int signal = pendingEndingSignal(); signal != 0) {
      clearEndingSignal();
      restoreStartupMode();
      throw ProgramExit{128 + signal};
    }
  }

  // Opens the window and picks how to draw into it.
  bool createWindow(std::string& reason) {
    videoStarted_ = true;
    placeWindow();
    fullscreen_ = settings_.fullscreen;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    Rect at = windowed_;
    if (fullscreen_ && fullscreenByManager_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (fullscreen_ && !fullscreenByManager_) {
      flags |= SDL_WINDOW_BORDERLESS;
      at = displayBounds_;
    }
    const auto open = [&](Uint32 extra) {
      window_ = SDL_CreateWindow("peldo", at.x, at.y, at.width, at.height, flags | extra);
      if (window_ == nullptr) {
        reason = std::string("SDL could not create the window (") + SDL_GetError() + ")";
        return false;
      }
      SDL_SetWindowMinimumSize(window_, ScreenWidth / 4, ScreenHeight / 4);
      watchX11Window(window_);
      return true;
    };
    const auto cannotDraw = [&] {
      reason = std::string("SDL could not draw into the window (") + SDL_GetError() + ")";
      return false;
    };

    const PresenterChoice asked = settings_.presenter;
    // SDL_RENDER_DRIVER names a renderer the user wants, which is then used whatever it is.
    const char* askedRenderer = std::getenv("SDL_RENDER_DRIVER");
    const bool rendererAsked =
        asked == PresenterChoice::renderer ||
        (asked == PresenterChoice::automatic && askedRenderer != nullptr && *askedRenderer != '\0');
    if (rendererAsked || (asked == PresenterChoice::automatic && graphicsProcessorPresent())) {
      // Hidden until it is known to stay: a renderer on the processor gives way to the others.
      if (!open(SDL_WINDOW_HIDDEN)) return false;
      presenter_ = makeRendererPresenter(window_, rendererAsked);
      if (presenter_ != nullptr) {
        SDL_ShowWindow(window_);
        finishWindow();
        return true;
      }
      if (rendererAsked) return cannotDraw();
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    if (!open(0)) return false;
    if (asked != PresenterChoice::surface) {
      presenter_ = makeXRenderPresenter(window_);
      if (presenter_ == nullptr && asked == PresenterChoice::xrender) {
        SDL_SetError("the X server offers no RENDER extension for it");
        return cannotDraw();
      }
    }
    if (presenter_ == nullptr) presenter_ = makeSurfacePresenter(window_);
    if (presenter_ == nullptr) return cannotDraw();
    finishWindow();
    return true;
  }

  // The window's size and place: the largest whole multiple of the picture that fits the
  // desktop with the frame the window manager puts around it, centred in the desktop's usable
  // area. On X11 the window manager is asked for its frame and whether it makes windows
  // fullscreen; where none does (or none runs), fullscreen is the window itself covering the
  // display, unframed, so that its size is never other than the one it has.
  void placeWindow() {
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &bounds);
    SDL_Rect usable = bounds;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = bounds;
    displayBounds_ = {bounds.x, bounds.y, bounds.w, bounds.h};
    Decorations frame = AssumedDecorations;
    std::optional<X11WindowManager> manager;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && SDL_strcasecmp(driver, "x11") == 0) manager = queryX11WindowManager();
    fullscreenByManager_ = !manager || manager->fullscreen;
    if (manager && manager->frame) frame = *manager->frame;
    const Size size = windowSize(settings_, {usable.w, usable.h}, frame);
    windowed_ = {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height};
    if (manager) {
      // The position asked for is that of the frame's outer corner, where the window manager
      // keeps it (the window's gravity is north-west).
      const Point corner = framePosition(size, {usable.x, usable.y, usable.w, usable.h}, frame);
      windowed_.x = corner.x;
      windowed_.y = corner.y;
    }
  }

  void finishWindow() {
    if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
    draw();
  }

  void closeWindow() {
    presenter_.reset();
    // A window destroyed from outside is not destroyed again, even where the run ended before
    // its destruction was seen: SDL would first withdraw it and then wait for the X server to
    // tell it is unmapped, which for a window that is no longer there it may never tell (SDL
    // reads the map state from a request that failed, and so at random).
    if (window_ != nullptr && !windowGone_ && !x11WindowExists(window_)) windowGone_ = true;
    if (window_ != nullptr && !windowGone_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    // After a window destroyed from outside, SDL's video stays as it is until the program ends,
    // which it is about to: the graphics driver keeps state about the window that it cannot give
    // back for a window that is no longer there, and unloaded it would be lost memory.
    if (videoStarted_ && !windowGone_) {
      SDL_ShowCursor(SDL_ENABLE);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      videoStarted_ = false;
      if (probeHoldsVideo) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        probeHoldsVideo = false;
      }
      // Its errors are the window's own until the connection has closed.
      endX11Watch();
    }
  }

  // The window was destroyed from outside: nothing is drawn into it any more, and the run ends
  // as when it is closed (the program ends soon after; see closeWindow).
  void windowDestroyed() {
    if (windowGone_) return;
    windowGone_ = true;
    presenter_.reset();
    requestClose();
  }

  // Draws the last picture into the window, letterboxed in black, and shows it.
  void draw() {
    needsRedraw_ = false;
    if (presenter_ == nullptr) return;
    const Picture picture = last_.view();
    presenter_->draw(havePicture_ ? &picture : nullptr, settings_.aspect);
  }

  void pumpEvents() {
    deliverEvents();
    if (needsRedraw_) draw();
  }

  void waitForEvent(milliseconds wait) {
    const int millis = static_cast<int>(wait.count());
    if (window_ == nullptr) {
      pollTerminal(millis);
      return;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, millis) != 0) handleEvent(event);
  }

  void handleEvent(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN: handleKey(event.key); break;
      case SDL_QUIT: requestClose(); break;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: requestClose(); break;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            if (presenter_ != nullptr) presenter_->displayChanged();
            needsRedraw_ = true;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED: needsRedraw_ = true; break;
          default: break;
        }
        break;
      case SDL_SYSWMEVENT:
        if (x11WindowDestroyedBy(window_, event)) windowDestroyed();
        break;
      case SDL_RENDER_TARGETS_RESET: needsRedraw_ = true; break;
      case SDL_RENDER_DEVICE_RESET:
        if (presenter_ != nullptr) presenter_->deviceReset();
        needsRedraw_ = true;
        break;
      default: break;
    }
  }

  // SDL's scancodes are the keys' USB HID usages, by which the PC's keymap looks keys up.
  static_assert(SDL_SCANCODE_A == 0x04 && SDL_SCANCODE_RETURN == 0x28 &&
                SDL_SCANCODE_PAUSE == 0x48 && SDL_SCANCODE_KP_ENTER == 0x58 &&
                SDL_SCANCODE_NONUSBACKSLASH == 0x64 && SDL_SCANCODE_LCTRL == 0xE0);

  void handleKey(const SDL_KeyboardEvent& key) {
    const Uint16 mod = key.keysym.mod;
    const KeyModifiers modifiers{.shift = (mod & KMOD_SHIFT) != 0,
                                 .ctrl = (mod & KMOD_CTRL) != 0,
                                 .alt = (mod & KMOD_ALT) != 0,
                                 .capsLock = (mod & KMOD_CAPS) != 0,
                                 .numLock = (mod & KMOD_NUM) != 0};
    const KeyAction action = biosKeyFor(key.keysym.scancode, modifiers);
    switch (action.kind) {
      case KeyActionKind::bufferEntry:
        keyEvent(action.entry.charCode, action.entry.scanCode);
        keyWentDown_ = true;
        break;
      // The key handler ends a running sleep before it withholds a key from the BIOS.
      case KeyActionKind::keyDownOnly:
      case KeyActionKind::withheld:
        modifierKeyDown();
        keyWentDown_ = true;
        break;
      case KeyActionKind::toggleFullscreen:
        modifierKeyDown();
        keyWentDown_ = true;
        if (key.repeat == 0) toggleFullscreen();
        break;
    }
  }

  void toggleFullscreen() {
    const bool fullscreen = fullscreenByManager_
                                ? (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0
                                : fullscreen_;
    if (fullscreenByManager_) {
      if (SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        return;
      }
    } else if (!fullscreen) {
      // Covering the display, unframed; where it was and how large are kept for the way back.
      SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window_, &windowed_.width, &windowed_.height);
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, displayBounds_.x, displayBounds_.y);
      SDL_SetWindowSize(window_, displayBounds_.width, displayBounds_.height);
    } else {
      SDL_SetWindowBordered(window_, SDL_TRUE);
      SDL_SetWindowSize(window_, windowed_.width, windowed_.height);
      SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
    fullscreen_ = !fullscreen;
    SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    needsRedraw_ = true;
  }

  // Closing the window is a key press: Esc goes into the buffer and ends a running sleep.
  void requestClose() {
    if (closeRequested_) return;
    closeRequested_ = true;
    keyEvent(27, 0x01);
    keyWentDown_ = true;
  }

  // Without a window (the fatal error's prompt after a failed open), keys come from the terminal
  // that started the program, read without echo as soon as they are typed. Waits up to `millis`
  // for the first byte.
  void pollTerminal(int millis) {
    if (!stdinIsTerminal_) {
      // The window was to be the console and could not be opened after all: with no terminal
      // either, no key can ever come, so the prompt ends as a key would have ended it.
      if (windowIsConsole()) {
        restoreStartupMode();
        throw ProgramExit{FatalExitCode};
      }
      if (millis > 0) poll(nullptr, 0, millis);
      return;
    }
    if (!terminalChanged_ && tcgetattr(STDIN_FILENO, &savedTerminal_) == 0) {
      // Ctrl+C, Ctrl+\ and Ctrl+Z stay signals: the window host reads the terminal only for
      // the prompt, and leaves its signals to it.
      const termios raw = rawModes(savedTerminal_, true);
      terminalChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    if (!terminalKeys_.read(STDIN_FILENO, millis)) {
      // The terminal has gone: the run ends as if it had been told so by SIGHUP.
      restoreStartupMode();
      throw ProgramExit{128 + SIGHUP};
    }
    for (const KeyEntry& key : terminalKeys_.takeKeys()) {
      keyEvent(key.charCode, key.scanCode);
      keyWentDown_ = true;
    }
  }

  void restoreTerminal() {
    if (!terminalChanged_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
    terminalChanged_ = false;
  }

  SteadyClock::time_point epoch_;
  SteadyClock::time_point lastPump_;
  WindowSettings settings_;
  bool videoStarted_ = false;
  SDL_Window* window_ = nullptr;
  bool windowGone_ = false;  // destroyed from outside
  bool fullscreen_ = false;
  // Whether the window manager makes the window fullscreen; else the host does so itself.
  bool fullscreenByManager_ = true;
  Rect windowed_{0, 0, 0, 0};       // the window's place and size when not fullscreen
  Rect displayBounds_{0, 0, 0, 0};  // the display's, for fullscreen without a window manager

  std::unique_ptr<WindowPresenter> presenter_;

  // The last picture, as presented.
  StoredPicture last_;
  bool havePicture_ = false;

  std::optional<bool> windowConsole_;  // found once, at the first question
  bool needsRedraw_ = false;
  bool keyWentDown_ = false;
  bool closeRequested_ = false;
  bool endingByKey_ = false;  // a key or the close came while standard output was full
  bool stdinIsTerminal_;
  bool stdoutIsTerminal_;
  bool terminalChanged_ = false;
  termios savedTerminal_{};
  TerminalKeyReader terminalKeys_;  // typed on the terminal, without a window
  IgnoredSigpipe ignoredSigpipe_;
};

}  // namespace

std::unique_ptr<Host> makeWindowHost(const WindowSettings& settings) {
  return std::make_unique<WindowHost>(settings);
}

bool windowCanOpen() {
  if (probeHoldsVideo) return true;
  // When no window can be opened, the window host that may follow finds out why for itself.
  std::string reason;
  if (!startVideo(reason)) return false;
  // Starting SDL's video takes tens of milliseconds (the display connection, the input method);
  // it stays started for the window host that follows the probe.
  probeHoldsVideo = true;
  return true;
}

}  // namespace peldo
