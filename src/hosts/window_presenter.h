// How the window's pictures reach the window: one interface, and the three ways that implement it.
#pragma once

#include <memory>

#include "hosts/window_layout.h"
#include "platform/clock.h"
#include "platform/picture.h"

struct SDL_Window;

namespace peldo {

// Draws the pictures into one window, letterboxed in black at whatever size the window has, with
// sharp pixels. Made for a window once it is open; gone before the window is.
class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;

  // Draws `picture` letterboxed in black into the window's current size and shows it; with no
  // picture (none has been presented yet), the window black.
  virtual void draw(const Picture* picture, PictureAspect aspect) = 0;

  // A presented picture was shown `late` after its due time (content time): a presenter that
  // waits for the display's retrace gives that up when pictures come late again and again.
  virtual void shown(ClockTime late) { (void)late; }
  // The window went to another display, which may refresh at another rate.
  virtual void displayChanged() {}
  // The graphics device lost what the presenter kept on it (SDL_RENDER_DEVICE_RESET).
  virtual void deviceReset() {}
};

// SDL's renderer: the picture as a texture, enlarged by whole pixels on the graphics processor
// and reduced smoothly into the window, presented at the display's retrace where the display
// refreshes at least 72 times a second. None when SDL has no renderer for the window, or when
// the renderer draws on the processor (SDL's software renderer, or OpenGL on Mesa's llvmpipe)
// unless `processorToo`.
std::unique_ptr<WindowPresenter> makeRendererPresenter(SDL_Window* window, bool processorToo);

// The X server's RENDER extension: the picture sent at its own 320 x 200 size, enlarged by whole
// pixels and reduced smoothly by the server, so that the scaling costs this process nothing (on
// a server with a graphics processor the processor does it, on one without, such as Xvfb, the
// server's own time pays for it). None unless the window is an X11 window of depth 24 or 32 on
// a server with RENDER 0.10 or later.
std::unique_ptr<WindowPresenter> makeXRenderPresenter(SDL_Window* window);

// The window's own pixels (through shared memory on X11), the picture scaled on the processor
// by the sharp-scaling rule in 32-bit pixels (platform/sharp_scaling_fast.h). None when SDL
// gives the window no surface.
std::unique_ptr<WindowPresenter> makeSurfacePresenter(SDL_Window* window);

}  // namespace peldo
