// The video module's encoder: pictures to H.264 MP4, FFV1 Matroska or GIF, on every core, the
// same file byte for byte whatever their number.
#pragma once

#include <filesystem>
#include <memory>

#include "render/capture_modules.h"
#include "render/video_settings.h"

namespace peldo {

// How the work is cut so that it can be shared out, always the same way:
// - MP4: closed chunks (mp4ChunkFrames), each encoded by an x264 of its own from an IDR frame
//   on, and joined in order (the chunks are cut by the frames and the settings alone).
// - MKV: FFV1 codes every frame on its own; each encoder takes the next frame.
// - GIF: every frame is its own LZW stream, made from its picture and the one before.
// One thread joins the results in order and writes the file. A picture shown again over several
// output frames (repeated, or presented again unchanged) is one frame that lasts as long, unless
// the settings ask for a constant rate; in a GIF it is one frame with a longer delay.
inline constexpr int Mp4ChunkFrames = 60;

// The frames of an MP4's chunk: Mp4ChunkFrames for each of an x264's frame threads, which each
// hold a frame in flight; slice threads share every frame, so their chunks stay short and share
// out evenly among the few encoders that fit at large sizes.
inline int mp4ChunkFrames(const VideoSettings& settings) {
  const X264Threading threading = x264Threading(settings);
  return Mp4ChunkFrames * (threading.slices ? 1 : threading.threads);
}

// Opens `file` for writing and starts the encoders. Throws CaptureError when the encoder or the
// file fails; so do the sink's functions.
std::unique_ptr<VideoSink> openVideoEncoder(const std::filesystem::path& file,
                                            const VideoSettings& settings);

}  // namespace peldo
