// What the window host asks X11 beneath SDL: the window manager, and the ways out from outside.
#include "hosts/window_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace peldo {

namespace {

// How long a window manager that offers to tell its frame is given to do so.
constexpr std::chrono::milliseconds FrameExtentsWait{250};

// A window property of 32-bit items, as longs (Xlib's way); empty when there is none.
std::vector<long> property(Display* display, Window window, Atom name, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> items;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

// Errors of the short connection (a window manager's check window that has gone) only mean the
// answer is no.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// The window manager named on the root, where its check window names itself too: a window
// manager that has ended leaves a property that points nowhere.
bool windowManagerRuns(Display* display, Window root) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const std::vector<long> named = property(display, root, check, XA_WINDOW);
  if (named.size() != 1) return false;
  const std::vector<long> itself =
      property(display, static_cast<Window>(named[0]), check, XA_WINDOW);
  return itself.size() == 1 && itself[0] == named[0];
}

// The frame that the window manager puts around a normal window, which it tells on request for a
// window that is not yet shown (_NET_REQUEST_FRAME_EXTENTS): asked for a window of the query's
// own that is never shown.
std::optional<Decorations> requestFrameExtents(Display* display, Window root) {
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 320, 240, 0, 0, 0);
  XSelectInput(display, probe, PropertyChangeMask);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = probe;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  std::optional<Decorations> frame;
  const auto until = std::chrono::steady_clock::now() + FrameExtentsWait;
  while (!frame) {
    while (XPending(display) > 0 && !frame) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != PropertyNotify || event.xproperty.atom != extents) continue;
      const std::vector<long> sides = property(display, probe, extents, XA_CARDINAL);
      if (sides.size() == 4) {
        frame = Decorations{.left = static_cast<int>(sides[0]),
                            .right = static_cast<int>(sides[1]),
                            .top = static_cast<int>(sides[2]),
                            .bottom = static_cast<int>(sides[3])};
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (frame || left.count() <= 0) break;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()) + 1);
  }
  XDestroyWindow(display, probe);
  return frame;
}

// ---------------------------------------------------------------------------------------------
// The watch

bool watching = false;
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIoErrorHandler = nullptr;
int errorsSinceCheck = 0;
XErrorEvent firstError{};
bool otherErrorNamed = false;

int keepError(Display*, XErrorEvent* error) {
  if (errorsSinceCheck++ == 0) firstError = *error;
  return 0;
}

// Xlib calls this when the connection breaks, and ends the program when it returns: it must end
// the program itself. The window has gone with the connection, and the terminal is as the host
// found it (the host changes it only while it has no window), so there is nothing to put back.
int onConnectionBroken(Display* display) {
  std::fflush(nullptr);
  // A fresh connection of XCB's, which shares nothing with the broken one Xlib is in the middle
  // of, tells whether the server is still there.
  int screen = 0;
  xcb_connection_t* again = xcb_connect(DisplayString(display), &screen);
  const bool serverAnswers = xcb_connection_has_error(again) == 0;
  xcb_disconnect(again);
  if (serverAnswers) _exit(0);
  std::fprintf(stderr, "peldo: the display %s has gone (its X server no longer answers)\n",
               DisplayString(display));
  _exit(DisplayLostExitCode);
}

struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

std::optional<X11Window> x11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return X11Window{info.info.x11.display, info.info.x11.window};
}

}  // namespace

std::optional<X11WindowManager> queryX11WindowManager() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const XErrorHandler previous = XSetErrorHandler(ignoreError);
  const Window root = DefaultRootWindow(display);
  X11WindowManager manager;
  manager.running = windowManagerRuns(display, root);
  if (!manager.running) {
    manager.frame = Decorations{};
  } else {
    const std::vector<long> supported =
        property(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
    const auto supports = [&](const char* name) {
      const long atom = static_cast<long>(XInternAtom(display, name, False));
      return std::find(supported.begin(), supported.end(), atom) != supported.end();
    };
    manager.fullscreen = supports("_NET_WM_STATE_FULLSCREEN");
    if (supports("_NET_REQUEST_FRAME_EXTENTS")) manager.frame = requestFrameExtents(display, root);
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return manager;
}

void beginX11Watch() {
  if (watching) return;
  watching = true;
  errorsSinceCheck = 0;
  otherErrorNamed = false;
  previousErrorHandler = XSetErrorHandler(keepError);
  previousIoErrorHandler = XSetIOErrorHandler(onConnectionBroken);
}

void endX11Watch() {
  if (!watching) return;
  watching = false;
  XSetErrorHandler(previousErrorHandler);
  XSetIOErrorHandler(previousIoErrorHandler);
}

void watchX11Window(SDL_Window* window) {
  if (x11Window(window)) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool x11WindowDestroyedBy(SDL_Window* window, const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11) {
    return false;
  }
  const std::optional<X11Window> x = x11Window(window);
  const XEvent& xevent = event.syswm.msg->msg.x11.event;
  return x && xevent.type == DestroyNotify && xevent.xdestroywindow.window == x->window;
}

bool x11WindowExists(SDL_Window* window) {
  const std::optional<X11Window> x = x11Window(window);
  if (!x) return true;
  // The error a window that is gone gives is kept by the watch, and means only that.
  const int errorsBefore = errorsSinceCheck;
  XWindowAttributes attributes;
  const bool there = XGetWindowAttributes(x->display, x->window, &attributes) != 0;
  errorsSinceCheck = errorsBefore;
  return there;
}

bool x11WindowVanished(SDL_Window* window) {
  if (errorsSinceCheck == 0) return false;
  const std::optional<X11Window> x = x11Window(window);
  if (!x) return false;
  const XErrorEvent error = firstError;
  XWindowAttributes attributes;
  const bool there = XGetWindowAttributes(x->display, x->window, &attributes) != 0;
  errorsSinceCheck = 0;
  if (!there) return true;
  if (!otherErrorNamed) {
    otherErrorNamed = true;
    char text[256] = "";
    XGetErrorText(x->display, error.error_code, text, sizeof text);
    std::fprintf(stderr, "peldo: the X server refused a request (%s; request %d.%d)\n", text,
                 error.request_code, error.minor_code);
  }
  return false;
}

}  // namespace peldo
