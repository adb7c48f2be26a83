// The window's picture drawn by the X server through its RENDER extension.
#include "hosts/window_xrender.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <bit>
#include <vector>

#include "platform/display.h"
#include "platform/present_convert.h"

// RENDER's picture, apart from the host's Picture.
using XPicture = Picture;

namespace peldo {

namespace {

// The largest pixmap side the protocol allows.
constexpr int MaxPixmapSide = 32767;

XTransform scaleTransform(double x, double y) {
  XTransform t{};
  t.matrix[0][0] = XDoubleToFixed(x);
  t.matrix[1][1] = XDoubleToFixed(y);
  t.matrix[2][2] = XDoubleToFixed(1.0);
  return t;
}

}  // namespace

struct XRenderPresenter::State {
  SDL_Window* sdlWindow = nullptr;
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XRenderPictFormat* rgb24 = nullptr;
  XPicture windowPicture = 0;

  // The picture at its own size, and the image it is sent in.
  Pixmap source = 0;
  XPicture sourcePicture = 0;
  XImage* image = nullptr;
  std::vector<std::uint32_t> imagePixels = std::vector<std::uint32_t>(VisibleBytes);

  // The picture enlarged by whole pixels, for the smooth reduction to the window.
  Pixmap enlarged = 0;
  XPicture enlargedPicture = 0;
  Size enlargedScale{0, 0};

  ~State() {
    if (display == nullptr) return;
    if (enlargedPicture != 0) XRenderFreePicture(display, enlargedPicture);
    if (enlarged != 0) XFreePixmap(display, enlarged);
    if (sourcePicture != 0) XRenderFreePicture(display, sourcePicture);
    if (source != 0) XFreePixmap(display, source);
    if (windowPicture != 0) XRenderFreePicture(display, windowPicture);
    if (image != nullptr) {
      image->data = nullptr;  // the pixels belong to imagePixels
      XDestroyImage(image);
    }
    if (gc != nullptr) XFreeGC(display, gc);
    XSync(display, False);
  }

  XPicture createPicture(Drawable drawable, XRenderPictFormat* format) const {
    XRenderPictureAttributes attributes{};
    // Samples beyond the edge repeat the edge, so the smoothing darkens no border row.
    attributes.repeat = RepeatPad;
    return XRenderCreatePicture(display, drawable, format, CPRepeat, &attributes);
  }

  // The enlargement for a letterboxed picture of `target`; false when it is not needed (the
  // target is a whole multiple of 320 x 200).
  bool prepareEnlarged(const Rect& target) {
    const Size scale =
        intermediateScale({target.width, target.height}, {MaxPixmapSide, MaxPixmapSide});
    if (target.width == scale.width * ScreenWidth && target.height == scale.height * ScreenHeight) {
      return false;
    }
    if (scale == enlargedScale && enlarged != 0) return true;
    if (enlargedPicture != 0) XRenderFreePicture(display, enlargedPicture);
    if (enlarged != 0) XFreePixmap(display, enlarged);
    enlarged = XCreatePixmap(display, window, static_cast<unsigned>(scale.width * ScreenWidth),
                             static_cast<unsigned>(scale.height * ScreenHeight), 24);
    enlargedPicture = createPicture(enlarged, rgb24);
    enlargedScale = scale;
    return true;
  }

