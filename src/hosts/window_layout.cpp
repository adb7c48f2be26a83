// The window's geometry and settings.
#include "hosts/window_layout.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/display.h"
#include "platform/settings.h"

namespace peldo {

// Each setting is read on its own with its own fallback. Nothing is checked against the desktop
// here; windowSize does the fitting later.
WindowSettings readWindowSettings() {
  WindowSettings settings;
  settings.fullscreen =
      readWordSetting<bool>("PELDO_FULLSCREEN", {{"1", true}, {"0", false}}, false);
  settings.scale = readSetting(
      "PELDO_SCALE",
      [](std::string_view text) -> std::optional<int> {
        int n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        // Comparing end with the end of the text refuses trailing characters, so "4x" fails
        // although from_chars reads a 4. Empty or overflowing text fails through the error code.
        if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        // Zero is refused as a typed value because scale 0 already means the default size.
        if (n < 1 || n > MaxWindowScale) return std::nullopt;
        return n;
      },
      "a whole number from 1 to 16", 0);
  settings.aspect = readWordSetting<PictureAspect>(
      "PELDO_ASPECT", {{"4:3", PictureAspect::vga}, {"square", PictureAspect::square}},
      PictureAspect::vga);
  settings.consoleIsWindow =
      readWordSetting<bool>("PELDO_CONSOLE", {{"auto", false}, {"window", true}}, false);
  settings.presenter = readWordSetting<PresenterChoice>("PELDO_PRESENTER",
                                                        {{"auto", PresenterChoice::automatic},
                                                         {"renderer", PresenterChoice::renderer},
                                                         {"xrender", PresenterChoice::xrender},
                                                         {"surface", PresenterChoice::surface}},
                                                        PresenterChoice::automatic);
  return settings;
}

Size aspectUnits(PictureAspect aspect) {
  return aspect == PictureAspect::square ? Size{8, 5} : Size{4, 3};
}

namespace {

// The smallest default window is 80 pixels wide, as the window's least size.
constexpr int SmallestWidth = ScreenWidth / 4;
// Where the desktop's size is unknown, the default window is four times the picture.
constexpr int UnknownDesktopScale = 4;

}  // namespace

Size windowSize(const WindowSettings& settings, Size usable, Decorations frame) {
  // Dividing first loses nothing, as 320 is a multiple of both 4 and 8.
  const Size units = aspectUnits(settings.aspect);
  // Both shapes are 320 pixels wide at scale 1: 320 x 240 or 320 x 200.
  const Size base{ScreenWidth, ScreenWidth / units.width * units.height};
  const auto times = [](Size s, int n) { return Size{s.width * n, s.height * n}; };
  // An explicit scale wins even when the window is then larger than the desktop.
  if (settings.scale > 0) return times(base, settings.scale);
  if (usable.width <= 0 || usable.height <= 0) return times(base, UnknownDesktopScale);
  const int width = usable.width - frame.left - frame.right;
  const int height = usable.height - frame.top - frame.bottom;
  // With 1920 x 1040 usable and a 40-pixel title bar, 1920 / 320 gives 6 and 1000 / 240 gives 4,
  // so the window is 1280 x 960.
  const int n = std::min({width / base.width, height / base.height, MaxWindowScale});
  if (n >= 1) return times(base, n);
  // Growing in shape units keeps the ratio exact: 300 x 200 without a frame gives k = 66, or 264 x
  // 198. The lower bound also catches a frame larger than the usable area.
  const int k =
      std::max(std::min(width / units.width, height / units.height), SmallestWidth / units.width);
  return times(units, k);
}

Point framePosition(Size window, Rect usable, Decorations frame) {
  const int outerWidth = window.width + frame.left + frame.right;
  const int outerHeight = window.height + frame.top + frame.bottom;
  return {usable.x + std::max((usable.width - outerWidth) / 2, 0),
          usable.y + std::max((usable.height - outerHeight) / 2, 0)};
}

Rect letterbox(Size output, PictureAspect aspect) {
  const Size units = aspectUnits(aspect);
  if (output.width <= 0 || output.height <= 0) return {0, 0, 0, 0};
  // The products below are formed in 64 bits so that large sizes cannot overflow int.
  const long long w = output.width;
  const long long h = output.height;
  int width, height;
  if (w * units.height <= h * units.width) {
    width = output.width;
    // Adding half the divisor rounds to nearest: 101 x 200 at 4:3 gives 610 / 8 = 76 for 75.75.
    height = static_cast<int>((2 * w * units.height + units.width) / (2 * units.width));
  } else {
    height = output.height;
    width = static_cast<int>((2 * h * units.width + units.height) / (2 * units.height));
  }
  // std::clamp needs ordered bounds, which the early return for empty outputs ensures.
  width = std::clamp(width, 1, output.width);
  height = std::clamp(height, 1, output.height);
  return {(output.width - width) / 2, (output.height - height) / 2, width, height};
}

Size intermediateScale(Size target, Size limit) {
  const auto factor = [](int want, int screen, int most) {
    // Rounds up, separately per axis: 1280 x 960 gives factors 4 and 5.
    const int ceiling = (std::max(want, 1) + screen - 1) / screen;
    // The limit wins over the target, but the factor stays at least 1 even if the limit is smaller
    // than the picture.
    return std::clamp(ceiling, 1, std::max(most / screen, 1));
  };
  return {factor(target.width, ScreenWidth, limit.width),
          factor(target.height, ScreenHeight, limit.height)};
}

}  // namespace peldo
