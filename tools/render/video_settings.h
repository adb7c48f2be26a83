// What a video capture is asked for (format, size, rate, quality) and the memory it may take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/frame_rate.h"

namespace peldo {

enum class VideoFormat {
  mp4,  // H.264: plays everywhere at the standard quality
  mkv,  // FFV1 in RGB: lossless, for archives
  gif,  // palette indices with each picture's own palette: exact, but large; for short ranges
};

// How an MP4 is encoded.
enum class VideoQuality {
  standard,  // 4:2:0 chroma, CRF 16: plays in every player and browser
  high,      // 4:4:4 chroma, CRF 14: every pixel its own colour, for video sites and editors
  lossless,  // 4:4:4 chroma, QP 0: what the encoder is given, unchanged
};
inline constexpr VideoQuality DefaultVideoQuality = VideoQuality::high;

// The quality a --quality value names (standard, high, lossless), or none.
std::optional<VideoQuality> videoQualityOf(std::string_view name);

struct VideoSettings {
  VideoFormat format = VideoFormat::mp4;
  int width = 1280;
  int height = 960;
  FrameRate rate = ContentRate;
  // false: a picture that is held is one frame that lasts as long as it is shown (MP4 and MKV;
  // a GIF frame's delay holds it anyway); true: every output frame at the rate is a frame.
  bool constantRate = false;
  VideoQuality quality = DefaultVideoQuality;
  // How many encoders may work at once; 0: as many as the cores and the memory bound allow. The
  // file is the same byte for byte whatever it is.
  unsigned encoders = 0;
};

// The largest output picture the writer accepts, in each direction.
inline constexpr int MaxVideoSide = 8192;

// What a capture may take in memory at the most, all its encoders together.
inline constexpr std::uint64_t VideoMemoryBound = std::uint64_t{1} << 30;

// The memory that one encoder of the settings' format takes at their size (with its x264Threading),
// as measured, with a margin; and what the capture needs besides its encoders.
std::uint64_t encoderMemory(const VideoSettings& settings);
inline constexpr std::uint64_t CaptureBaseMemory = std::uint64_t{64} << 20;

// How many encoders fit in VideoMemoryBound at the settings' size (at least one).
unsigned encodersThatFit(const VideoSettings& settings);
// How many encoders work at once: at most `cores` (and settings.encoders when it is set), at
// least one, and no more than fit.
unsigned encoderCount(const VideoSettings& settings, unsigned cores);

// The threads of each x264 encoder: where few encoders fit (large sizes), each works with more
// threads, a thread taking much less memory than an encoder; frame threads each code a frame of
// their own (and hold it), slice threads each a slice of every frame (and little more). x264
// gives the same bytes for the same threads on any machine, but other bytes for others, so they
// follow from the settings alone, never from the machine.
struct X264Threading {
  int threads = 1;
  bool slices = false;
};
inline constexpr unsigned X264Shares = 12;
X264Threading x264Threading(const VideoSettings& settings);

// Checks a size for the settings (from 16 to MaxVideoSide on each side, even sides where the
// chroma is subsampled, and one encoder within VideoMemoryBound); gives the problem in words,
// or an empty string when the size is fine.
std::string checkVideoSize(const VideoSettings& settings);

// The cores this process may run on (its CPU affinity), at least one.
unsigned usableCores();

}  // namespace peldo
