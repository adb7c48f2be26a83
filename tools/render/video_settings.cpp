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

namespace {

// The memory of one encoder with its x264 threads, as measured at 1280 x 960 and 2560 x 1920 (peak
// resident memory of captures with one encoder and with three, with one thread and with two frame
// threads or four slice threads), in bytes a pixel with a margin: x264 keeps its reference frames
// and the frames its B-frames wait for (about 26 bytes a pixel in 4:2:0 and 42 in 4:4:4, besides
// some 24 MiB), each further frame thread a frame of its own (7 to 9 and 10 to 13) and each
// further slice thread about 1; FFV1 its slices' buffers; the GIF encoder an index row and its
// compressed frame. Besides, each encoder's job holds its pictures and packets.
std::uint64_t memoryWith(const VideoSettings& settings, X264Threading threading) {
  const auto pixels =
      static_cast<std::uint64_t>(settings.width) * static_cast<std::uint64_t>(settings.height);
  switch (settings.format) {
    case VideoFormat::mp4: {
      const bool full = settings.quality != VideoQuality::standard;
      const std::uint64_t perPixel = full ? 46 : 29;
      const std::uint64_t perThread = threading.slices ? 2 : full ? 14 : 10;
      const auto further = static_cast<std::uint64_t>(threading.threads - 1);
      return (std::uint64_t{28} << 20) + pixels * (perPixel + further * perThread);
    }
    case VideoFormat::mkv: return (std::uint64_t{4} << 20) + pixels * 180;
    case VideoFormat::gif: return (std::uint64_t{4} << 20) + pixels * 6;
  }
  return 0;
}

unsigned fitting(std::uint64_t each) {
  const std::uint64_t room = VideoMemoryBound > CaptureBaseMemory + each
                                 ? (VideoMemoryBound - CaptureBaseMemory) / each
                                 : 1;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(room, 1, 1024));
}

}  // namespace

X264Threading x264Threading(const VideoSettings& settings) {
  if (settings.format != VideoFormat::mp4) return {};
  // The fewest threads (1, 2, 4 or 8) with which the encoders that fit have X264Shares threads
  // among them: frame threads where they do (each codes frames whole, with the least work
  // lost), else slice threads, which take far less memory; where neither does, whichever has
  // the most threads among the encoders that fit, frame threads before slice threads and fewer
  // threads before more.
  X264Threading chosen;
  unsigned most = 0;
  for (const bool slices : {false, true}) {
    for (int threads = 1; threads <= 8; threads *= 2) {
      const X264Threading threading{threads, slices};
      const std::uint64_t each = memoryWith(settings, threading);
      if (CaptureBaseMemory + each > VideoMemoryBound) break;
      const unsigned among = fitting(each) * static_cast<unsigned>(threads);
      if (among > most) {
        chosen = threading;
        most = among;
      }
      if (among >= X264Shares) return threading;
    }
  }
  return chosen;
}

std::uint64_t encoderMemory(const VideoSettings& settings) {
  return memoryWith(settings, x264Threading(settings));
}

unsigned encodersThatFit(const VideoSettings& settings) { return fitting(encoderMemory(settings)); }

unsigned encoderCount(const VideoSettings& settings, unsigned cores) {
  unsigned count = std::max(1u, cores);
  if (settings.encoders != 0) count = std::min(count, settings.encoders);
  return std::min(count, encodersThatFit(settings));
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
  if (CaptureBaseMemory + memoryWith(settings, {}) > VideoMemoryBound) {
    // The most pixels whose one encoder fits, in tenths of a million.
    VideoSettings none = settings;
    none.width = none.height = 0;
    VideoSettings million = settings;
    million.width = million.height = 1000;
    const std::uint64_t fixed = memoryWith(none, {});
    const std::uint64_t perMillion = memoryWith(million, {}) - fixed;
    const std::uint64_t tenths = (VideoMemoryBound - CaptureBaseMemory - fixed) * 10 / perMillion;
    return "an encoder at that size would take more than the " +
           std::to_string(VideoMemoryBound >> 20) + " MiB a capture may use (at most " +
           std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
           " million pixels in this format)";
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
