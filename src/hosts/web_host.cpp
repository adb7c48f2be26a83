// The web host: the picture, the keys, the clock and the console through the page's script.
#include "hosts/web_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "hosts/bios_keys.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/present_convert.h"

// The page's side, in web/host_library.js. Times are milliseconds of the page's visible time.
extern "C" {
int peldo_web_open_display();
void peldo_web_close_display();
void peldo_web_show(const std::uint8_t* rgba, double contentMilliseconds);
double peldo_web_now();
// Suspends the program until the page's clock reaches `deadline` or, with `untilKeyDown`, a key
// goes down; and never while the page is hidden.
void peldo_web_wait(double deadline, int untilKeyDown);
// Suspends the program for the page's turn: its drawing and its events.
void peldo_web_yield();
// The oldest key-down not yet taken: its KeyboardEvent.code into `code` (NUL-terminated, at most
// `size` bytes) and the modifier bits it gives back (1 Shift, 2 Ctrl, 4 Alt, 8 Caps Lock, 16 Num
// Lock); -1 when there is none.
int peldo_web_take_key(char* code, int size);
void peldo_web_toggle_fullscreen();
void peldo_web_write(const char* bytes, int length);
}

namespace peldo {

namespace {

constexpr double MillisecondsPerSecond = 1000.0;

class WebHost final : public Host {
 public:
  bool openDisplay() override {
    if (!peldo_web_open_display()) return false;
    displayOpen_ = true;
    // Real time counts from the moment the picture can be seen.
    epoch_ = peldo_web_now();
    return true;
  }

  void present(const Picture& picture) override {
    if (!displayOpen_) return;
    convertToRgba(picture);
    peldo_web_show(rgba_.data()->data(), clockSeconds(picture.time) * MillisecondsPerSecond);
    peldo_web_yield();
    deliverEvents();
  }

  void abortTest() override { deliverEvents(); }

  void deliverEvents() override {
    char code[32];
    for (int bits; (bits = peldo_web_take_key(code, sizeof code)) >= 0;) {
      const KeyModifiers modifiers{.shift = (bits & 1) != 0,
                                   .ctrl = (bits & 2) != 0,
                                   .alt = (bits & 4) != 0,
                                   .capsLock = (bits & 8) != 0,
                                   .numLock = (bits & 16) != 0};
      const KeyAction action = biosKeyFor(usageForKeyCode(code), modifiers);
      if (action.kind == KeyActionKind::bufferEntry) {
        keyEvent(action.entry.charCode, action.entry.scanCode);
      } else {
        // The key handler ends a running sleep before it withholds a key from the BIOS.
        modifierKeyDown();
        if (action.kind == KeyActionKind::toggleFullscreen) peldo_web_toggle_fullscreen();
      }
      keyWentDown_ = true;
    }
  }

  std::optional<ClockTime> realTime() override { return now(); }

  ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) override {
    keyWentDown_ = false;
    for (;;) {
      deliverEvents();
      const ClockTime current = now();
      if (untilKeyDown && keyWentDown_) return std::min(current, deadline);
      if (current >= deadline) return deadline;
      const double until = deadline == Forever
                               ? std::numeric_limits<double>::infinity()
                               : epoch_ + clockSeconds(deadline) * MillisecondsPerSecond;
      peldo_web_wait(until, untilKeyDown ? 1 : 0);
    }
  }

  bool stdinIsConsole() override { return true; }
  bool stdoutIsConsole() override { return true; }
  // Standard input is the console, so nothing reads it.
  int readStdinByte() override { return -1; }

  void writeStdout(std::string_view bytes) override {
    peldo_web_write(bytes.data(), static_cast<int>(bytes.size()));
  }

  void restoreStartupMode() override {
    if (!displayOpen_) return;
    displayOpen_ = false;
    peldo_web_close_display();
  }

 private:
  using Rgba = std::array<std::uint8_t, 4>;

  ClockTime now() const {
    return clockFromNanos(static_cast<std::int64_t>((peldo_web_now() - epoch_) * 1e6));
  }

  // The picture as the canvas takes it: bytes red, green, blue and alpha (opaque).
  void convertToRgba(const Picture& picture) {
    const RgbPalette rgb = expandPalette(picture.palette);
    Rgba colours[256];
    for (std::size_t i = 0; i < 256; ++i) {
      colours[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0xFF};
    }
    for (std::size_t i = 0; i < rgba_.size(); ++i) rgba_[i] = colours[picture.pixels[i]];
  }
  double epoch_ = 0.0;
  bool displayOpen_ = false;
  bool keyWentDown_ = false;
  std::array<Rgba, VisibleBytes> rgba_{};
};

}  // namespace

std::unique_ptr<Host> makeWebHost() { return std::make_unique<WebHost>(); }

}  // namespace peldo
