// The window's pictures scaled on the processor straight into the window's own pixels.
#include <SDL.h>

#include <cstdint>
#include <vector>

#include "hosts/window_layout.h"
#include "hosts/window_presenter.h"
#include "platform/present_convert.h"
#include "platform/sharp_scaling_fast.h"

namespace peldo {

namespace {

// Draws by scaling the palette picture on the processor into the surface SDL keeps for the window,
// then asking SDL to show the changed part. Each draw fetches the surface again, blackens it if it
// is new, maps the palette to its pixel format and runs the scaler at the letterboxed size.
// Surfaces of 4 bytes a pixel are written directly; others go through a staging buffer and a
// conversion.
class SurfacePresenter final : public WindowPresenter {
 public:
  explicit SurfacePresenter(SDL_Window* window) : window_(window) {}

  ~SurfacePresenter() override {
    // Only the format is freed here; the window surface belongs to SDL.
    if (stagingFormat_ != nullptr) SDL_FreeFormat(stagingFormat_);
  }

  SurfacePresenter(const SurfacePresenter&) = delete;
  SurfacePresenter& operator=(const SurfacePresenter&) = delete;

  void draw(const Picture* picture, PictureAspect aspect) override {
    // Fetched anew each time because a resize makes SDL replace the surface, leaving an older
    // pointer invalid.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
    const Rect target = letterbox({surface->w, surface->h}, aspect);
    // A new surface (after a resize) holds anything: its bars are made black once.
    const SurfaceShown shown{surface, surface->w, surface->h};
    const bool newSurface = !(shown == surfaceShown_);
    if (newSurface) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      surfaceShown_ = shown;
    }
    if (picture != nullptr && target.width > 0 && target.height > 0) {
      // Cheap when the size is unchanged, as the scaler then keeps its tables.
      scaler_.resize(target.width, target.height);
      std::uint32_t colours[256];
      if (surface->format->BytesPerPixel == 4) {
        mapColours(*picture, surface->format, colours);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        // The pitch is in bytes and the pointer steps in 4-byte pixels, so it is divided by 4,
        // here and for the scaler.
        auto* origin = static_cast<std::uint32_t*>(surface->pixels) +
                       target.y * (surface->pitch / 4) + target.x;
        scaler_.scale(picture->pixels, colours, origin, surface->pitch / 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      } else {
        // An unusual depth: scale into 32-bit pixels, then convert them to the window's format.
        if (stagingFormat_ == nullptr) stagingFormat_ = SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888);
        if (stagingFormat_ == nullptr) return;
        mapColours(*picture, stagingFormat_, colours);
        staging_.resize(static_cast<std::size_t>(target.width) *
                        static_cast<std::size_t>(target.height));
        scaler_.scale(picture->pixels, colours, staging_.data(), target.width);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        // Counted in bytes, as a pixel here is not 4 bytes: at 2 bytes a pixel, a target.x of 10
        // moves the origin by 20.
        auto* origin = static_cast<std::uint8_t*>(surface->pixels) + target.y * surface->pitch +
                       target.x * surface->format->BytesPerPixel;
        SDL_ConvertPixels(target.width, target.height, SDL_PIXELFORMAT_ARGB8888, staging_.data(),
                          target.width * 4, surface->format->format, origin, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      }
    }
    // A new surface has fresh bars, so the whole window must be sent. Without a picture, the
    // surface is sent again as it stands.
    if (newSurface || picture == nullptr) {
      SDL_UpdateWindowSurface(window_);
    } else {
      // The bars are already on screen, so sending the picture's rectangle is enough.
      const SDL_Rect rect{target.x, target.y, target.width, target.height};
      SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }
  }

 private:
  // The 256 colours of the picture as pixels of `format`.
  static void mapColours(const Picture& picture, const SDL_PixelFormat* format,
                         std::uint32_t* colours) {
    const RgbPalette rgb = expandPalette(picture.palette);
    for (std::size_t i = 0; i < 256; ++i) {
      // SDL_MapRGB places the channels as the format wants them; the scaler can then blend the
      // results without knowing their order.
      colours[i] = SDL_MapRGB(format, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
  }

  // Which window surface the bars were last made black in.
  struct SurfaceShown {
    // Compared by address only, never followed, since the surface may be gone by then. The size is
    // compared too, because a new surface can get the old one's address.
    SDL_Surface* surface;
    int width, height;
    bool operator==(const SurfaceShown&) const = default;
  };

  SDL_Window* window_;
  SharpScaler32 scaler_;
  SurfaceShown surfaceShown_{nullptr, 0, 0};
  std::vector<std::uint32_t> staging_;
  SDL_PixelFormat* stagingFormat_ = nullptr;  // the staging pixels' format, made once
};

}  // namespace

std::unique_ptr<WindowPresenter> makeSurfacePresenter(SDL_Window* window) {
  // Tries for a surface up front, so a window that cannot have one yields no presenter.
  if (SDL_GetWindowSurface(window) == nullptr) return nullptr;
  return std::make_unique<SurfacePresenter>(window);
}

}  // namespace peldo
