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
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/display.h"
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

bool parseWhole(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<VideoFormat> videoFormatOf(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4") return VideoFormat::mp4;
  if (extension == ".mkv") return VideoFormat::mkv;
  if (extension == ".gif") return VideoFormat::gif;
  return std::nullopt;
}

std::optional<FrameRate> parseFrameRate(std::string_view text) {
  std::int64_t num = 0;
  std::int64_t den = 1;
  const std::size_t slash = text.find('/');
  const std::size_t point = text.find('.');
  if (slash != std::string_view::npos) {
    if (!parseWhole(text.substr(0, slash), num) || !parseWhole(text.substr(slash + 1), den)) {
      return std::nullopt;
    }
  } else if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 6 || fraction[0] == '-' || fraction[0] == '+') {
      return std::nullopt;
    }
    std::int64_t whole = 0;
    std::int64_t part = 0;
    if ((point > 0 && !parseWhole(text.substr(0, point), whole)) || !parseWhole(fraction, part)) {
      return std::nullopt;
    }
    den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) den *= 10;
    num = whole * den + part;
  } else if (!parseWhole(text, num)) {
    return std::nullopt;
  }
  if (num <= 0 || den <= 0 || den > 1'000'000 || num > 1000 * den || num < den) return std::nullopt;
  const std::int64_t divisor = std::gcd(num, den);
  return FrameRate{num / divisor, den / divisor};
}

// Frame k lies k x den / num seconds after the start: k x (UnitsPerSecond x den / num) units,
// split into whole and remainder so that nothing overflows and nothing drifts.
ClockTime outputFrameTime(ClockTime start, FrameRate rate, std::uint64_t k) {
  const std::int64_t span = UnitsPerSecond * rate.den;
  const std::int64_t whole = span / rate.num;
  const std::int64_t rest = span % rate.num;
  const auto frames = static_cast<std::int64_t>(k);
  return start + frames * whole + frames * rest / rate.num;
}

