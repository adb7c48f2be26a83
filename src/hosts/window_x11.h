// What the window host asks X11 beneath SDL: the window manager's frame and fullscreen, and the
// ways the window or the display can go away from outside.
#pragma once

#include <optional>

#include "hosts/window_layout.h"

struct SDL_Window;
union SDL_Event;

namespace peldo {

// The exit code of a run whose display went away (the X server ended or its connection was cut).
inline constexpr int DisplayLostExitCode = 3;

// What the X server's window manager does for a window, as it says itself.
struct X11WindowManager {
  // A window manager runs (one that names itself on the root window, as the freedesktop.org
  // rules ask). Without one a window is exactly where and as large as it asks to be.
  bool running = false;
  // It makes a window fullscreen when asked (_NET_WM_STATE_FULLSCREEN).
  bool fullscreen = false;
  // The frame it puts around a normal window; none when it does not say.
  std::optional<Decorations> frame;
};

// Asks the X server that DISPLAY names, on a short connection of its own: whether a window
// manager runs, and what it does. Nothing when no X server answers.
std::optional<X11WindowManager> queryX11WindowManager();

// From before SDL's video starts until it has ended, a connection to an X server is watched (SDL
// hands the errors it does not want back to the handler it found at its start, also while it
// closes its connections, so the watch must be there first): when it breaks, the program ends at
// once. Where the X server still answers, only peldo's own connection was cut (xkill, `xdotool
// windowkill`): that ends the program as a closed window does, with exit code 0. Where it does not,
// the display is lost: one line on standard error and exit code DisplayLostExitCode. X errors are
// kept for x11WindowVanished, instead of ending the program as Xlib would.
void beginX11Watch();
void endX11Watch();

// Asks SDL for the X events that tell of `window`'s destruction (SDL_SYSWMEVENT).
void watchX11Window(SDL_Window* window);

// Whether `event` tells that `window`, an X11 window, has been destroyed from outside (`xdotool
// windowclose`).
bool x11WindowDestroyedBy(SDL_Window* window, const SDL_Event& event);

// Whether `window`'s X window is still there, asked of the X server now: one destroyed from
// outside is not, even before the event that tells of it has been read. True where the window is
// no X11 window.
bool x11WindowExists(SDL_Window* window);

// Whether X errors came since the last call because `window` is no longer there (it was
// destroyed from outside, and requests about it failed before its destruction was seen). An X
// error of another kind, with the window still there, is named once on standard error, and the
// run goes on.
bool x11WindowVanished(SDL_Window* window);

}  // namespace peldo