  void blackBars(Size window, const Rect& target) {
    XRenderColor black{0, 0, 0, 0xFFFF};
    const int right = target.x + target.width;
    const int bottom = target.y + target.height;
    const auto fill = [&](int x, int y, int w, int h) {
      if (w > 0 && h > 0) {
        XRenderFillRectangle(display, PictOpSrc, windowPicture, &black, x, y,
                             static_cast<unsigned>(w), static_cast<unsigned>(h));
      }
    };
    fill(0, 0, window.width, target.y);
    fill(0, bottom, window.width, window.height - bottom);
    fill(0, target.y, target.x, target.height);
    fill(right, target.y, window.width - right, target.height);
  }
};

XRenderPresenter::XRenderPresenter(std::unique_ptr<State> state) : state_(std::move(state)) {}
XRenderPresenter::~XRenderPresenter() = default;

std::unique_ptr<XRenderPresenter> XRenderPresenter::create(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return nullptr;
  }
  Display* display = info.info.x11.display;
  int eventBase = 0, errorBase = 0;
  if (!XRenderQueryExtension(display, &eventBase, &errorBase)) return nullptr;
  int major = 0, minor = 0;
  // Pad repeat, which the smoothing's edges need, came with RENDER 0.10.
  if (!XRenderQueryVersion(display, &major, &minor) || (major == 0 && minor < 10)) return nullptr;

  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, info.info.x11.window, &attributes)) return nullptr;
  if (attributes.depth != 24 && attributes.depth != 32) return nullptr;
  XRenderPictFormat* windowFormat = XRenderFindVisualFormat(display, attributes.visual);
  XRenderPictFormat* rgb24 = XRenderFindStandardFormat(display, PictStandardRGB24);
  if (windowFormat == nullptr || rgb24 == nullptr) return nullptr;
  // The image is sent as 32-bit words 0x00RRGGBB; the server must store depth 24 that way.
  bool words = false;
  int formatCount = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &formatCount)) {
    for (int i = 0; i < formatCount; ++i) {
      if (formats[i].depth == 24 && formats[i].bits_per_pixel == 32) words = true;
    }
    XFree(formats);
  }
  XVisualInfo visual;
  if (!words ||
      !XMatchVisualInfo(display, attributes.screen ? XScreenNumberOfScreen(attributes.screen) : 0,
                        24, TrueColor, &visual)) {
    return nullptr;
  }

  auto state = std::make_unique<State>();
  state->sdlWindow = window;
  state->display = display;
  state->window = info.info.x11.window;
  state->rgb24 = rgb24;
  state->gc = XCreateGC(display, state->window, 0, nullptr);
  state->windowPicture = XRenderCreatePicture(display, state->window, windowFormat, 0, nullptr);
  state->source = XCreatePixmap(display, state->window, ScreenWidth, ScreenHeight, 24);
  state->sourcePicture = state->createPicture(state->source, rgb24);
  state->image = XCreateImage(display, visual.visual, 24, ZPixmap, 0,
                              reinterpret_cast<char*>(state->imagePixels.data()), ScreenWidth,
                              ScreenHeight, 32, ScreenWidth * 4);
  if (state->image == nullptr) return nullptr;
  state->image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  XSync(display, False);
  return std::unique_ptr<XRenderPresenter>(new XRenderPresenter(std::move(state)));
}

void XRenderPresenter::draw(const Picture& picture, PictureAspect aspect, bool havePicture) {
  State& s = *state_;
  Display* display = s.display;
  // The size SDL last heard of from the server; on X11 a window's size is in pixels.
  int width = 0, height = 0;
  SDL_GetWindowSize(s.sdlWindow, &width, &height);
  if (width <= 0 || height <= 0) return;
  const Size window{width, height};
  if (!havePicture) {
    s.blackBars(window, Rect{0, 0, 0, 0});
    XSync(display, False);
    return;
  }
  const Rect target = letterbox(window, aspect);
  // The bars cost the server a few rectangles; drawn every time, they survive any exposure.
  s.blackBars(window, target);

  // Words 0xFFRRGGBB; the depth-24 pixmap ignores the top byte.
  convertPicture(picture, s.imagePixels.data());
  XPutImage(display, s.source, s.gc, s.image, 0, 0, 0, 0, ScreenWidth, ScreenHeight);

  if (target.width <= 0 || target.height <= 0) {
    XSync(display, False);
    return;
  }
  XPicture from = s.sourcePicture;
  double fromWidth = ScreenWidth, fromHeight = ScreenHeight;
  if (s.prepareEnlarged(target)) {
    // Whole pixels first: every source pixel becomes a block of scale.width x scale.height.
    const XTransform enlarge =
        scaleTransform(1.0 / s.enlargedScale.width, 1.0 / s.enlargedScale.height);
    XRenderSetPictureTransform(display, s.sourcePicture, const_cast<XTransform*>(&enlarge));
    XRenderSetPictureFilter(display, s.sourcePicture, FilterNearest, nullptr, 0);
    fromWidth = s.enlargedScale.width * ScreenWidth;
    fromHeight = s.enlargedScale.height * ScreenHeight;
    XRenderComposite(display, PictOpSrc, s.sourcePicture, None, s.enlargedPicture, 0, 0, 0, 0, 0, 0,
                     static_cast<unsigned>(fromWidth), static_cast<unsigned>(fromHeight));
    from = s.enlargedPicture;
    XRenderSetPictureFilter(display, from, FilterBilinear, nullptr, 0);
  } else {
    XRenderSetPictureFilter(display, from, FilterNearest, nullptr, 0);
  }
  XTransform reduce = scaleTransform(fromWidth / target.width, fromHeight / target.height);
  XRenderSetPictureTransform(display, from, &reduce);
  XRenderComposite(display, PictOpSrc, from, None, s.windowPicture, 0, 0, 0, 0, target.x, target.y,
                   static_cast<unsigned>(target.width), static_cast<unsigned>(target.height));
  XSync(display, False);
}

}  // namespace peldo
