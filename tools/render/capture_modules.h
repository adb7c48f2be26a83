// The render tool's two capture modules, loaded only by the verbs that write their files: PNG
// (libpng) and video (FFmpeg, giflib), so that every other verb starts without them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "render/png_writer.h"
#include "render/video_settings.h"

namespace peldo {

// Raised with every change to what crosses between the tool and a module; a module built for
// another value, or for another version of peldo, is refused.
inline constexpr int CaptureModuleAbi = 1;

// An open video file that takes output frames one after another (render/video_encoder.h).
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  virtual void writePicture(const Picture& picture) = 0;
  virtual void repeatPicture() = 0;
  virtual void finish() = 0;
  virtual std::uint64_t frameCount() const = 0;
};

// What the PNG module gives the tool.
struct PngModule {
  int abi;
  const char* version;
  void (*writePng)(std::FILE* out, const Picture& picture, ScreenshotKind kind, int width,
                   int height);
};

// What the video module gives the tool.
struct VideoModule {
  int abi;
  const char* version;
  std::unique_ptr<VideoSink> (*openVideo)(const std::filesystem::path& file,
                                          const VideoSettings& settings);
};

// The modules' entry points, the one symbol each module exports.
extern "C" {
using PngModuleEntry = const PngModule* (*)();
using VideoModuleEntry = const VideoModule* (*)();
}
inline constexpr const char* PngModuleFile = "peldo-render-png.so";
inline constexpr const char* VideoModuleFile = "peldo-render-video.so";
inline constexpr const char* PngModuleSymbol = "peldoPngModule";
inline constexpr const char* VideoModuleSymbol = "peldoVideoModule";

// The places a module is looked for, in order, for a tool whose executable lies in `toolDir`:
// the install's module directory (given relative to the tool's own directory when it was built),
// then the tool's own directory (the build tree).
std::vector<std::filesystem::path> moduleCandidates(const std::filesystem::path& toolDir,
                                                    const char* fileName);

// The modules, each loaded at its first use and kept until the process ends. Throw CaptureError
// naming the file and the cause when a module cannot be found or loaded, or is of another build.
const PngModule& pngModule();
const VideoModule& videoModule();

}  // namespace peldo
