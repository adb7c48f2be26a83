// The video writer: scaling, colour conversion, encoding and muxing with libav*.
#include "render/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/display.h"
#include "platform/picture.h"
#include "platform/present_convert.h"
#include "platform/sharp_scaling_fast.h"
#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/picture_scaler.h"

namespace peldo {

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void check(int code, const char* what) {
  if (code < 0) throw CaptureError(std::string(what) + ": " + avError(code));
}

// Frames and packets owned, so that nothing leaks when an encoder fails.
struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;

PacketPtr allocatePacket() {
  PacketPtr packet(av_packet_alloc());
  if (packet == nullptr) throw CaptureError("out of memory");
  return packet;
}

}  // namespace

std::optional<VideoFormat> videoFormatOf(const std::filesystem::path& file) {
  const std::string extension = lowerCaseExtension(file);
  if (extension == ".mp4") return VideoFormat::mp4;
  if (extension == ".mkv") return VideoFormat::mkv;
  if (extension == ".gif") return VideoFormat::gif;
  return std::nullopt;
}

std::string checkVideoSize(VideoFormat format, int width, int height) {
  if (width < 16 || height < 16 || width > MaxVideoSide || height > MaxVideoSide) {
    return "the size must be between 16 and " + std::to_string(MaxVideoSide) + " on each side";
  }
  if (format == VideoFormat::mp4 && (width % 2 != 0 || height % 2 != 0)) {
    return "H.264 in yuv420p needs an even width and height";
  }
  return {};
}

