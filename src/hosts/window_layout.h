// The window's settings and geometry: its size, the letterboxed picture, its whole-pixel scale.
#pragma once

#include <cstdint>
#include <string>

namespace peldo {

// The shape the 320 x 200 picture is shown in: that of the PC's 4:3 screen (each pixel 1.2 times
// taller than wide), or square pixels.
enum class PictureAspect : std::uint8_t { vga, square };

// The settings read from PELDO_FULLSCREEN, PELDO_SCALE and PELDO_ASPECT.
struct WindowSettings {
  bool fullscreen = false;
  int scale = 0;  // 0: the default size
  PictureAspect aspect = PictureAspect::vga;
};

inline constexpr int MaxWindowScale = 16;

// Reads the three settings (a null pointer is an unset variable). A value it cannot read is
// left at its default, with one line about it added to `warnings`.
WindowSettings parseWindowSettings(const char* fullscreen, const char* scale, const char* aspect,
                                   std::string& warnings);

// Reads PELDO_CONSOLE (a null pointer is an unset variable): whether the window is the console,
// its keys the keyboard and its picture the screen, whatever standard input and output are
// (`window`), or only while they are terminals (`auto`, the default). A value it cannot read
// counts as `auto`, with one line about it added to `warnings`.
bool parseConsoleSetting(const char* console, std::string& warnings);

struct Size {
  int width;
  int height;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x, y, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The picture's shape in whole units: 4 x 3 for the PC's screen, 8 x 5 for square pixels.
Size aspectUnits(PictureAspect aspect);

// The window for `settings` on a desktop whose usable area is `desktop`: N x (320 x 240) for
// PELDO_SCALE=N (320 x 200 with square pixels), else the largest window of the picture's shape
// of at most 1280 x 960 (1280 x 800) that fits the desktop below its title bar.
Size windowSize(const WindowSettings& settings, Size desktop);

// The largest rectangle of the picture's shape inside an output of `output` pixels, centred;
// the rest of the output is the black letterbox.
Rect letterbox(Size output, PictureAspect aspect);

// The whole-number magnification of the 320 x 200 picture that is at least as large as `target`
// in both directions: the picture is enlarged by it with sharp pixel edges, then smoothly reduced
// to `target`, so that every source row and column becomes equally many output pixels give or
// take one. Never larger than `limit`.
Size intermediateScale(Size target, Size limit);

}  // namespace peldo
