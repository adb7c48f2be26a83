// The video writer: the tool's side of the video module.
#include "render/video_writer.h"

#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/capture_modules.h"

namespace peldo {

// An extension other than these three, or none, gives no value instead of a default format, so the
// caller decides what to do.
std::optional<VideoFormat> videoFormatOf(const std::filesystem::path& file) {
  const std::string extension = lowerCaseExtension(file);
  if (extension == ".mp4") return VideoFormat::mp4;
  if (extension == ".mkv") return VideoFormat::mkv;
  if (extension == ".gif") return VideoFormat::gif;
  return std::nullopt;
}

VideoWriter::VideoWriter(const std::filesystem::path& file, const VideoSettings& settings) {
  // The size is checked before the module is asked for, so a refused size throws without opening
  // anything.
  const std::string problem = checkVideoSize(settings);
  if (!problem.empty()) throw CaptureError(problem);
  sink_ = videoModule().openVideo(file, settings);
}

// Defined here because the header only declares VideoSink, as does not suffice to delete it
// through unique_ptr. It makes no call to finish().
VideoWriter::~VideoWriter() = default;

void VideoWriter::writePicture(const Picture& picture) { sink_->writePicture(picture); }
void VideoWriter::repeatPicture() { sink_->repeatPicture(); }
void VideoWriter::finish() { sink_->finish(); }
std::uint64_t VideoWriter::frameCount() const { return sink_->frameCount(); }

}  // namespace peldo
