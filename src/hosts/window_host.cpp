// The window host on SDL2: the picture, the keys, the real-time clock and the signals.
#include "hosts/window_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "hosts/bios_keys.h"
#include "hosts/posix_io.h"
#include "hosts/terminal_keys.h"
#include "hosts/window_layout.h"
#include "hosts/window_xrender.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/present_convert.h"
#include "platform/program.h"
#include "platform/sharp_scaling_fast.h"

namespace peldo {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The signal that asked the program to end, 0 while none has. The handler only records it; the
// host ends the run at its next call, where the window can be closed safely. Lock-free, as SDL's
// own threads may take the signal.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void recordSignal(int signal) { pendingSignal.store(signal); }
// SIGQUIT too, as the fatal error's prompt may have changed the terminal's modes.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A wait for events is cut into slices of at most this long, so that a signal is acted on
// promptly even where SDL resumes its wait after the interruption.
constexpr milliseconds WaitSlice{50};
// The last stretch before a deadline is slept precisely rather than spent in SDL's millisecond
// wait.
constexpr milliseconds PreciseSleep{2};
// The abort tests of the character rain come thousands of times a second; window events are
// fetched at most once a millisecond.
constexpr milliseconds PumpInterval{1};
// An escape sequence from the terminal that has not ended after this long is taken as it stands,
// so that a lone Esc is the Esc key.
constexpr milliseconds EscWait{50};

// Displays that refresh at least this fast can wait for their vertical retrace without making
// the 70.086 Hz content late; slower ones would hold every frame back, so they present at once.
constexpr int MinVsyncRefreshHz = 72;
// Presentations this many refresh intervals late, one after another, turn the retrace wait off.
constexpr int LateFramesBeforeVsyncOff = 5;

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

// Whether a renderer draws on the processor: SDL's software renderer, or OpenGL on Mesa's
// llvmpipe or softpipe (what an X server without a graphics processor, such as Xvfb, offers).
bool rendererIsSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_SOFTWARE) != 0 || SDL_strcmp(info.name, "software") == 0) {
    return true;
  }
  if (SDL_strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned GlRenderer = 0x1F01;
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString != nullptr ? getString(GlRenderer) : nullptr;
  if (name == nullptr) return false;
  const std::string glRenderer(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (glRenderer.find(software) != std::string::npos) return true;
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

// Starts SDL's video on a driver that shows something; false, with the reason, when it cannot.
bool startVideo(std::string& reason) {
  setSdlHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    reason = std::string("SDL found no display (") + SDL_GetError() +
             "); DISPLAY or WAYLAND_DISPLAY must name a reachable one";
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool showsNothing = driver != nullptr && (SDL_strcasecmp(driver, "offscreen") == 0 ||
                                                  SDL_strcasecmp(driver, "dummy") == 0);
  if (showsNothing && !userAskedForDriver(driver)) {
    reason = std::string("no display is reachable (SDL fell back to its ") + driver +
             " video driver, which shows nothing)";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

class WindowHost final : public Host {
 public:
  WindowHost() : epoch_(SteadyClock::now()) {
    std::string warnings;
    consoleIsWindow_ = parseConsoleSetting(std::getenv("PELDO_CONSOLE"), warnings);
    if (!warnings.empty()) std::fputs(warnings.c_str(), stderr);
    pendingSignal.store(0);
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
      sigaction(EndingSignals[i], &action, &previousActions_[i]);
    }
  }

  ~WindowHost() override {
    restoreStartupMode();
    // SDL keeps a session bus connection past its video's end; only SDL_Quit lets it go.
    SDL_Quit();
    for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
      sigaction(EndingSignals[i], &previousActions_[i], nullptr);
    }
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
    if (const char* path = std::getenv("PELDO_PRESENT_LOG"); path != nullptr && *path != '\0') {
      presentLog_ = std::fopen(path, "w");
      // Line by line, so that a watcher sees each picture as it is shown.
      if (presentLog_ != nullptr) std::setvbuf(presentLog_, nullptr, _IOLBF, 0);
      if (presentLog_ == nullptr) std::fprintf(stderr, "peldo: cannot write %s\n", path);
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
    if (vsync_) {
      lateFrames_ = shown - picture.time > RefreshUnits ? lateFrames_ + 1 : 0;
      if (lateFrames_ >= LateFramesBeforeVsyncOff) setVsync(false);
    }
    if (presentLog_ != nullptr) logPresent(picture, shown);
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
  bool stdinIsConsole() override { return isatty(STDIN_FILENO) == 1 || windowIsConsole(); }
  bool stdoutIsConsole() override { return isatty(STDOUT_FILENO) == 1 || windowIsConsole(); }

  int readStdinByte() override {
    for (;;) {
      endIfSignalled();
      // A closed window ends the redirected input, and with it the run.
      if (closeRequested_) return -1;
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready =
          poll(&input, 1, window_ != nullptr ? 10 : static_cast<int>(WaitSlice.count()));
      if (window_ != nullptr) pumpEvents();
      if (ready <= 0) continue;
      unsigned char byte = 0;
      const ssize_t n = read(STDIN_FILENO, &byte, 1);
      if (n == 1) return byte;
      if (n == 0) return -1;
      if (errno != EINTR && errno != EAGAIN) return -1;
    }
  }

  void writeStdout(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int error = errno;
      if (error == EINTR || error == EAGAIN) {
        // A non-blocking standard output that is full takes the rest once it has room.
        if (error == EAGAIN) {
          pollfd output{STDOUT_FILENO, POLLOUT, 0};
          poll(&output, 1, static_cast<int>(WaitSlice.count()));
        }
        endIfSignalled();
        continue;
      }
      restoreStartupMode();
      // The reader has gone (`peldo | head`): the run ends as SIGPIPE would have ended it.
      if (error == EPIPE) throw ProgramExit{128 + SIGPIPE};
      std::fprintf(stderr, "peldo: cannot write to standard output: %s\n", std::strerror(error));
      throw ProgramExit{1};
    }
  }

  void restoreStartupMode() override {
    closeWindow();
    restoreTerminal();
    if (presentLog_ != nullptr) {
      std::fclose(presentLog_);
      presentLog_ = nullptr;
    }
  }

 private:
  ClockTime now() const {
    return clockFromNanos(
        std::chrono::duration_cast<nanoseconds>(SteadyClock::now() - epoch_).count());
  }

  bool windowIsConsole() {
    if (!windowConsole_) windowConsole_ = consoleIsWindow_ && windowCanOpen();
    return *windowConsole_;
  }

  void endIfSignalled() {
    if (const int signal = pendingSignal.exchange(0); signal != 0) {
      restoreStartupMode();
      throw ProgramExit{128 + signal};
    }
  }

  // How the picture gets into the window. PELDO_PRESENTER picks one of them by name; by default
  // a renderer on a graphics processor where there is one, else the X server's RENDER, else
  // scaling on the processor straight into the window's own pixels.
  enum class Presenter : std::uint8_t { automatic, renderer, xrender, surface };

  static Presenter presenterAsked() {
    const char* asked = std::getenv("PELDO_PRESENTER");
    if (asked == nullptr || *asked == '\0') return Presenter::automatic;
    const std::string_view name(asked);
    if (name == "renderer") return Presenter::renderer;
    if (name == "xrender") return Presenter::xrender;
    if (name == "surface") return Presenter::surface;
    if (name != "auto") {
      std::fprintf(stderr,
                   "peldo: PELDO_PRESENTER=%s is not renderer, xrender or surface; ignored\n",
                   asked);
    }
    return Presenter::automatic;
  }

  // Opens the window and picks how to draw into it.
  bool createWindow(std::string& reason) {
    videoStarted_ = true;
    std::string warnings;
    settings_ = parseWindowSettings(std::getenv("PELDO_FULLSCREEN"), std::getenv("PELDO_SCALE"),
                                    std::getenv("PELDO_ASPECT"), warnings);
    if (!warnings.empty()) std::fputs(warnings.c_str(), stderr);

    Size desktop{0, 0};
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) desktop = {usable.w, usable.h};
    const Size size = windowSize(settings_, desktop);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const auto open = [&](Uint32 extra) {
      window_ = SDL_CreateWindow("peldo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 size.width, size.height, flags | extra);
      if (window_ == nullptr) {
        reason = std::string("SDL could not create the window (") + SDL_GetError() + ")";
        return false;
      }
      SDL_SetWindowMinimumSize(window_, ScreenWidth / 4, ScreenHeight / 4);
      return true;
    };
    const auto cannotDraw = [&] {
      reason = std::string("SDL could not draw into the window (") + SDL_GetError() + ")";
      return false;
    };

    const Presenter asked = presenterAsked();
    // SDL_RENDER_DRIVER names a renderer the user wants, which is then used whatever it is.
    const char* askedRenderer = std::getenv("SDL_RENDER_DRIVER");
    const bool rendererAsked =
        asked == Presenter::renderer ||
        (asked == Presenter::automatic && askedRenderer != nullptr && *askedRenderer != '\0');
    if (rendererAsked || (asked == Presenter::automatic && graphicsProcessorPresent())) {
      // Hidden until it is known to stay: a software renderer gives way to the other ways.
      if (!open(SDL_WINDOW_HIDDEN)) return false;
      if (createRenderer() && (rendererAsked || !rendererIsSoftware(renderer_))) {
        SDL_ShowWindow(window_);
        finishWindow();
        return true;
      }
      if (rendererAsked) return cannotDraw();
      destroyRenderer();
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    if (!open(0)) return false;
    if (asked != Presenter::surface) {
      xrender_ = XRenderPresenter::create(window_);
      if (xrender_ == nullptr && asked == Presenter::xrender) {
        SDL_SetError("the X server offers no RENDER extension for it");
        return cannotDraw();
      }
    }
    if (xrender_ == nullptr && SDL_GetWindowSurface(window_) == nullptr) return cannotDraw();
    finishWindow();
    return true;
  }

  void finishWindow() {
    if (settings_.fullscreen) SDL_ShowCursor(SDL_DISABLE);
    surfaceShown_ = {nullptr, 0, 0};
    draw();
  }

  bool createRenderer() {
    const bool vsync = displayRefreshHz() >= MinVsyncRefreshHz;
    const Uint32 flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE |
                         (vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    renderer_ = SDL_CreateRenderer(window_, -1, flags);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) return false;
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
      vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
      canTarget_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
      maxTexture_ = {info.max_texture_width > 0 ? info.max_texture_width : 4096,
                     info.max_texture_height > 0 ? info.max_texture_height : 4096};
    }
    return createPictureTexture();
  }

  bool createPictureTexture() {
    picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 ScreenWidth, ScreenHeight);
    if (picture_ == nullptr) return false;
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    return true;
  }

  void destroyTextures() {
    if (enlarged_ != nullptr) SDL_DestroyTexture(enlarged_);
    if (picture_ != nullptr) SDL_DestroyTexture(picture_);
    enlarged_ = nullptr;
    picture_ = nullptr;
    enlargedScale_ = {0, 0};
  }

  void destroyRenderer() {
    destroyTextures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    vsync_ = false;
  }

  void closeWindow() {
    destroyRenderer();
    xrender_.reset();
    if (stagingFormat_ != nullptr) SDL_FreeFormat(stagingFormat_);
    stagingFormat_ = nullptr;
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (videoStarted_) {
      SDL_ShowCursor(SDL_ENABLE);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      videoStarted_ = false;
      if (probeHoldsVideo) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        probeHoldsVideo = false;
      }
    }
  }

  int displayRefreshHz() const {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate;
  }

  void setVsync(bool on) {
    if (on == vsync_ || renderer_ == nullptr) return;
    if (SDL_RenderSetVSync(renderer_, on ? 1 : 0) == 0) vsync_ = on;
    lateFrames_ = 0;
  }

  // The 256 colours of the last picture as pixels of `format`.
  void mapColours(const SDL_PixelFormat* format, std::uint32_t* colours) const {
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* entry = last_.palette[i];
      colours[i] = SDL_MapRGB(format, sixToEightBits(entry[0]), sixToEightBits(entry[1]),
                              sixToEightBits(entry[2]));
    }
  }

  // Draws the last picture into the window, letterboxed in black, and shows it.
  void draw() {
    needsRedraw_ = false;
    if (renderer_ != nullptr) {
      drawWithRenderer();
    } else if (xrender_ != nullptr) {
      xrender_->draw(last_.view(), settings_.aspect, havePicture_);
    } else if (window_ != nullptr) {
      drawIntoSurface();
    }
  }

  // The texture the picture is enlarged into by whole pixels before its smooth reduction to the
  // window; none when the window's picture is a whole multiple of 320 x 200 already.
  SDL_Texture* enlargedFor(const Rect& target) {
    if (!canTarget_) return nullptr;
    const Size scale = intermediateScale({target.width, target.height}, maxTexture_);
    if (target.width == scale.width * ScreenWidth && target.height == scale.height * ScreenHeight) {
      return nullptr;
    }
    if (enlarged_ != nullptr && scale == enlargedScale_) return enlarged_;
    if (enlarged_ != nullptr) SDL_DestroyTexture(enlarged_);
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  scale.width * ScreenWidth, scale.height * ScreenHeight);
    enlargedScale_ = scale;
    if (enlarged_ != nullptr) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
    return enlarged_;
  }

  void drawWithRenderer() {
    if (havePicture_) {
      void* texels = nullptr;
      int pitch = 0;
      if (SDL_LockTexture(picture_, nullptr, &texels, &pitch) == 0) {
        convertPicture(last_.view(), static_cast<std::uint32_t*>(texels), pitch / 4);
        SDL_UnlockTexture(picture_);
      }
    }
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0) {
      return;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (havePicture_) {
      const Rect target = letterbox({width, height}, settings_.aspect);
      const SDL_Rect destination{target.x, target.y, target.width, target.height};
      SDL_Texture* source = picture_;
      if (SDL_Texture* enlarged = enlargedFor(target); enlarged != nullptr) {
        if (SDL_SetRenderTarget(renderer_, enlarged) == 0) {
          SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
          SDL_SetRenderTarget(renderer_, nullptr);
          source = enlarged;
        }
      }
      SDL_RenderCopy(renderer_, source, nullptr, &destination);
    }
    SDL_RenderPresent(renderer_);
  }

  void drawIntoSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
    const Rect target = letterbox({surface->w, surface->h}, settings_.aspect);
    // A new surface (after a resize) holds anything: its bars are made black once.
    const SurfaceShown shown{surface, surface->w, surface->h};
    const bool newSurface = !(shown == surfaceShown_);
    if (newSurface) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      surfaceShown_ = shown;
    }
    if (havePicture_ && target.width > 0 && target.height > 0) {
      scaler_.resize(target.width, target.height);
      const bool direct = surface->format->BytesPerPixel == 4;
      std::uint32_t colours[256];
      if (direct) {
        mapColours(surface->format, colours);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        auto* origin = static_cast<std::uint32_t*>(surface->pixels) +
                       target.y * (surface->pitch / 4) + target.x;
        scaler_.scale(last_.pixels.data(), colours, origin, surface->pitch / 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      } else {
        // An unusual depth: scale into 32-bit pixels, then convert them to the window's format.
        if (stagingFormat_ == nullptr) stagingFormat_ = SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888);
        if (stagingFormat_ == nullptr) return;
        mapColours(stagingFormat_, colours);
        staging_.resize(static_cast<std::size_t>(target.width) * target.height);
        scaler_.scale(last_.pixels.data(), colours, staging_.data(), target.width);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        auto* origin = static_cast<std::uint8_t*>(surface->pixels) + target.y * surface->pitch +
                       target.x * surface->format->BytesPerPixel;
        SDL_ConvertPixels(target.width, target.height, SDL_PIXELFORMAT_ARGB8888, staging_.data(),
                          target.width * 4, surface->format->format, origin, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      }
    }
    if (newSurface || !havePicture_) {
      SDL_UpdateWindowSurface(window_);
    } else {
      const SDL_Rect rect{target.x, target.y, target.width, target.height};
      SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }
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
            if (renderer_ != nullptr) setVsync(displayRefreshHz() >= MinVsyncRefreshHz);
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
      case SDL_RENDER_TARGETS_RESET: needsRedraw_ = true; break;
      case SDL_RENDER_DEVICE_RESET:
        if (renderer_ != nullptr) {
          destroyTextures();
          createPictureTexture();
        }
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
    const bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) {
      SDL_ShowCursor(fullscreen ? SDL_ENABLE : SDL_DISABLE);
    }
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
    if (isatty(STDIN_FILENO) != 1) {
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
      termios raw = savedTerminal_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      terminalChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    for (int wait = millis;; wait = 0) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (poll(&input, 1, wait) <= 0) break;
      std::uint8_t bytes[256];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n > 0) {
        terminalBytes_.insert(terminalBytes_.end(), bytes, bytes + n);
        lastTerminalInput_ = SteadyClock::now();
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The terminal has gone: the run ends as if it had been told so by SIGHUP.
      restoreStartupMode();
      throw ProgramExit{128 + SIGHUP};
    }
    if (terminalBytes_.empty()) return;
    const TerminalKeys parsed =
        parseTerminalKeys(terminalBytes_, SteadyClock::now() - lastTerminalInput_ >= EscWait);
    terminalBytes_.erase(terminalBytes_.begin(),
                         terminalBytes_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
    for (const KeyEntry& key : parsed.keys) {
      keyEvent(key.charCode, key.scanCode);
      keyWentDown_ = true;
    }
  }

  void restoreTerminal() {
    if (!terminalChanged_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
    terminalChanged_ = false;
  }

  // One line per presented picture: the scene, when it was due and when it was shown (content
  // and real time, microseconds), the process's and this thread's processor time so far
  // (microseconds), the wall clock (nanoseconds since 1970) and how many pixels are not black.
  void logPresent(const Picture& picture, ClockTime shown) {
    const auto cpuMicros = [](clockid_t clock) {
      timespec t{};
      clock_gettime(clock, &t);
      return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
    };
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    int lit = 0;
    for (const std::uint8_t p : last_.pixels) {
      const std::uint8_t* entry = last_.palette[p];
      lit += (entry[0] | entry[1] | entry[2]) != 0;
    }
    const auto micros = [](ClockTime t) {
      return static_cast<long long>(nanosFromClock(t) / 1000);
    };
    std::fprintf(presentLog_, "present %s %lld %lld %lld %lld %lld %d\n",
                 std::string(sceneLoopName(Clock.sceneLoop)).c_str(), micros(picture.time),
                 micros(shown), cpuMicros(CLOCK_PROCESS_CPUTIME_ID),
                 cpuMicros(CLOCK_THREAD_CPUTIME_ID),
                 static_cast<long long>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec, lit);
  }

  // Which window surface the bars were last made black in.
  struct SurfaceShown {
    SDL_Surface* surface;
    int width, height;
    bool operator==(const SurfaceShown&) const = default;
  };

  SteadyClock::time_point epoch_;
  SteadyClock::time_point lastPump_;
  WindowSettings settings_;
  bool videoStarted_ = false;
  SDL_Window* window_ = nullptr;

  // The last picture, as presented.
  StoredPicture last_;
  bool havePicture_ = false;

  // Drawing through a renderer.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;
  SDL_Texture* enlarged_ = nullptr;
  Size enlargedScale_{0, 0};
  Size maxTexture_{4096, 4096};
  bool canTarget_ = false;
  bool vsync_ = false;
  int lateFrames_ = 0;

  // Drawing through the X server.
  std::unique_ptr<XRenderPresenter> xrender_;

  // Drawing into the window's own pixels.
  SharpScaler32 scaler_;
  SurfaceShown surfaceShown_{nullptr, 0, 0};
  std::vector<std::uint32_t> staging_;
  SDL_PixelFormat* stagingFormat_ = nullptr;  // the staging pixels' format, made once

  bool consoleIsWindow_ = false;       // PELDO_CONSOLE=window
  std::optional<bool> windowConsole_;  // found once, at the first question
  bool needsRedraw_ = false;
  bool keyWentDown_ = false;
  bool closeRequested_ = false;
  bool terminalChanged_ = false;
  termios savedTerminal_{};
  std::vector<std::uint8_t> terminalBytes_;  // typed on the terminal, not yet keys
  SteadyClock::time_point lastTerminalInput_;
  std::FILE* presentLog_ = nullptr;
  struct sigaction previousActions_[std::size(EndingSignals)]{};
  IgnoredSigpipe ignoredSigpipe_;
};

}  // namespace

std::unique_ptr<Host> makeWindowHost() { return std::make_unique<WindowHost>(); }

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
