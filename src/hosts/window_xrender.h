// The window's picture drawn by the X server: its RENDER extension enlarges and smooths it there.
#pragma once

#include <cstdint>
#include <memory>

#include "hosts/window_layout.h"
#include "platform/host.h"

struct SDL_Window;

namespace peldo {

// Sends each picture to the X server at its own 320 x 200 size and has the server enlarge it
// by whole pixels and reduce it smoothly into the window, so that the scaling costs this process
// nothing: on a server with a graphics processor the processor does it, on one without (Xvfb) the
// server's own time pays for it.
class XRenderPresenter {
 public:
  // A presenter for `window`, when it is an X11 window of depth 24 or 32 on a server with the
  // RENDER extension; else none.
  static std::unique_ptr<XRenderPresenter> create(SDL_Window* window);
  ~XRenderPresenter();
  XRenderPresenter(const XRenderPresenter&) = delete;
  XRenderPresenter& operator=(const XRenderPresenter&) = delete;

  // Shows `picture` letterboxed in black into the window's current size; without a picture,
  // black. Returns when the server has done it.
  void draw(const Picture& picture, PictureAspect aspect, bool havePicture);

 private:
  struct State;
  explicit XRenderPresenter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace peldo