std::uint64_t outputFrameCount(ClockTime start, ClockTime end, FrameRate rate) {
  if (end <= start) return 0;
  const double estimate = std::ceil(clockSeconds(end - start) * static_cast<double>(rate.num) /
                                    static_cast<double>(rate.den));
  auto k = static_cast<std::uint64_t>(std::max(0.0, estimate));
  while (k > 0 && outputFrameTime(start, rate, k - 1) >= end) --k;
  while (outputFrameTime(start, rate, k) < end) ++k;
  return k;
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

struct VideoWriter::Encoder {
  VideoSettings settings;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* convert = nullptr;
  bool fileOpen = false;
  bool finished = false;
  bool havePicture = false;
  std::int64_t nextPts = 0;
  std::unique_ptr<SharpScaler> scaler;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint32_t, 256> gifPalette{};

  ~Encoder() {
    sws_freeContext(convert);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (fileOpen) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  void open(const std::filesystem::path& file) {
    const int width = settings.width;
    const int height = settings.height;
    const char* muxer = settings.format == VideoFormat::mp4   ? "mp4"
                        : settings.format == VideoFormat::mkv ? "matroska"
                                                              : "gif";
    const char* encoderName = settings.format == VideoFormat::mp4   ? "libx264"
                              : settings.format == VideoFormat::mkv ? "ffv1"
                                                                    : "gif";
    // "file:" keeps a name with a colon from being taken for a protocol.
    const std::string url = "file:" + std::filesystem::absolute(file).string();
    check(avformat_alloc_output_context2(&format, nullptr, muxer, url.c_str()),
          "cannot set up the muxer");
    const AVCodec* found = avcodec_find_encoder_by_name(encoderName);
    if (found == nullptr) throw CaptureError(std::string("no ") + encoderName + " encoder");
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(found);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (stream == nullptr || codec == nullptr || frame == nullptr || packet == nullptr) {
      throw CaptureError("out of memory");
    }
    codec->width = width;
    codec->height = height;
    codec->time_base =
        AVRational{static_cast<int>(settings.rate.den), static_cast<int>(settings.rate.num)};
    codec->framerate =
        AVRational{static_cast<int>(settings.rate.num), static_cast<int>(settings.rate.den)};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->thread_count = 0;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    switch (settings.format) {
      case VideoFormat::mp4:
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->color_range = AVCOL_RANGE_MPEG;
        codec->colorspace = AVCOL_SPC_BT709;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_BT709;
        av_dict_set(&codecOptions, "preset", "medium", 0);
        av_dict_set(&codecOptions, "crf", "16", 0);
        break;
      case VideoFormat::mkv:
        codec->pix_fmt = AV_PIX_FMT_BGR0;
        codec->color_range = AVCOL_RANGE_JPEG;
        codec->colorspace = AVCOL_SPC_RGB;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_IEC61966_2_1;
        codec->thread_type = FF_THREAD_SLICE;
        av_dict_set(&codecOptions, "level", "3", 0);
        av_dict_set(&codecOptions, "slices", "16", 0);
        av_dict_set(&codecOptions, "slicecrc", "1", 0);
        break;
      case VideoFormat::gif: codec->pix_fmt = AV_PIX_FMT_PAL8; break;
    }
    const int opened = avcodec_open2(codec, found, &codecOptions);
    av_dict_free(&codecOptions);
    check(opened, "cannot open the encoder");
    check(avcodec_parameters_from_context(stream->codecpar, codec), "cannot set up the stream");
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    stream->r_frame_rate = codec->framerate;
    stream->sample_aspect_ratio = codec->sample_aspect_ratio;

    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0), "cannot allocate a frame");

    if (settings.format != VideoFormat::gif) {
      scaler = std::make_unique<SharpScaler>(width, height);
      rgb.resize(static_cast<std::size_t>(width) * height * 3);
    }
    if (settings.format == VideoFormat::mp4) {
      convert = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                               nullptr, nullptr);
      if (convert == nullptr) throw CaptureError("cannot set up the colour conversion");
      // Full-range RGB in, limited-range BT.709 out, as the stream is tagged.
      sws_setColorspaceDetails(convert, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }

    check(avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE), "cannot open the video file");
    fileOpen = true;
    AVDictionary* muxOptions = nullptr;
    if (settings.format == VideoFormat::mp4) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    if (settings.format == VideoFormat::gif) av_dict_set(&muxOptions, "loop", "0", 0);
    const int header = avformat_write_header(format, &muxOptions);
    av_dict_free(&muxOptions);
    check(header, "cannot write the video header");
  }

  void fill(const Picture& picture) {
    check(av_frame_make_writable(frame), "cannot write a frame");
    switch (settings.format) {
      case VideoFormat::mp4: {
        scaler->scale(picture, rgb.data(), settings.width * 3);
        const std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {settings.width * 3};
        sws_scale(convert, planes, strides, 0, settings.height, frame->data, frame->linesize);
        break;
      }
      case VideoFormat::mkv: {
        scaler->scale(picture, rgb.data(), settings.width * 3);
        // FFV1 takes 8-bit RGB as blue, green, red and a byte left unused.
        for (int y = 0; y < settings.height; ++y) {
          const std::uint8_t* source =
              rgb.data() + static_cast<std::size_t>(y) * settings.width * 3;
          std::uint8_t* out = frame->data[0] + y * frame->linesize[0];
          for (int x = 0; x < settings.width; ++x) {
            out[4 * x] = source[3 * x + 2];
            out[4 * x + 1] = source[3 * x + 1];
            out[4 * x + 2] = source[3 * x];
            out[4 * x + 3] = 0;
          }
        }
        break;
      }
      case VideoFormat::gif: {
        // The GIF encoder merges entries of equal colour, and in doing so sends the pixels of
        // every later duplicate to entry 0. So each colour keeps only its first entry here, the
        // pixels are moved to it, and the freed entries get colours of their own that no pixel
        // uses.
        const RgbPalette colours = expandPalette(picture.palette);
        std::array<std::uint32_t, 256> palette;
        std::array<std::uint8_t, 256> firstEntry;
        std::unordered_map<std::uint32_t, std::uint8_t> entryOf;
        std::vector<int> freed;
        for (int i = 0; i < 256; ++i) {
          const std::uint32_t colour =
              0xFF000000u | static_cast<std::uint32_t>(colours[3 * i]) << 16 |
              static_cast<std::uint32_t>(colours[3 * i + 1]) << 8 | colours[3 * i + 2];
          const auto [it, isNew] = entryOf.try_emplace(colour, static_cast<std::uint8_t>(i));
          firstEntry[i] = it->second;
          palette[i] = colour;
          if (!isNew) freed.push_back(i);
        }
        std::uint32_t spare = 0xFF000000u;
        for (const int i : freed) {
          while (entryOf.count(spare) != 0) ++spare;
          palette[i] = spare;
          entryOf.emplace(spare, static_cast<std::uint8_t>(i));
        }
        scaleNearest(picture.pixels, settings.width, settings.height, frame->data[0],
                     frame->linesize[0]);
        if (!freed.empty()) {
          for (int y = 0; y < settings.height; ++y) {
            std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
            for (int x = 0; x < settings.width; ++x) row[x] = firstEntry[row[x]];
          }
        }
        std::memcpy(frame->data[1], palette.data(), sizeof palette);
        // The encoder saves space by sending only the pixels whose index changed since the
        // frame before, which is right only while the palette stays the same: a fade changes
        // colours without touching an index.
        const bool samePalette = havePicture && palette == gifPalette;
        check(
            av_opt_set(codec->priv_data, "gifflags", samePalette ? "offsetting+transdiff" : "0", 0),
            "cannot set the GIF flags");
        gifPalette = palette;
        break;
      }
    }
    havePicture = true;
  }

  void send(bool flush) {
    if (!flush) frame->pts = nextPts++;
    check(avcodec_send_frame(codec, flush ? nullptr : frame), "cannot encode a frame");
    for (;;) {
      const int received = avcodec_receive_packet(codec, packet);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received, "cannot encode a frame");
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      check(av_interleaved_write_frame(format, packet), "cannot write the video file");
    }
  }
};

VideoWriter::VideoWriter(const std::filesystem::path& file, const VideoSettings& settings)
    : encoder_(std::make_unique<Encoder>()) {
  const std::string problem = checkVideoSize(settings.format, settings.width, settings.height);
  if (!problem.empty()) throw CaptureError(problem);
  // The encoders' own reports of their settings and statistics are not for the tool's users.
  av_log_set_level(AV_LOG_ERROR);
  encoder_->settings = settings;
  encoder_->open(file);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::writePicture(const Picture& picture) {
  encoder_->fill(picture);
  encoder_->send(false);
}

void VideoWriter::repeatPicture() {
  if (!encoder_->havePicture) throw CaptureError("no picture to repeat");
  encoder_->send(false);
}

void VideoWriter::finish() {
  Encoder& e = *encoder_;
  if (e.finished) return;
  e.finished = true;
  e.send(true);
  check(av_write_trailer(e.format), "cannot complete the video file");
  check(avio_closep(&e.format->pb), "cannot close the video file");
  e.fileOpen = false;
}

std::uint64_t VideoWriter::frameCount() const {
  return static_cast<std::uint64_t>(encoder_->nextPts);
}

}  // namespace peldo
