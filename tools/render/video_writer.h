// Videos of the run: H.264 MP4, lossless FFV1 Matroska and GIF, written by the video module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/host.h"
#include "render/video_settings.h"

namespace peldo {

class VideoSink;

// The format that a file name's extension asks for (.mp4, .mkv, .gif, in any case).
std::optional<VideoFormat> videoFormatOf(const std::filesystem::path& file);

// Encodes output frames one after another into `file` (the format is given by the settings, not
// by the file's name, so the file can be a temporary one), through the video module, which it
// loads at the first use (render/capture_modules.h). A picture held over several output frames
// is one frame that lasts as long unless the settings ask for a constant rate. Throws
// CaptureError when the module, the encoder or the file fails.
class VideoWriter {
 public:
  VideoWriter(const std::filesystem::path& file, const VideoSettings& settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // The next output frame shows `picture`, scaled to the settings' size.
  void writePicture(const Picture& picture);
  // The next output frame shows the same picture as the one before.
  void repeatPicture();
  // Drains the encoders and completes the file.
  void finish();

  // The output frames given so far.
  std::uint64_t frameCount() const;

 private:
  std::unique_ptr<VideoSink> sink_;
};

}  // namespace peldo
