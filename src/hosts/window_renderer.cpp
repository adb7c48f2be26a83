// The window's pictures drawn by SDL's renderer, on the graphics processor.
#include <SDL.h>

#include <string>

#include "hosts/window_layout.h"
#include "hosts/window_presenter.h"
#include "platform/display.h"
#include "platform/present_convert.h"

namespace peldo {

namespace {

// Displays that refresh at least this fast can wait for their vertical retrace without making
// the 70.086 Hz content late; slower ones would hold every frame back, so they present at once.
constexpr int MinVsyncRefreshHz = 72;
// Presentations this many refresh intervals late, one after another, turn the retrace wait off.
constexpr int LateFramesBeforeVsyncOff = 5;

// Whether a renderer draws on the processor: SDL's software renderer, or OpenGL on Mesa's
// llvmpipe or softpipe (what an X server without a graphics processor, such as Xvfb, offers).
bool rendererIsSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  // A renderer that cannot be queried counts as software, so makeRendererPresenter turns it down
  // unless processorToo is set.
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_SOFTWARE) != 0 || SDL_strcmp(info.name, "software") == 0) {
    return true;
  }
  // Only SDL's OpenGL drivers, whose names begin with "opengl" ("opengles2" among them), need the
  // closer look below; other drivers count as hardware here.
  if (SDL_strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned GlRenderer = 0x1F01;
  // The function is looked up at run time through SDL, so this code needs no GL header.
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString != nullptr ? getString(GlRenderer) : nullptr;
  if (name == nullptr) return false;
  const std::string glRenderer(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (glRenderer.find(software) != std::string::npos) return true;
  }
  return false;
}

