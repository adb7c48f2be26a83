// Videos of the run with the FFmpeg libraries: H.264 MP4, lossless FFV1 Matroska and GIF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/host.h"

namespace peldo {

enum class VideoFormat {
  mp4,  // H.264, yuv420p: plays everywhere
  mkv,  // FFV1 in RGB: lossless, for archives
  gif,  // palette indices with each picture's own palette: exact, but large; for short ranges
};

// The format that a file name's extension asks for (.mp4, .mkv, .gif, in any case).
std::optional<VideoFormat> videoFormatOf(const std::filesystem::path& file);

// Output frames per second as a fraction, num / den.
struct FrameRate {
  std::int64_t num;
  std::int64_t den;
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};
// The display's own rate: 70.086 pictures a second.
inline constexpr FrameRate ContentRate{35043, 500};

// Reads a rate written as a whole or decimal number ("60", "70.086") or a fraction
// ("30000/1001"), between 1 and 1,000 frames a second. Anything else gives no value.
std::optional<FrameRate> parseFrameRate(std::string_view text);

// The content time of output frame k of a video whose first frame shows content time `start`.
ClockTime outputFrameTime(ClockTime start, FrameRate rate, std::uint64_t k);
// How many output frames a video from `start` up to (not including) `end` has.
std::uint64_t outputFrameCount(ClockTime start, ClockTime end, FrameRate rate);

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
