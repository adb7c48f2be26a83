// The video settings' checks, the encoders' memory and how many of them work at once.
#include "render/video_settings.h"

#include <sched.h>

#include <algorithm>

namespace peldo {

std::optional<VideoQuality> videoQualityOf(std::string_view name) {
  if (name == "standard") return VideoQuality::standard;
  if (name == "high") return VideoQuality::high;
  if (name == "lossless") return VideoQuality::lossless;
  return std::nullopt;
}

std::uint64_t encoderMemory(const VideoSettings& settings) {
  const auto pixels =
      static_cast<std::uint64_t>(settings.width) * static_cast<std::uint64_t>(settings.height);
  // Bytes a pixel, as measured at 1280 x 960 and 2560 x 1920 (peak resident memory of captures
  // with one and with several encoders, the difference per encoder), rounded up by a quarter:
  // x264 keeps its look-ahead and reference frames (more of them for 4:4:4), FFV1 its slices'
  // buffers, the GIF encoder an index picture or two and its compressed frame.
  std::uint64_t perPixel = 0;
  std::uint64_t fixed = std::uint64_t{4} << 20;
  switch (settings.format) {
    case VideoFormat::mp4: perPixel = settings.quality == VideoQuality::standard ? 100 : 170; break;
    case VideoFormat::mkv: perPixel = 215; break;
    case VideoFormat::gif: perPixel = 6; break;
  }
  return fixed + perPixel * pixels;
}

unsigned encoderCount(const VideoSettings& settings, unsigned cores) {
  unsigned count = std::max(1u, cores);
  if (settings.encoders != 0) count = std::min(count, settings.encoders);
  const std::uint64_t each = encoderMemory(settings);
  const std::uint64_t room = VideoMemoryBound > CaptureBaseMemory + each
                                 ? (VideoMemoryBound - CaptureBaseMemory) / each
                                 : 1;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(count, room)));
}

std::string checkVideoSize(const VideoSettings& settings) {
  const int width = settings.width, height = settings.height;
  if (width < 16 || height < 16 || width > MaxVideoSide || height > MaxVideoSide) {
    return "the size must be between 16 and " + std::to_string(MaxVideoSide) + " on each side";
  }
  if (settings.format == VideoFormat::mp4 && settings.quality == VideoQuality::standard &&
      (width % 2 != 0 || height % 2 != 0)) {
    return "H.264 with 4:2:0 chroma (--quality standard) needs an even width and height";
  }
  if (CaptureBaseMemory + encoderMemory(settings) > VideoMemoryBound) {
    return "an encoder at that size would take more than the " +
           std::to_string(VideoMemoryBound >> 20) + " MiB a capture may use";
  }
  return {};
}

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace peldo
