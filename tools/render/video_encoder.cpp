// The video module's pipeline: frames cut into jobs, the jobs encoded on worker threads, the
// results joined in order by one writer thread; x264, FFV1 and the muxers through libav*.
#include "render/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/picture.h"
#include "platform/sharp_scaling_fast.h"
#include "render/capture_error.h"
#include "render/gif_encoder.h"
#include "render/yuv_scaler.h"

namespace peldo {

namespace fs = std::filesystem;

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void check(int code, const char* what) {
  if (code < 0) throw CaptureError(std::string(what) + ": " + avError(code));
}

struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FreeCodec {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;

PacketPtr allocatePacket() {
  PacketPtr packet(av_packet_alloc());
  if (packet == nullptr) throw CaptureError("out of memory");
  return packet;
}

AVPixelFormat pixelFormatOf(const VideoSettings& settings) {
  if (settings.format == VideoFormat::mkv) return AV_PIX_FMT_BGR0;
  return settings.quality == VideoQuality::standard ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
}

FramePtr allocateFrame(const VideoSettings& settings) {
  FramePtr frame(av_frame_alloc());
  if (frame == nullptr) throw CaptureError("out of memory");
  frame->format = pixelFormatOf(settings);
  frame->width = settings.width;
  frame->height = settings.height;
  check(av_frame_get_buffer(frame.get(), 0), "cannot allocate a frame");
  return frame;
}

// One encoder as the settings ask for it: the same settings give the same stream header and the
// same bytes for the same frames on any machine. x264's threads change the file, so they come from
// the settings (x264Threading); FFV1's twelve slices are coded the same on any number of
// `threads`.
CodecPtr openCodec(const VideoSettings& settings, bool globalHeader, int threads = 1) {
  const char* name = settings.format == VideoFormat::mp4 ? "libx264" : "ffv1";
  const AVCodec* found = avcodec_find_encoder_by_name(name);
  if (found == nullptr) throw CaptureError(std::string("no ") + name + " encoder");
  CodecPtr codec(avcodec_alloc_context3(found));
  if (codec == nullptr) throw CaptureError("out of memory");
  codec->width = settings.width;
  codec->height = settings.height;
  codec->pix_fmt = pixelFormatOf(settings);
  codec->time_base =
      AVRational{static_cast<int>(settings.rate.den), static_cast<int>(settings.rate.num)};
  codec->framerate =
      AVRational{static_cast<int>(settings.rate.num), static_cast<int>(settings.rate.den)};
  codec->sample_aspect_ratio = AVRational{1, 1};
  const X264Threading x264 = x264Threading(settings);
  codec->thread_count = settings.format == VideoFormat::mkv ? threads : x264.threads;
  codec->thread_type =
      settings.format == VideoFormat::mkv || x264.slices ? FF_THREAD_SLICE : FF_THREAD_FRAME;
  // No version strings or random numbers in the file.
  codec->flags |= AV_CODEC_FLAG_BITEXACT;
  if (globalHeader) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (settings.format == VideoFormat::mp4) {
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    // Each chunk starts with an IDR frame; no other is forced within it.
    codec->gop_size = 16 * Mp4ChunkFrames;
    // superfast: of x264's presets at CRF 16 on the whole intro, 43 % less processor time than
    // veryfast for 0.6 dB less luma PSNR (SSIM 0.9932 against 0.9934) and a file 24 % larger.
    av_dict_set(&options, "preset", "superfast", 0);
    // Pixel art: no adaptive quantisation (which codes the flat black around the text more
    // coarsely) and no deblocking (which smooths the edges of the pixels): the text cards'
    // edges come out clean (at 4:4:4, one pixel of the title card off by more than 15/255,
    // against 223 with both) for the same size and time.
    // Whole-pixel motion only (subme=0): at the usual sizes the pixels move by whole output
    // pixels anyway, and without sub-pixel search x264 keeps no half-pixel planes of its
    // reference frames, the largest part of its memory (at 4:4:4, 1280 x 960, 73 MiB an encoder
    // against 110), for a file 0.4 % larger. B-frames referenced by none (no pyramid): the one
    // the pyramid keeps is another reference frame (140 MiB against 110), for a file 2 % larger.
    // No frames held for a look-ahead thread of its own (sync-lookahead), which with frame
    // threads held as many more pictures.
    av_dict_set(&options, "x264-params",
                "aq-mode=0:no-deblock=1:subme=0:b-pyramid=none:sync-lookahead=0", 0);
    switch (settings.quality) {
      case VideoQuality::standard: av_dict_set(&options, "crf", "16", 0); break;
      case VideoQuality::high: av_dict_set(&options, "crf", "14", 0); break;
      case VideoQuality::lossless: av_dict_set(&options, "qp", "0", 0); break;
    }
  } else {
    codec->color_range = AVCOL_RANGE_JPEG;
    codec->colorspace = AVCOL_SPC_RGB;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    codec->gop_size = 1;
    av_dict_set(&options, "level", "3", 0);
    av_dict_set(&options, "coder", "range_def", 0);
    av_dict_set(&options, "slices", "12", 0);
    av_dict_set(&options, "slicecrc", "1", 0);
  }
  const int opened = avcodec_open2(codec.get(), found, &options);
  av_dict_free(&options);
  check(opened, "cannot open the encoder");
  return codec;
}

std::vector<std::uint8_t> headerOf(const AVCodecContext& codec) {
  if (codec.extradata == nullptr) return {};
  return {codec.extradata, codec.extradata + codec.extradata_size};
}

using PicturePtr = std::shared_ptr<const StoredPicture>;

// A frame of the file: a picture, the output frame it starts at and how many it lasts.
struct Frame {
  PicturePtr picture;
  std::int64_t start = 0;
  std::int64_t length = 1;
};

// A share of the work, and what it gives.
struct Job {
  std::vector<Frame> frames;
  PicturePtr before;  // GIF: the picture of the frame before, or none
  bool taken = false;
  bool done = false;
  std::vector<PacketPtr> packets;  // MP4 and MKV, in decoding order
  GifImage gif;
};

// What a worker keeps from one job to the next.
struct WorkerState {
  std::unique_ptr<YuvScaler> yuv;
  std::unique_ptr<SharpScaler> rgb;
  std::vector<std::uint8_t> rgbRows;
  CodecPtr ffv1;
  FramePtr frame;
};

class VideoEncoder final : public VideoSink {
 public:
  VideoEncoder(const fs::path& file, const VideoSettings& settings);
  ~VideoEncoder() override;

  void writePicture(const Picture& picture) override;
  void repeatPicture() override;
  void finish() override;
  std::uint64_t frameCount() const override { return static_cast<std::uint64_t>(submitted_); }

 private:
  void openContainer(const fs::path& file);
  void startThreads(unsigned encoders);
  void closeFrame();
  void dispatch();
  void work();
  void encode(Job& job, WorkerState& state);
  void encodeChunk(Job& job, WorkerState& state);
  void encodeIndependent(Job& job, WorkerState& state);
  void writeResults();
  void mux(Job& job);
  void writeGif(Job& job);
  void flushGif(bool last);
  template <typename Body>
  void guarded(Body body);
  void stop() noexcept;
  void release() noexcept;

  VideoSettings settings_;
  bool stopRequested() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // The caller's side: the frame being held and the job being filled.
  std::int64_t submitted_ = 0;
  std::optional<Frame> current_;
  std::unique_ptr<Job> filling_;
  PicturePtr lastPicture_;  // GIF: the picture of the last frame given to a job
  std::size_t jobFrames_ = 1;
  int threadsPerEncoder_ = 1;
  std::size_t jobLimit_ = 4;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> jobs_;  // in file order; the front is the next to write
  bool producing_ = true;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
  std::thread writer_;

  // The writer thread's side.
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  bool fileOpen_ = false;
  int reorderDelay_ = 0;
  std::vector<std::uint8_t> header_;  // the stream header every encoder must give
  bool globalHeader_ = false;
  std::vector<std::int64_t> startsInOrder_;  // every frame's start so far, in showing order
  std::int64_t packetsWritten_ = 0;
  std::FILE* gifFile_ = nullptr;
  std::vector<std::uint8_t> gifBytes_;
  std::optional<GifImage> gifPending_;
  std::int64_t gifPendingStart_ = 0, gifPendingEnd_ = 0;
};

VideoEncoder::VideoEncoder(const fs::path& file, const VideoSettings& settings)
    : settings_(settings) {
  // The encoders' own reports are not for the tool's users: what failed is said in the one-line
  // error.
  av_log_set_level(AV_LOG_QUIET);
  // Every chunk has an x264 of its own, which allocates tens of megabytes and frees them again:
  // large blocks are mapped and unmapped each time, so that what a thread's arena once held is
  // given back rather than kept, and the memory stays what the encoders at work need.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const unsigned encoders = encoderCount(settings_, usableCores());
  jobFrames_ = settings_.format == VideoFormat::mp4
                   ? static_cast<std::size_t>(mp4ChunkFrames(settings_))
                   : 1;
  // An FFV1 encoder takes much memory and codes its slices on threads of its own: the cores the
  // memory leaves without an encoder work on its slices.
  if (settings_.format == VideoFormat::mkv) {
    threadsPerEncoder_ = static_cast<int>(std::clamp(usableCores() / encoders, 1u, 12u));
  }
  // Jobs waiting, being encoded and done but not yet written, together: enough to keep every
  // encoder busy while the writer waits for the oldest, which may be the slowest. A job waiting
  // holds its pictures (64 KiB each), a job done only its packets.
  jobLimit_ = 2 * encoders + 2;
  try {
    openContainer(file);
    startThreads(encoders);
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    release();
    throw;
  }
}

VideoEncoder::~VideoEncoder() { release(); }

void VideoEncoder::release() noexcept {
  stop();
  if (format_ != nullptr) {
    if (fileOpen_) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
  }
  if (gifFile_ != nullptr) std::fclose(gifFile_);
  gifFile_ = nullptr;
}

void VideoEncoder::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  if (writer_.joinable()) writer_.join();
}

void VideoEncoder::openContainer(const fs::path& file) {
  if (settings_.format == VideoFormat::gif) {
    gifFile_ = std::fopen(file.c_str(), "wb");
    if (gifFile_ == nullptr) {
      throw CaptureError("cannot open the video file: " + std::string(std::strerror(errno)));
    }
    gifBytes_ = gifHeader(settings_.width, settings_.height);
    return;
  }
  const char* muxer = settings_.format == VideoFormat::mp4 ? "mp4" : "matroska";
  // "file:" keeps a name with a colon from being taken for a protocol.
  const std::string url = "file:" + fs::absolute(file).string();
  check(avformat_alloc_output_context2(&format_, nullptr, muxer, url.c_str()),
        "cannot set up the muxer");
  format_->flags |= AVFMT_FLAG_BITEXACT;
  stream_ = avformat_new_stream(format_, nullptr);
  if (stream_ == nullptr) throw CaptureError("out of memory");
  // An encoder opened only for the stream's parameters: every encoder at work must give the same.
  globalHeader_ = (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  const CodecPtr codec = openCodec(settings_, globalHeader_);
  check(avcodec_parameters_from_context(stream_->codecpar, codec.get()),
        "cannot set up the stream");
  reorderDelay_ = codec->has_b_frames;
  header_ = headerOf(*codec);
  stream_->time_base = codec->time_base;
  if (settings_.constantRate) {
    stream_->avg_frame_rate = codec->framerate;
    stream_->r_frame_rate = codec->framerate;
  }
  stream_->sample_aspect_ratio = codec->sample_aspect_ratio;
  check(avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE), "cannot open the video file");
  fileOpen_ = true;
  AVDictionary* options = nullptr;
  if (settings_.format == VideoFormat::mp4) {
    av_dict_set(&options, "movflags", "+faststart", 0);
    // The whole file's time (its edit list) in the track's own unit rather than milliseconds, so
    // that the video lasts exactly as long as its frames. The muxer takes the track's unit from
    // the rate, doubled until it is at least 10,000.
    std::int64_t unit = settings_.rate.num;
    while (unit < 10000) unit *= 2;
    av_dict_set_int(&options, "movie_timescale", unit, 0);
  }
  const int header = avformat_write_header(format_, &options);
  av_dict_free(&options);
  check(header, "cannot write the video header");
}

void VideoEncoder::startThreads(unsigned encoders) {
  for (unsigned i = 0; i < encoders; ++i) {
    workers_.emplace_back([this] { guarded([this] { work(); }); });
  }
  writer_ = std::thread([this] { guarded([this] { writeResults(); }); });
}

template <typename Body>
void VideoEncoder::guarded(Body body) {
  try {
    body();
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stopping_ = true;
    }
    changed_.notify_all();
  }
}

