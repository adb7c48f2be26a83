// The window host: the picture in an SDL2 window, keys from it, real time from a monotonic clock.
#pragma once

#include <memory>
#include <string>

#include "hosts/window_layout.h"
#include "platform/host.h"

namespace peldo {

// A host that shows the picture in a window titled "peldo", as `settings` (readWindowSettings)
// ask, and paces the run in real time.
//
// The window's picture is laid out for the size the window system last gave it, whatever it was
// asked for: fullscreen, a resize or a window manager's own choice. Where no window manager makes
// windows fullscreen (none runs, say), fullscreen is the window covering the display itself.
//
// Standard input and output are the console while they are terminals. With PELDO_CONSOLE=window
// the window is the console whatever they are, as long as a window can be opened: its keys decide
// the abort tests and the text scenes draw in it, so a run that a desktop starts with standard
// input from /dev/null plays until a key instead of ending at its first abort test.
//
// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run at its next call into the host
// with exit code 128 + the signal's number, after the window has been closed. SIGPIPE is ignored:
// a standard output whose reader has gone ends the run with 128 + SIGPIPE, a terminal on it that
// has hung up (EIO) with 128 + SIGHUP, and any other failure to write it is named on standard
// error and ends the run with exit code 1, all after the window has been closed. While standard
// output has no room (a slow reader), the window is still looked after: the signals end the run,
// and a key or the window's close ends it at the next abort test, the text still to be written
// then going only as far as it fits at once.
//
// Closing the window ends the run as a key would: an Esc goes into the keyboard buffer (ending a
// running sleep), so the next abort test ends the program with exit code 0; while pollKey reads a
// redirected standard input, the close ends that input instead, with the same result. A window
// destroyed from outside ends the run in the same way, and so does a connection to the X server
// cut by a kill of the client (xkill), at once; a display that has gone ends the program at once
// with exit code DisplayLostExitCode (hosts/window_x11.h) and one line on standard error.
std::unique_ptr<Host> makeWindowHost(const WindowSettings& settings);

// Whether a window can be opened here, found out silently (a Wayland display that cannot be
// reached is not tried, so that its library says nothing). SDL's offscreen and dummy video
// drivers show nothing and so count as no display, unless SDL_VIDEODRIVER asks for them. When it
// can, SDL's video stays started for the window host to open its window at once.
bool windowCanOpen();

}  // namespace peldo
