// Videos of the run with the FFmpeg libraries: H.264 MP4, lossless FFV1 Matroska and GIF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/host.h"
#include "render/frame_rate.h"

namespace peldo {

enum class VideoFormat {
  mp4,  // H.264, yuv420p: plays everywhere
  mkv,  // FFV1 in RGB: lossless, for archives
  gif,  // palette indices with each picture's own palette: exact, but large; for short ranges
};

// The format that a file name's extension asks for (.mp4, .mkv, .gif, in any case).
std::optional<VideoFormat> videoFormatOf(const std::filesystem::path& file);

struct VideoSettings {
  VideoFormat format = VideoFormat::mp4;
  int width = 1280;
  int height = 960;
  FrameRate rate = ContentRate;
};

// The largest output picture the writer accepts, in each direction.
inline constexpr int MaxVideoSide = 8192;

// Checks a size for a format (even sides for the subsampled chroma of H.264, at most
// MaxVideoSide); gives the problem in words, or an empty string when the size is fine.
std::string checkVideoSize(VideoFormat format, int width, int height);

// Encodes output frames one after another at a constant frame rate into `file` (the format is
// given by the settings, not by the file's name, so the file can be a temporary one). Throws
// CaptureError when the encoder or the file fails.
class VideoWriter {
 public:
  VideoWriter(const std::filesystem::path& file, const VideoSettings& settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // The next output frame shows `picture`, scaled to the settings' size.
  void writePicture(const Picture& picture);
  // The next output frame shows the same picture as the one before (without scaling it again).
  void repeatPicture();
  // Drains the encoder and completes the file.
  void finish();

  std::uint64_t frameCount() const;

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
};

}  // namespace peldo