// ---- The caller's side ----

void VideoEncoder::writePicture(const Picture& picture) {
  if (current_ && settings_.format != VideoFormat::gif && !settings_.constantRate) {
    // The same picture presented again is held, as a repeat is.
    if (current_->picture->showsSameAs(picture)) {
      repeatPicture();
      return;
    }
  }
  auto stored = std::make_shared<StoredPicture>();
  stored->store(picture);
  if (current_) closeFrame();
  current_ = Frame{std::move(stored), submitted_, 1};
  ++submitted_;
}

void VideoEncoder::repeatPicture() {
  if (!current_) throw CaptureError("no picture to repeat");
  if (settings_.constantRate && settings_.format != VideoFormat::gif) {
    PicturePtr same = current_->picture;
    closeFrame();
    current_ = Frame{std::move(same), submitted_, 1};
  } else {
    ++current_->length;
  }
  ++submitted_;
}

// The frame being held ends: it goes into the job being filled, which goes out when it is full.
void VideoEncoder::closeFrame() {
  if (!filling_) {
    filling_ = std::make_unique<Job>();
    if (settings_.format == VideoFormat::gif) filling_->before = lastPicture_;
  }
  lastPicture_ = current_->picture;
  filling_->frames.push_back(std::move(*current_));
  current_.reset();
  if (filling_->frames.size() >= jobFrames_) dispatch();
}