namespace {

// FFV1 codes every frame on its own (each one a key frame), so several encoders can work on
// different frames at once; H.264 and GIF refer to the frames before and take them in order.
bool framesIndependent(VideoFormat format) { return format == VideoFormat::mkv; }

AVPixelFormat pixelFormatOf(VideoFormat format) {
  switch (format) {
    case VideoFormat::mp4: return AV_PIX_FMT_YUV420P;
    case VideoFormat::mkv: return AV_PIX_FMT_BGR0;
    case VideoFormat::gif: return AV_PIX_FMT_PAL8;
  }
  return AV_PIX_FMT_NONE;
}

AVCodecContext* openCodec(const VideoSettings& settings, bool globalHeader, int threads) {
  const char* name = settings.format == VideoFormat::mp4   ? "libx264"
                     : settings.format == VideoFormat::mkv ? "ffv1"
                                                           : "gif";
  const AVCodec* found = avcodec_find_encoder_by_name(name);
  if (found == nullptr) throw CaptureError(std::string("no ") + name + " encoder");
  AVCodecContext* codec = avcodec_alloc_context3(found);
  if (codec == nullptr) throw CaptureError("out of memory");
  codec->width = settings.width;
  codec->height = settings.height;
  codec->pix_fmt = pixelFormatOf(settings.format);
  codec->time_base =
      AVRational{static_cast<int>(settings.rate.den), static_cast<int>(settings.rate.num)};
  codec->framerate =
      AVRational{static_cast<int>(settings.rate.num), static_cast<int>(settings.rate.den)};
  codec->sample_aspect_ratio = AVRational{1, 1};
  codec->thread_count = threads;
  if (settings.format == VideoFormat::mkv) codec->thread_type = FF_THREAD_SLICE;
  // The same file every time: no version strings or random numbers in it.
  codec->flags |= AV_CODEC_FLAG_BITEXACT;
  if (globalHeader) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  switch (settings.format) {
    case VideoFormat::mp4:
      codec->color_range = AVCOL_RANGE_MPEG;
      codec->colorspace = AVCOL_SPC_BT709;
      codec->color_primaries = AVCOL_PRI_BT709;
      codec->color_trc = AVCOL_TRC_BT709;
      av_dict_set(&options, "preset", "faster", 0);
      av_dict_set(&options, "crf", "16", 0);
      break;
    case VideoFormat::mkv:
      codec->color_range = AVCOL_RANGE_JPEG;
      codec->colorspace = AVCOL_SPC_RGB;
      codec->color_primaries = AVCOL_PRI_BT709;
      codec->color_trc = AVCOL_TRC_IEC61966_2_1;
      codec->gop_size = 1;
      av_dict_set(&options, "level", "3", 0);
      av_dict_set(&options, "coder", "range_def", 0);
      av_dict_set(&options, "slices", "12", 0);
      av_dict_set(&options, "slicecrc", "1", 0);
      break;
    case VideoFormat::gif: break;
  }
  const int opened = avcodec_open2(codec, found, &options);
  av_dict_free(&options);
  if (opened < 0) {
    avcodec_free_context(&codec);
    check(opened, "cannot open the encoder");
  }
  return codec;
}

// Turns pictures into the encoder's frames; each worker thread has its own.
struct Converter {
  explicit Converter(const VideoSettings& s) : settings(s) {
    if (settings.format == VideoFormat::gif) return;
    scaler = std::make_unique<SharpScaler>(settings.width, settings.height);
    // swscale's vector code reads a little past the end of each row: rows start 64 bytes apart
    // at the least and the buffer has room behind its last row.
    rgbStride = (settings.width * 3 + 63) / 64 * 64;
    rgb.resize(static_cast<std::size_t>(rgbStride) * static_cast<std::size_t>(settings.height) +
               1024);
    if (settings.format == VideoFormat::mp4) {
      convert = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGB24, settings.width,
                               settings.height, AV_PIX_FMT_YUV420P,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                               nullptr, nullptr);
      if (convert == nullptr) throw CaptureError("cannot set up the colour conversion");
      // Full-range RGB in, limited-range BT.709 out, as the stream is tagged.
      sws_setColorspaceDetails(convert, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
  }
  ~Converter() { sws_freeContext(convert); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  FramePtr convertPicture(const StoredPicture& copy) {
    FramePtr frame(av_frame_alloc());
    if (frame == nullptr) throw CaptureError("out of memory");
    frame->format = pixelFormatOf(settings.format);
    frame->width = settings.width;
    frame->height = settings.height;
    check(av_frame_get_buffer(frame.get(), 0), "cannot allocate a frame");
    const Picture picture = copy.view();
    switch (settings.format) {
      case VideoFormat::mp4: {
        scaler->scale(picture, rgb.data(), rgbStride);
        const std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {rgbStride};
        sws_scale(convert, planes, strides, 0, settings.height, frame->data, frame->linesize);
        break;
      }
      case VideoFormat::mkv:
        scaler->scale(picture, rgb.data(), rgbStride);
        // FFV1 takes 8-bit RGB as blue, green, red and a byte left unused.
        for (int y = 0; y < settings.height; ++y) {
          const std::uint8_t* source = rgb.data() + static_cast<std::ptrdiff_t>(y) * rgbStride;
          std::uint8_t* out = frame->data[0] + y * frame->linesize[0];
          for (int x = 0; x < settings.width; ++x) {
            out[4 * x] = source[3 * x + 2];
            out[4 * x + 1] = source[3 * x + 1];
            out[4 * x + 2] = source[3 * x];
            out[4 * x + 3] = 0;
          }
        }
        break;
      case VideoFormat::gif: fillGif(copy, *frame); break;
    }
    return frame;
  }

  // The GIF encoder merges entries of equal colour, and in doing so sends the pixels of every
  // later duplicate to entry 0. So each colour keeps only its first entry here, the pixels are
  // moved to it, and the freed entries get colours of their own that no pixel uses.
  void fillGif(const StoredPicture& copy, AVFrame& frame) {
    const RgbPalette colours = expandPalette(copy.palette);
    std::array<std::uint32_t, 256> palette;
    std::array<std::uint8_t, 256> firstEntry;
    std::unordered_map<std::uint32_t, std::uint8_t> entryOf;
    std::vector<std::size_t> freed;
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t colour = 0xFF000000u | static_cast<std::uint32_t>(colours[3 * i]) << 16 |
                                   static_cast<std::uint32_t>(colours[3 * i + 1]) << 8 |
                                   colours[3 * i + 2];
      const auto [it, isNew] = entryOf.try_emplace(colour, static_cast<std::uint8_t>(i));
      firstEntry[i] = it->second;
      palette[i] = colour;
      if (!isNew) freed.push_back(i);
    }
    std::uint32_t spare = 0xFF000000u;
    for (const std::size_t i : freed) {
      while (entryOf.count(spare) != 0) ++spare;
      palette[i] = spare;
      entryOf.emplace(spare, static_cast<std::uint8_t>(i));
    }
    scaleNearest(copy.pixels.data(), settings.width, settings.height, frame.data[0],
                 frame.linesize[0]);
    if (!freed.empty()) {
      for (int y = 0; y < settings.height; ++y) {
        std::uint8_t* row = frame.data[0] + y * frame.linesize[0];
        for (int x = 0; x < settings.width; ++x) row[x] = firstEntry[row[x]];
      }
    }
    std::memcpy(frame.data[1], palette.data(), sizeof palette);
  }

  const VideoSettings settings;
  std::unique_ptr<SharpScaler> scaler;
  std::vector<std::uint8_t> rgb;
  int rgbStride = 0;
  SwsContext* convert = nullptr;
};

}  // namespace

// The pipeline: the caller hands in pictures in order; worker threads convert them (and, for
// FFV1, encode them, each worker with an encoder of its own); one writer thread takes the
// results in order, encodes where the codec needs the frames in order, and muxes. The output
// depends only on the pictures, never on how the threads happen to run.
struct VideoWriter::Encoder {
  struct Slot {
    std::int64_t index = 0;
    bool repeat = false;
    bool taken = false;  // a worker is on it
    bool ready = false;
    StoredPicture picture;
    FramePtr frame;
    PacketPtr packet;
  };

