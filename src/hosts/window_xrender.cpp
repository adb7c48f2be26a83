// The window's picture drawn by the X server through its RENDER extension.
#include "hosts/window_presenter.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <bit>
#include <memory>
#include <vector>

#include "hosts/window_layout.h"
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

class XRenderPresenter final : public WindowPresenter {
 public:
  // A presenter for `window`, or none (see makeXRenderPresenter).
  static std::unique_ptr<XRenderPresenter> create(SDL_Window* window);

  XRenderPresenter() = default;
  XRenderPresenter(const XRenderPresenter&) = delete;
  XRenderPresenter& operator=(const XRenderPresenter&) = delete;
  ~XRenderPresenter() override;

  void draw(const Picture* picture, PictureAspect aspect) override;

 private:
  XPicture createPicture(Drawable drawable, XRenderPictFormat* format) const;
  bool prepareEnlarged(const Rect& target);
  void blackBars(Size window, const Rect& target);

  SDL_Window* sdlWindow_ = nullptr;
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  XRenderPictFormat* rgb24_ = nullptr;
  XPicture windowPicture_ = 0;

  // The picture at its own size, and the image it is sent in.
  Pixmap source_ = 0;
  XPicture sourcePicture_ = 0;
  XImage* image_ = nullptr;
  std::vector<std::uint32_t> imagePixels_ = std::vector<std::uint32_t>(VisibleBytes);

  // The picture enlarged by whole pixels, for the smooth reduction to the window.
  Pixmap enlarged_ = 0;
  XPicture enlargedPicture_ = 0;
  Size enlargedScale_{0, 0};
};

XRenderPresenter::~XRenderPresenter() {
  if (display_ == nullptr) return;
  if (enlargedPicture_ != 0) XRenderFreePicture(display_, enlargedPicture_);
  if (enlarged_ != 0) XFreePixmap(display_, enlarged_);
  if (sourcePicture_ != 0) XRenderFreePicture(display_, sourcePicture_);
  if (source_ != 0) XFreePixmap(display_, source_);
  if (windowPicture_ != 0) XRenderFreePicture(display_, windowPicture_);
  if (image_ != nullptr) {
    image_->data = nullptr;  // the pixels belong to imagePixels_
    XDestroyImage(image_);
  }
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  XSync(display_, False);
}

XPicture XRenderPresenter::createPicture(Drawable drawable, XRenderPictFormat* format) const {
  XRenderPictureAttributes attributes{};
  // Samples beyond the edge repeat the edge, so the smoothing darkens no border row.
  attributes.repeat = RepeatPad;
  return XRenderCreatePicture(display_, drawable, format, CPRepeat, &attributes);
}

// The enlargement for a letterboxed picture of `target`; false when it is not needed (the
// target is a whole multiple of 320 x 200).
bool XRenderPresenter::prepareEnlarged(const Rect& target) {
  const Size scale =
      intermediateScale({target.width, target.height}, {MaxPixmapSide, MaxPixmapSide});
  if (target.width == scale.width * ScreenWidth && target.height == scale.height * ScreenHeight) {
    return false;
  }
  if (scale == enlargedScale_ && enlarged_ != 0) return true;
  if (enlargedPicture_ != 0) XRenderFreePicture(display_, enlargedPicture_);
  if (enlarged_ != 0) XFreePixmap(display_, enlarged_);
  enlarged_ = XCreatePixmap(display_, window_, static_cast<unsigned>(scale.width * ScreenWidth),
                            static_cast<unsigned>(scale.height * ScreenHeight), 24);
  enlargedPicture_ = createPicture(enlarged_, rgb24_);
  enlargedScale_ = scale;
  return true;
}