void VideoEncoder::dispatch() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || jobs_.size() < jobLimit_; });
  if (failure_) std::rethrow_exception(failure_);
  if (stopping_) throw CaptureError("the video writer has stopped");
  jobs_.push_back(std::move(filling_));
  lock.unlock();
  changed_.notify_all();
}

void VideoEncoder::finish() {
  if (current_) closeFrame();
  if (filling_) dispatch();
  {
    std::lock_guard lock(mutex_);
    producing_ = false;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  if (failure_) std::rethrow_exception(failure_);
  if (settings_.format == VideoFormat::gif) {
    flushGif(true);
    gifBytes_.push_back(GifTrailer);
    flushGif(true);
    const bool written = std::fflush(gifFile_) == 0;
    const int error = errno;
    const bool closed = std::fclose(gifFile_) == 0;
    gifFile_ = nullptr;
    if (!written || !closed) {
      throw CaptureError("cannot write the video file: " + std::string(std::strerror(error)));
    }
    return;
  }
  check(av_write_trailer(format_), "cannot complete the video file");
  check(avio_closep(&format_->pb), "cannot close the video file");
  fileOpen_ = false;
}

// ---- The workers ----

void VideoEncoder::work() {
  WorkerState state;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        if (stopping_ || !producing_) return true;
        return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return !j->taken; });
      });
      if (stopping_) return;
      for (const auto& j : jobs_) {
        if (!j->taken) {
          job = j.get();
          break;
        }
      }
      if (job == nullptr) return;  // nothing more will come
      job->taken = true;
    }
    encode(*job, state);
    for (Frame& frame : job->frames) frame.picture.reset();
    job->before.reset();
    {
      std::lock_guard lock(mutex_);
      job->done = true;
    }
    changed_.notify_all();
  }
}