  VideoSettings settings;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;  // the in-order encoder, or the one the stream is set from
  AVRational codecTimeBase{1, 1};
  bool fileOpen = false;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Slot>> slots;
  std::size_t slotLimit = 8;
  bool producing = true;
  bool stopping = false;
  std::exception_ptr failure;
  std::int64_t submitted = 0;
  std::vector<std::thread> workers;
  std::thread writerThread;

  // The writer thread's memory of the frame before, for repeats and for GIF's palette test.
  FramePtr lastFrame;
  PacketPtr lastPacket;
  std::array<std::uint32_t, 256> lastGifPalette{};
  bool haveGifPalette = false;

  ~Encoder() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
    if (writerThread.joinable()) writerThread.join();
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (fileOpen) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  void open(const std::filesystem::path& file) {
    const char* muxer = settings.format == VideoFormat::mp4   ? "mp4"
                        : settings.format == VideoFormat::mkv ? "matroska"
                                                              : "gif";
    // "file:" keeps a name with a colon from being taken for a protocol.
    const std::string url = "file:" + std::filesystem::absolute(file).string();
    check(avformat_alloc_output_context2(&format, nullptr, muxer, url.c_str()),
          "cannot set up the muxer");
    format->flags |= AVFMT_FLAG_BITEXACT;
    stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr) throw CaptureError("out of memory");
    const bool globalHeader = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const bool independent = framesIndependent(settings.format);
    // x264 runs threads of its own and needs only a few converting for it; the GIF encoder is
    // quick. An FFV1 encoder takes about 140 bytes a pixel, so a few of them work on different
    // frames at once, each on its 12 slices with several threads.
    const unsigned workerCount = independent ? std::clamp(cores / 4, 1u, 4u)
                                 : settings.format == VideoFormat::mp4
                                     ? std::clamp(cores / 4, 1u, 4u)
                                     : 1u;
    const int encoderThreads =
        independent ? static_cast<int>(std::clamp(cores / workerCount, 1u, 4u)) : 0;
    codec = openCodec(settings, globalHeader, encoderThreads);
    check(avcodec_parameters_from_context(stream->codecpar, codec), "cannot set up the stream");
    codecTimeBase = codec->time_base;
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    stream->r_frame_rate = codec->framerate;
    stream->sample_aspect_ratio = codec->sample_aspect_ratio;

    check(avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE), "cannot open the video file");
    fileOpen = true;
    AVDictionary* muxOptions = nullptr;
    if (settings.format == VideoFormat::mp4) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    if (settings.format == VideoFormat::gif) av_dict_set(&muxOptions, "loop", "0", 0);
    const int header = avformat_write_header(format, &muxOptions);
    av_dict_free(&muxOptions);
    check(header, "cannot write the video header");