void XRenderPresenter::blackBars(Size window, const Rect& target) {
  XRenderColor black{0, 0, 0, 0xFFFF};
  const int right = target.x + target.width;
  const int bottom = target.y + target.height;
  const auto fill = [&](int x, int y, int w, int h) {
    if (w > 0 && h > 0) {
      XRenderFillRectangle(display_, PictOpSrc, windowPicture_, &black, x, y,
                           static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
  };
  fill(0, 0, window.width, target.y);
  fill(0, bottom, window.width, window.height - bottom);
  fill(0, target.y, target.x, target.height);
  fill(right, target.y, window.width - right, target.height);
}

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

  auto presenter = std::make_unique<XRenderPresenter>();
  presenter->sdlWindow_ = window;
  presenter->display_ = display;
  presenter->window_ = info.info.x11.window;
  presenter->rgb24_ = rgb24;
  presenter->gc_ = XCreateGC(display, presenter->window_, 0, nullptr);
  presenter->windowPicture_ =
      XRenderCreatePicture(display, presenter->window_, windowFormat, 0, nullptr);
  presenter->source_ = XCreatePixmap(display, presenter->window_, ScreenWidth, ScreenHeight, 24);
  presenter->sourcePicture_ = presenter->createPicture(presenter->source_, rgb24);
  presenter->image_ = XCreateImage(display, visual.visual, 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(presenter->imagePixels_.data()),
                                   ScreenWidth, ScreenHeight, 32, ScreenWidth * 4);
  if (presenter->image_ == nullptr) return nullptr;
  presenter->image_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  XSync(display, False);
  return presenter;
}

void XRenderPresenter::draw(const Picture* picture, PictureAspect aspect) {
  // The size SDL last heard of from the server; on X11 a window's size is in pixels.
  int width = 0, height = 0;
  SDL_GetWindowSize(sdlWindow_, &width, &height);
  if (width <= 0 || height <= 0) return;
  const Size window{width, height};
  if (picture == nullptr) {
    blackBars(window, Rect{0, 0, 0, 0});
    XSync(display_, False);
    return;
  }
  const Rect target = letterbox(window, aspect);
  // The bars cost the server a few rectangles; drawn every time, they survive any exposure.
  blackBars(window, target);

  // Words 0xFFRRGGBB; the depth-24 pixmap ignores the top byte.
  convertPicture(*picture, imagePixels_.data());
  XPutImage(display_, source_, gc_, image_, 0, 0, 0, 0, ScreenWidth, ScreenHeight);

  if (target.width <= 0 || target.height <= 0) {
    XSync(display_, False);
    return;
  }
  XPicture from = sourcePicture_;
  double fromWidth = ScreenWidth, fromHeight = ScreenHeight;
  if (prepareEnlarged(target)) {
    // Whole pixels first: every source pixel becomes a block of scale.width x scale.height.
    const XTransform enlarge =
        scaleTransform(1.0 / enlargedScale_.width, 1.0 / enlargedScale_.height);
    XRenderSetPictureTransform(display_, sourcePicture_, const_cast<XTransform*>(&enlarge));
    XRenderSetPictureFilter(display_, sourcePicture_, FilterNearest, nullptr, 0);
    fromWidth = enlargedScale_.width * ScreenWidth;
    fromHeight = enlargedScale_.height * ScreenHeight;
    XRenderComposite(display_, PictOpSrc, sourcePicture_, None, enlargedPicture_, 0, 0, 0, 0, 0, 0,
                     static_cast<unsigned>(fromWidth), static_cast<unsigned>(fromHeight));
    from = enlargedPicture_;
    XRenderSetPictureFilter(display_, from, FilterBilinear, nullptr, 0);
  } else {
    XRenderSetPictureFilter(display_, from, FilterNearest, nullptr, 0);
  }
  XTransform reduce = scaleTransform(fromWidth / target.width, fromHeight / target.height);
  XRenderSetPictureTransform(display_, from, &reduce);
  XRenderComposite(display_, PictOpSrc, from, None, windowPicture_, 0, 0, 0, 0, target.x, target.y,
                   static_cast<unsigned>(target.width), static_cast<unsigned>(target.height));
  XSync(display_, False);
}

}  // namespace

std::unique_ptr<WindowPresenter> makeXRenderPresenter(SDL_Window* window) {
  return XRenderPresenter::create(window);
}

}  // namespace peldo