void VideoEncoder::encode(Job& job, WorkerState& state) {
  switch (settings_.format) {
    case VideoFormat::mp4: encodeChunk(job, state); break;
    case VideoFormat::mkv: encodeIndependent(job, state); break;
    case VideoFormat::gif: {
      const Frame& frame = job.frames.front();
      const Picture before = job.before ? job.before->view() : Picture{};
      job.gif = encodeGifImage(frame.picture->view(), job.before ? &before : nullptr,
                               settings_.width, settings_.height);
      break;
    }
  }
}

// A closed chunk: a fresh x264 from an IDR frame to its last frame.
void VideoEncoder::encodeChunk(Job& job, WorkerState& state) {
  const CodecPtr codec = openCodec(settings_, globalHeader_);
  if (headerOf(*codec) != header_) {
    throw CaptureError("the H.264 encoders disagree on the stream header");
  }
  if (!state.yuv) {
    state.yuv = std::make_unique<YuvScaler>(settings_.width, settings_.height,
                                            settings_.quality == VideoQuality::standard);
  }
  if (!state.frame) state.frame = allocateFrame(settings_);
  AVFrame& frame = *state.frame;
  auto drain = [&] {
    for (;;) {
      PacketPtr packet = allocatePacket();
      const int received = avcodec_receive_packet(codec.get(), packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received, "cannot encode a frame");
      job.packets.push_back(std::move(packet));
    }
  };
  const StoredPicture* converted = nullptr;
  for (const Frame& f : job.frames) {
    if (stopRequested()) return;
    if (f.picture.get() != converted) {
      check(av_frame_make_writable(&frame), "cannot allocate a frame");
      const YuvPlanes planes{{frame.data[0], frame.data[1], frame.data[2]},
                             {frame.linesize[0], frame.linesize[1], frame.linesize[2]}};
      state.yuv->scale(f.picture->view(), planes);
      converted = f.picture.get();
    }
    frame.pts = f.start;
    check(avcodec_send_frame(codec.get(), &frame), "cannot encode a frame");
    drain();
  }
  check(avcodec_send_frame(codec.get(), nullptr), "cannot encode a frame");
  drain();
  if (job.packets.size() != job.frames.size()) {
    throw CaptureError("the H.264 encoder gave " + std::to_string(job.packets.size()) +
                       " packets for " + std::to_string(job.frames.size()) + " frames");
  }
}

