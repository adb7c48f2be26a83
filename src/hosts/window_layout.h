// The window's settings and geometry: its size, the letterboxed picture, its whole-pixel scale.
#pragma once

#include <cstdint>

namespace peldo {

// The shape the 320 x 200 picture is shown in: that of the PC's 4:3 screen (each pixel 1.2 times
// taller than wide), or square pixels.
enum class PictureAspect : std::uint8_t { vga, square };

// How the pictures reach the window (PELDO_PRESENTER): by default a renderer on a graphics
// processor where there is one, else the X server's RENDER, else scaling on the processor.
enum class PresenterChoice : std::uint8_t { automatic, renderer, xrender, surface };

// The window's settings.
struct WindowSettings {
  bool fullscreen = false;                                 // PELDO_FULLSCREEN
  int scale = 0;                                           // PELDO_SCALE; 0: the default size
  PictureAspect aspect = PictureAspect::vga;               // PELDO_ASPECT
  bool consoleIsWindow = false;                            // PELDO_CONSOLE=window
  PresenterChoice presenter = PresenterChoice::automatic;  // PELDO_PRESENTER
};

inline constexpr int MaxWindowScale = 16;

// Reads PELDO_FULLSCREEN, PELDO_SCALE, PELDO_ASPECT, PELDO_CONSOLE and PELDO_PRESENTER by the
// settings rule (platform/settings.h): a value none of them accepts is a BadSetting.
// PELDO_CONSOLE says whether the window is the console, its keys the keyboard and its picture
// the screen, whatever standard input and output are (`window`), or only while they are
// terminals (`auto`, the default).
WindowSettings readWindowSettings();

struct Size {
  int width;
  int height;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  int x, y;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int x, y, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The frame that the window system puts around a window: its title bar and borders, in pixels.
struct Decorations {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  friend bool operator==(const Decorations&, const Decorations&) = default;
};

// The frame taken for granted where the window system does not tell its own: a title bar.
inline constexpr Decorations AssumedDecorations{.top = 40};

// The picture's shape in whole units: 4 x 3 for the PC's screen, 8 x 5 for square pixels.
Size aspectUnits(PictureAspect aspect);

// The window for `settings` on a desktop whose usable area (the screen less its panels) is
// `usable`, in a frame of `frame`: N x (320 x 240) for PELDO_SCALE=N (320 x 200 with square
// pixels); by default the largest N whose window fits the usable area with its frame, so that
// every pixel of the picture is N x N screen pixels (or N x 1.2 N with the 4:3 shape). On a
// desktop too small for even N = 1, the largest window of the picture's shape that fits, at least
// 80 pixels wide; where the usable area is unknown (0 x 0), N = 4.
Size windowSize(const WindowSettings& settings, Size usable, Decorations frame);

// Where the outer corner of the frame goes so that the framed window is centred in the usable
// area `usable`; the frame's top left stays inside it.
Point framePosition(Size window, Rect usable, Decorations frame);

// The largest rectangle of the picture's shape inside an output of `output` pixels, centred;
// the rest of the output is the black letterbox.
Rect letterbox(Size output, PictureAspect aspect);

// The whole-number magnification of the 320 x 200 picture that is at least as large as `target`
// in both directions: the picture is enlarged by it with sharp pixel edges, then smoothly reduced
// to `target`, so that every source row and column becomes equally many output pixels give or
// take one. Never larger than `limit`.
Size intermediateScale(Size target, Size limit);

}  // namespace peldo
