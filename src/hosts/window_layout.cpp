// The window's geometry and settings.
#include "hosts/window_layout.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/display.h"

namespace peldo {

namespace {

// Room left on the desktop for the window's title bar and frame, which the window system adds.
constexpr int DecorationAllowance = 40;
// The default window is at most 1280 pixels wide.
constexpr int MaxDefaultWidth = 1280;

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

WindowSettings parseWindowSettings(const char* fullscreen, const char* scale, const char* aspect,
                                   std::string& warnings) {
  WindowSettings settings;
  if (isSet(fullscreen)) {
    const std::string_view v(fullscreen);
    if (v == "1" || v == "yes" || v == "true") {
      settings.fullscreen = true;
    } else if (v != "0" && v != "no" && v != "false") {
      warnings += "peldo: PELDO_FULLSCREEN=" + std::string(v) + " is not 1 or 0; ignored\n";
    }
  }
  if (isSet(scale)) {
    const std::string_view v(scale);
    int n = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (error == std::errc{} && end == v.data() + v.size() && n >= 1 && n <= MaxWindowScale) {
      settings.scale = n;
    } else {
      warnings += "peldo: PELDO_SCALE=" + std::string(v) + " is not a whole number from 1 to " +
                  std::to_string(MaxWindowScale) + "; ignored\n";
    }
  }
  if (isSet(aspect)) {
    const std::string_view v(aspect);
    if (v == "square") {
      settings.aspect = PictureAspect::square;
    } else if (v != "4:3" && v != "vga") {
      warnings += "peldo: PELDO_ASPECT=" + std::string(v) + " is not square or 4:3; ignored\n";
    }
  }
  return settings;
}

bool parseConsoleSetting(const char* console, std::string& warnings) {
  if (!isSet(console)) return false;
  const std::string_view v(console);
  if (v == "window") return true;
  if (v != "auto") {
    warnings += "peldo: PELDO_CONSOLE=" + std::string(v) + " is not window or auto; ignored\n";
  }
  return false;
}

Size aspectUnits(PictureAspect aspect) {
  return aspect == PictureAspect::square ? Size{8, 5} : Size{4, 3};
}

Size windowSize(const WindowSettings& settings, Size desktop) {
  const Size units = aspectUnits(settings.aspect);
  // Both shapes are 320 pixels wide at scale 1: 80 units of 4 x 3, or 40 units of 8 x 5.
  const int unitsPerScale = ScreenWidth / units.width;
  if (settings.scale > 0) {
    const int k = settings.scale * unitsPerScale;
    return {k * units.width, k * units.height};
  }
  int k = MaxDefaultWidth / units.width;
  if (desktop.width > 0 && desktop.height > 0) {
    k = std::min(k, desktop.width / units.width);
    k = std::min(k, (desktop.height - DecorationAllowance) / units.height);
  }
  k = std::max(k, 1);
  return {k * units.width, k * units.height};
}

Rect letterbox(Size output, PictureAspect aspect) {
  const Size units = aspectUnits(aspect);
  if (output.width <= 0 || output.height <= 0) return {0, 0, 0, 0};
  const long long w = output.width;
  const long long h = output.height;
  int width, height;
  if (w * units.height <= h * units.width) {
    width = output.width;
    height = static_cast<int>((2 * w * units.height + units.width) / (2 * units.width));
  } else {
    height = output.height;
    width = static_cast<int>((2 * h * units.width + units.height) / (2 * units.height));
  }
  width = std::clamp(width, 1, output.width);
  height = std::clamp(height, 1, output.height);
  return {(output.width - width) / 2, (output.height - height) / 2, width, height};
}

Size intermediateScale(Size target, Size limit) {
  const auto factor = [](int want, int screen, int most) {
    const int ceiling = (std::max(want, 1) + screen - 1) / screen;
    return std::clamp(ceiling, 1, std::max(most / screen, 1));
  };
  return {factor(target.width, ScreenWidth, limit.width),
          factor(target.height, ScreenHeight, limit.height)};
}

}  // namespace peldo