// FFV1: one frame, one packet, from the worker's own encoder.
void VideoEncoder::encodeIndependent(Job& job, WorkerState& state) {
  if (!state.ffv1) {
    state.ffv1 = openCodec(settings_, globalHeader_, threadsPerEncoder_);
    if (headerOf(*state.ffv1) != header_) {
      throw CaptureError("the FFV1 encoders disagree on the stream header");
    }
    state.rgb = std::make_unique<SharpScaler>(settings_.width, settings_.height);
    state.rgbRows.resize(static_cast<std::size_t>(settings_.width) * 3 *
                         static_cast<std::size_t>(settings_.height));
    state.frame = allocateFrame(settings_);
  }
  AVFrame& frame = *state.frame;
  for (const Frame& f : job.frames) {
    check(av_frame_make_writable(&frame), "cannot allocate a frame");
    state.rgb->scale(f.picture->view(), state.rgbRows.data(), settings_.width * 3);
    // FFV1 takes 8-bit RGB as blue, green, red and a byte left unused.
    for (int y = 0; y < settings_.height; ++y) {
      const std::uint8_t* source =
          state.rgbRows.data() + static_cast<std::ptrdiff_t>(y) * settings_.width * 3;
      std::uint8_t* out = frame.data[0] + y * frame.linesize[0];
      for (int x = 0; x < settings_.width; ++x) {
        out[4 * x] = source[3 * x + 2];
        out[4 * x + 1] = source[3 * x + 1];
        out[4 * x + 2] = source[3 * x];
        out[4 * x + 3] = 0;
      }
    }
    frame.pts = f.start;
    check(avcodec_send_frame(state.ffv1.get(), &frame), "cannot encode a frame");
    PacketPtr packet = allocatePacket();
    check(avcodec_receive_packet(state.ffv1.get(), packet.get()), "cannot encode a frame");
    job.packets.push_back(std::move(packet));
  }
}