    slotLimit = 2 * workerCount + 4;
    for (unsigned i = 0; i < workerCount; ++i) {
      // The first FFV1 encoder is the one the stream was set up from; every other one must
      // write exactly the same header.
      AVCodecContext* own = nullptr;
      if (independent && i == 0) {
        own = codec;
        codec = nullptr;
      } else if (independent) {
        own = openCodec(settings, globalHeader, encoderThreads);
        if (own->extradata_size != stream->codecpar->extradata_size ||
            std::memcmp(own->extradata, stream->codecpar->extradata,
                        static_cast<std::size_t>(own->extradata_size)) != 0) {
          avcodec_free_context(&own);
          throw CaptureError("the FFV1 encoders disagree on the stream header");
        }
      }
      workers.emplace_back([this, own] { guarded([&] { work(own); }); });
    }
    writerThread = std::thread([this] { guarded([&] { write(); }); });
  }

  template <typename Body>
  void guarded(Body body) {
    try {
      body();
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stopping = true;
      }
      changed.notify_all();
    }
  }

  void rethrowFailure() {
    if (failure) std::rethrow_exception(failure);
  }

  void submit(std::unique_ptr<Slot> slot) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || slots.size() < slotLimit; });
    rethrowFailure();
    if (stopping) throw CaptureError("the video writer has stopped");
    slot->index = submitted++;
    if (slot->repeat) {
      if (slot->index == 0) throw CaptureError("no picture to repeat");
      slot->ready = true;
    }
    slots.push_back(std::move(slot));
    lock.unlock();
    changed.notify_all();
  }

  void work(AVCodecContext* own) {
    struct Free {
      AVCodecContext* c;
      ~Free() { avcodec_free_context(&c); }
    } freeOwn{own};
    Converter converter(settings);
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          if (stopping) return true;
          for (const auto& s : slots) {
            if (!s->taken && !s->ready) return true;
          }
          return !producing;
        });
        if (stopping) return;
        for (const auto& s : slots) {
          if (!s->taken && !s->ready) {
            slot = s.get();
            break;
          }
        }
        if (slot == nullptr) return;  // nothing more will come
        slot->taken = true;
      }
      FramePtr frame = converter.convertPicture(slot->picture);
      PacketPtr packet;
      if (own != nullptr) {
        frame->pts = slot->index;
        packet = encodeAlone(own, *frame);
        frame.reset();
      }
      {
        std::lock_guard lock(mutex);
        slot->frame = std::move(frame);
        slot->packet = std::move(packet);
        slot->ready = true;
      }
      changed.notify_all();
    }
  }

  // One frame through an encoder that needs no other frame: exactly one packet comes out.
  static PacketPtr encodeAlone(AVCodecContext* own, const AVFrame& frame) {
    check(avcodec_send_frame(own, &frame), "cannot encode a frame");
    PacketPtr packet = allocatePacket();
    check(avcodec_receive_packet(own, packet.get()), "cannot encode a frame");
    return packet;
  }

  void write() {
    for (;;) {
      std::unique_ptr<Slot> slot;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stopping || (!slots.empty() && slots.front()->ready) ||
                 (slots.empty() && !producing);
        });
        if (stopping || slots.empty()) return;
        slot = std::move(slots.front());
        slots.pop_front();
      }
      changed.notify_all();
      if (framesIndependent(settings.format)) {
        writeIndependent(*slot);
      } else {
        writeInOrder(*slot);
      }
    }
  }

  void writeIndependent(Slot& slot) {
    if (!slot.repeat) lastPacket = std::move(slot.packet);
    // A repeated picture codes to the very same bytes: the packet is sent again.
    PacketPtr packet(av_packet_clone(lastPacket.get()));
    if (packet == nullptr) throw CaptureError("out of memory");
    packet->pts = packet->dts = slot.index;
    packet->duration = 1;
    mux(*packet);
  }

  void writeInOrder(Slot& slot) {
    if (!slot.repeat) lastFrame = std::move(slot.frame);
    if (settings.format == VideoFormat::gif) {
      // The encoder saves space by sending only the pixels whose index changed since the frame
      // before, which is right only while the palette stays the same: a fade changes colours
      // without touching an index.
      std::array<std::uint32_t, 256> palette;
      std::memcpy(palette.data(), lastFrame->data[1], sizeof palette);
      const bool samePalette = haveGifPalette && palette == lastGifPalette;
      check(av_opt_set(codec->priv_data, "gifflags", samePalette ? "offsetting+transdiff" : "0", 0),
            "cannot set the GIF flags");
      lastGifPalette = palette;
      haveGifPalette = true;
    }
    lastFrame->pts = slot.index;
    check(avcodec_send_frame(codec, lastFrame.get()), "cannot encode a frame");
    drain();
  }

  void drain() {
    const PacketPtr packet = allocatePacket();
    for (;;) {
      const int received = avcodec_receive_packet(codec, packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      check(received, "cannot encode a frame");
      mux(*packet);
    }
  }

  void mux(AVPacket& packet) {
    av_packet_rescale_ts(&packet, codecTimeBase, stream->time_base);
    packet.stream_index = stream->index;
    check(av_interleaved_write_frame(format, &packet), "cannot write the video file");
  }

  void finish() {
    {
      std::lock_guard lock(mutex);
      producing = false;
    }
    changed.notify_all();
    writerThread.join();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    rethrowFailure();
    if (!framesIndependent(settings.format)) {
      check(avcodec_send_frame(codec, nullptr), "cannot encode a frame");
      drain();
    }
    check(av_write_trailer(format), "cannot complete the video file");
    check(avio_closep(&format->pb), "cannot close the video file");
    fileOpen = false;
  }
};

VideoWriter::VideoWriter(const std::filesystem::path& file, const VideoSettings& settings)
    : encoder_(std::make_unique<Encoder>()) {
  const std::string problem = checkVideoSize(settings.format, settings.width, settings.height);
  if (!problem.empty()) throw CaptureError(problem);
  // The encoders' own reports are not for the tool's users: what failed is said in the one-line
  // error.
  av_log_set_level(AV_LOG_QUIET);
  encoder_->settings = settings;
  encoder_->open(file);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::writePicture(const Picture& picture) {
  auto slot = std::make_unique<Encoder::Slot>();
  slot->picture.store(picture);
  encoder_->submit(std::move(slot));
}

void VideoWriter::repeatPicture() {
  auto slot = std::make_unique<Encoder::Slot>();
  slot->repeat = true;
  encoder_->submit(std::move(slot));
}

void VideoWriter::finish() { encoder_->finish(); }

std::uint64_t VideoWriter::frameCount() const {
  return static_cast<std::uint64_t>(encoder_->submitted);
}

}  // namespace peldo