// Gives 0 when the display or its mode cannot be read. As 0 is below MinVsyncRefreshHz, an unknown
// display presents without waiting.
int displayRefreshHz(SDL_Window* window) {
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

// Keeps one streaming texture of the picture's own size and, when the window needs it, a second
// one for the enlargement. create() must succeed before the other methods are called, since they
// use renderer_ unchecked.
class RendererPresenter final : public WindowPresenter {
 public:
  explicit RendererPresenter(SDL_Window* window) : window_(window) {}

  // Textures go first: SDL_DestroyRenderer frees the textures still attached to it, and destroying
  // them afterwards would touch freed memory.
  ~RendererPresenter() override {
    destroyTextures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  }

  RendererPresenter(const RendererPresenter&) = delete;
  RendererPresenter& operator=(const RendererPresenter&) = delete;

  bool create() {
    // A 60 Hz display gives false and a 144 Hz one true.
    const bool vsync = displayRefreshHz(window_) >= MinVsyncRefreshHz;
    const Uint32 flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE |
                         (vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    renderer_ = SDL_CreateRenderer(window_, -1, flags);
    // The second try asks for nothing in particular, so SDL may choose a renderer without the
    // retrace wait or render targets. That is why both are read back below and not assumed from
    // the flags.
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) return false;
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
      vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
      canTarget_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
      // A driver may report 0 for a limit it does not state; 4096 then stands in, so the
      // enlargement still has a bound.
      maxTexture_ = {info.max_texture_width > 0 ? info.max_texture_width : 4096,
                     info.max_texture_height > 0 ? info.max_texture_height : 4096};
    }
    return createPictureTexture();
  }

  bool drawsOnProcessor() const { return rendererIsSoftware(renderer_); }

  void draw(const Picture* picture, PictureAspect aspect) override {
    if (picture != nullptr) {
      void* texels = nullptr;
      int pitch = 0;
      // When the lock fails, the texture keeps its earlier content and the drawing goes on with
      // that. The pitch comes in bytes, hence the division by 4 to count pixels.
      if (SDL_LockTexture(picture_, nullptr, &texels, &pitch) == 0) {
        convertPicture(*picture, static_cast<std::uint32_t*>(texels), pitch / 4);
        SDL_UnlockTexture(picture_);
      }
    }
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0) {
      return;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (picture != nullptr) {
      const Rect target = letterbox({width, height}, aspect);
      const SDL_Rect destination{target.x, target.y, target.width, target.height};
      SDL_Texture* source = picture_;
      // Two steps: the picture is copied into the larger texture with nearest sampling, then that
      // texture is reduced to the target with linear sampling. If the target cannot be set, source
      // stays picture_ and is stretched directly.
      if (SDL_Texture* enlarged = enlargedFor(target); enlarged != nullptr) {
        if (SDL_SetRenderTarget(renderer_, enlarged) == 0) {
          SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
          // Drawing must return to the window before the final copy, which would otherwise land in
          // the enlarged texture.
          SDL_SetRenderTarget(renderer_, nullptr);
          source = enlarged;
        }
      }
      SDL_RenderCopy(renderer_, source, nullptr, &destination);
    }
    SDL_RenderPresent(renderer_);
  }

  // Counts late frames in a row while the wait is on: four late and one on time starts again from
  // 0, while a fifth late one turns the wait off.
  void shown(ClockTime late) override {
    if (!vsync_) return;
    lateFrames_ = late > RefreshUnits ? lateFrames_ + 1 : 0;
    if (lateFrames_ >= LateFramesBeforeVsyncOff) setVsync(false);
  }

  // Judges the new display afresh, so a wait that late frames had turned off can come back here.
  void displayChanged() override { setVsync(displayRefreshHz(window_) >= MinVsyncRefreshHz); }

  void deviceReset() override {
    // Textures do not survive a device reset. The picture texture is made again at once, the
    // enlarged one by the next draw that needs it.
    destroyTextures();
    createPictureTexture();
  }

 private:
  bool createPictureTexture() {
    picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 ScreenWidth, ScreenHeight);
    if (picture_ == nullptr) return false;
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    return true;
  }

  void destroyTextures() {
    if (enlarged_ != nullptr) SDL_DestroyTexture(enlarged_);
    if (picture_ != nullptr) SDL_DestroyTexture(picture_);
    enlarged_ = nullptr;
    picture_ = nullptr;
    enlargedScale_ = {0, 0};
  }

  void setVsync(bool on) {
    if (on == vsync_) return;
    // vsync_ follows only a change that SDL accepted. The count restarts either way, so a refused
    // switch is tried again after five more late frames.
    if (SDL_RenderSetVSync(renderer_, on ? 1 : 0) == 0) vsync_ = on;
    lateFrames_ = 0;
  }

  // The texture the picture is enlarged into by whole pixels before its smooth reduction to the
  // window; none when the window's picture is a whole multiple of 320 x 200 already.
  SDL_Texture* enlargedFor(const Rect& target) {
    if (!canTarget_) return nullptr;
    const Size scale = intermediateScale({target.width, target.height}, maxTexture_);
    // With a scale of 3 x 3, a target of 960 x 600 matches exactly and needs no second texture,
    // whereas 800 x 600 goes through one of 960 x 600.
    if (target.width == scale.width * ScreenWidth && target.height == scale.height * ScreenHeight) {
      return nullptr;
    }
    // The texture is kept from frame to frame and replaced only when the scale changes. The null
    // test also makes a failed creation be tried again, although its scale was recorded.
    if (enlarged_ != nullptr && scale == enlargedScale_) return enlarged_;
    if (enlarged_ != nullptr) SDL_DestroyTexture(enlarged_);
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  scale.width * ScreenWidth, scale.height * ScreenHeight);
    enlargedScale_ = scale;
    if (enlarged_ != nullptr) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
    return enlarged_;
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;
  SDL_Texture* enlarged_ = nullptr;
  Size enlargedScale_{0, 0};
  Size maxTexture_{4096, 4096};
  bool canTarget_ = false;
  bool vsync_ = false;
  int lateFrames_ = 0;
};

}  // namespace

std::unique_ptr<WindowPresenter> makeRendererPresenter(SDL_Window* window, bool processorToo) {
  auto presenter = std::make_unique<RendererPresenter>(window);
  if (!presenter->create()) return nullptr;
  // Returning here destroys the presenter and its renderer with it.
  if (!processorToo && presenter->drawsOnProcessor()) return nullptr;
  return presenter;
}

}  // namespace peldo