// ---- The writer thread ----

void VideoEncoder::writeResults() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || (!jobs_.empty() && jobs_.front()->done) ||
               (jobs_.empty() && !producing_);
      });
      if (stopping_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    changed_.notify_all();
    if (settings_.format == VideoFormat::gif) {
      writeGif(*job);
    } else {
      mux(*job);
    }
  }
}

void VideoEncoder::mux(Job& job) {
  for (const Frame& f : job.frames) startsInOrder_.push_back(f.start);
  // Times in the stream's own unit, each rounded from the output frame it falls on, so that a
  // frame lasts exactly until the next one starts.
  const AVRational from{static_cast<int>(settings_.rate.den), static_cast<int>(settings_.rate.num)};
  const AVRational to = stream_->time_base;
  auto rescale = [&](std::int64_t t) {
    return av_rescale_q_rnd(t, from, to, static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  };
  for (PacketPtr& packet : job.packets) {
    const auto shown = std::find_if(job.frames.begin(), job.frames.end(),
                                    [&](const Frame& f) { return f.start == packet->pts; });
    if (shown == job.frames.end()) throw CaptureError("the encoder lost a frame's time");
    // The decoding time: the showing times in order, as many frames late as the stream reorders
    // at the most, so that every frame is decoded before it is shown whichever chunk it is in.
    const std::int64_t i = packetsWritten_++;
    const auto late = i - reorderDelay_;
    const std::int64_t dts =
        late >= 0 ? startsInOrder_[static_cast<std::size_t>(late)] : startsInOrder_.front() + late;
    packet->pts = rescale(shown->start);
    packet->dts = rescale(dts);
    packet->duration = rescale(shown->start + shown->length) - packet->pts;
    packet->stream_index = stream_->index;
    check(av_write_frame(format_, packet.get()), "cannot write the video file");
  }
}

// GIF: a frame is written once the next one shows whether it changes anything; an unchanged one
// lengthens the frame before.
void VideoEncoder::writeGif(Job& job) {
  const Frame& frame = job.frames.front();
  if (job.gif.unchanged && gifPending_) {
    gifPendingEnd_ = frame.start + frame.length;
    return;
  }
  flushGif(false);
  gifPending_ = std::move(job.gif);
  gifPendingStart_ = frame.start;
  gifPendingEnd_ = frame.start + frame.length;
}

void VideoEncoder::flushGif(bool last) {
  if (gifPending_) {
    // Delays count in hundredths of a second: each frame's start and end rounded to them.
    auto hundredths = [&](std::int64_t k) {
      return (k * 100 * settings_.rate.den * 2 + settings_.rate.num) / (2 * settings_.rate.num);
    };
    appendGifFrame(gifBytes_, *gifPending_,
                   hundredths(gifPendingEnd_) - hundredths(gifPendingStart_));
    gifPending_.reset();
  }
  if (gifBytes_.size() >= (1u << 20) || last) {
    if (std::fwrite(gifBytes_.data(), 1, gifBytes_.size(), gifFile_) != gifBytes_.size()) {
      throw CaptureError("cannot write the video file: " + std::string(std::strerror(errno)));
    }
    gifBytes_.clear();
  }
}

}  // namespace

std::unique_ptr<VideoSink> openVideoEncoder(const fs::path& file, const VideoSettings& settings) {
  return std::make_unique<VideoEncoder>(file, settings);
}

}  // namespace peldo
