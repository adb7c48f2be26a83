// The capture writers and verbs: PNG and video files decoded back and checked against the
// pictures they were made from, the scalers against plain references, and the verbs end to end.
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/present_convert.h"
#include "platform/sharp_scaling.h"
#include "platform/sharp_scaling_fast.h"
#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/picture_scaler.h"
#include "render/png_encoder.h"
#include "render/progress.h"
#include "render/video_encoder.h"
#include "render/video_writer.h"
#include "render/yuv_scaler.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

namespace fs = std::filesystem;

// A picture owned by the test: 64,000 palette indices and 256 6-bit entries.
struct TestPicture {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(VisibleBytes);
  std::uint8_t palette[256][3] = {};
  Picture view(ClockTime time = 0) const { return Picture{pixels.data(), palette, time}; }
};

// Pictures with every index and every 6-bit level in use, different for each seed, so that a
// swapped component, a lost row or a stale palette shows.
TestPicture makePicture(unsigned seed) {
  TestPicture p;
  std::mt19937 random(seed);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) p.palette[i][c] = static_cast<std::uint8_t>(random() % 64);
  }
  p.palette[seed % 256][0] = 63;
  p.palette[(seed + 1) % 256][1] = 0;
  // Entries of the same colour, as the intro has (its palettes fade through all black).
  for (int i = 240; i < 256; ++i) std::memcpy(p.palette[i], p.palette[i % 3], 3);
  for (unsigned y = 0; y < ScreenHeight; ++y) {
    for (unsigned x = 0; x < ScreenWidth; ++x) {
      // Blocks of steady colour (as the intro has) with noise between them.
      const bool noisy = ((x / 16 + y / 10 + seed) % 3) == 0;
      p.pixels[y * ScreenWidth + x] =
          static_cast<std::uint8_t>(noisy ? random() : (x / 8 + y / 5 * 7 + seed * 13));
    }
  }
  return p;
}

// A fresh, empty directory for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/peldo-capture-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// Checks that `rgb`, 1600 x 1200 packed RGB, is the picture with every pixel 5 wide and 6 tall.
void expectFiveBySixEnlargement(const std::vector<std::uint8_t>& rgb, const TestPicture& p) {
  ASSERT_EQ(rgb.size(), std::size_t{1600} * 1200 * 3);
  for (std::size_t y = 0; y < 1200; ++y) {
    for (std::size_t x = 0; x < 1600; ++x) {
      const std::uint8_t index = p.pixels[(y / 6) * ScreenWidth + x / 5];
      for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(rgb[(y * 1600 + x) * 3 + k], sixToEightBits(p.palette[index][k]))
            << x << "," << y;
      }
    }
  }
}

// ---- Scalers ----

// The sharp scaler itself is tested with the platform (tests/sharp_scaling_test.cpp).
TEST(CaptureScalerTest, WholeMultiplesReplicatePixels) {
  const TestPicture p = makePicture(8);
  SharpScaler scaler(1600, 1200);
  std::vector<std::uint8_t> out(1600 * 1200 * 3);
  scaler.scale(p.view(), out.data(), 1600 * 3);
  expectFiveBySixEnlargement(out, p);
}

TEST(CaptureScalerTest, NearestTakesThePixelUnderEachCentre) {
  const TestPicture p = makePicture(9);
  for (const auto& [width, height] : {std::pair{640, 400}, {1280, 960}, {500, 300}}) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width * height));
    scaleNearest(p.pixels.data(), width, height, out.data(), width);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The centre of output pixel x lies at (x + 0.5) / width of the picture's width.
        const int sx = static_cast<int>(std::floor((x + 0.5) * ScreenWidth / width));
        const int sy = static_cast<int>(std::floor((y + 0.5) * ScreenHeight / height));
        ASSERT_EQ(out[static_cast<std::size_t>(y * width + x)],
                  p.pixels[static_cast<std::size_t>(sy * ScreenWidth + sx)]);
      }
    }
  }
}

// ---- PNG ----

struct DecodedPng {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<png_color> palette;
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = -1;
  std::vector<std::uint8_t> pixels;  // rows of width x channels bytes
};

// libpng reports errors by longjmp: this part holds nothing that needs destroying.
bool readPng(std::FILE* in, DecodedPng& d) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  png_get_IHDR(png, info, &d.width, &d.height, &d.bitDepth, &d.colourType, nullptr, nullptr,
               nullptr);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries) != 0)
    d.palette.assign(palette, palette + entries);
  d.hasPhys = png_get_pHYs(png, info, &d.physX, &d.physY, &d.physUnit) != 0;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  d.pixels.resize(rowBytes * d.height);
  std::vector<png_bytep> rows(d.height);
  for (png_uint_32 y = 0; y < d.height; ++y) rows[y] = d.pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

DecodedPng decodePng(const fs::path& file) {
  DecodedPng d;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    ADD_FAILURE() << "cannot open " << file;
    return d;
  }
  if (!readPng(in, d)) {
    ADD_FAILURE() << "libpng cannot read " << file;
    d = DecodedPng{};
  }
  std::fclose(in);
  return d;
}

void writePngFile(const fs::path& file, const Picture& picture, ScreenshotKind kind) {
  StagedFile out(resolveOutput(file.string(), true));
  encodePng(out.stream(), picture, kind);
  OutputCommit commit;
  commit.add(out);
  commit.commit();
}

TEST(CapturePngTest, RawIsIndexedWithPaletteAndPixelAspect) {
  TempDir dir;
  const TestPicture p = makePicture(1);
  writePngFile(dir / "raw.png", p.view(), ScreenshotKind::raw);
  const DecodedPng d = decodePng(dir / "raw.png");
  EXPECT_EQ(d.width, 320u);
  EXPECT_EQ(d.height, 200u);
  EXPECT_EQ(d.bitDepth, 8);
  EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(d.palette.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(d.palette[i].red, sixToEightBits(p.palette[i][0])) << i;
    EXPECT_EQ(d.palette[i].green, sixToEightBits(p.palette[i][1])) << i;
    EXPECT_EQ(d.palette[i].blue, sixToEightBits(p.palette[i][2])) << i;
  }
  // 6 pixels per unit across and 5 down: each pixel 1.2 times taller than wide.
  EXPECT_TRUE(d.hasPhys);
  EXPECT_EQ(d.physX, 6u);
  EXPECT_EQ(d.physY, 5u);
  EXPECT_EQ(d.physUnit, PNG_RESOLUTION_UNKNOWN);
  EXPECT_EQ(d.pixels, p.pixels);
}

TEST(CapturePngTest, ScaledIsTheFiveBySixEnlargement) {
  TempDir dir;
  const TestPicture p = makePicture(2);
  writePngFile(dir / "scaled.png", p.view(), ScreenshotKind::scaled);
  const DecodedPng d = decodePng(dir / "scaled.png");
  EXPECT_EQ(d.width, 1600u);
  EXPECT_EQ(d.height, 1200u);
  EXPECT_EQ(d.bitDepth, 8);
  EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGB);
  expectFiveBySixEnlargement(d.pixels, p);
}

void writePngFile(const fs::path& file, const Picture& picture, int width, int height) {
  StagedFile out(resolveOutput(file.string(), true));
  encodePng(out.stream(), picture, ScreenshotKind::scaled, width, height);
  OutputCommit commit;
  commit.add(out);
  commit.commit();
}

// At another size the scaled picture keeps its 4:3 shape, as large as fits and centred, scaled as
// the sharp scaler scales; whatever is left of the size is transparent.
TEST(CapturePngTest, ScaledAtASizeIsTheSharpPictureLetterboxed) {
  TempDir dir;
  const TestPicture p = makePicture(3);
  struct Placement {
    int x, y, width, height;
  };
  const struct {
    int width, height;
    Placement picture;
  } cases[] = {
      {64, 64, {0, 8, 64, 48}},  // an icon: bars above and below
      {256, 256, {0, 32, 256, 192}},
      {300, 100, {83, 0, 133, 100}},  // wider than 4:3: bars at the sides
      {640, 480, {0, 0, 640, 480}},   // 4:3: the whole, in RGB
      {333, 250, {0, 0, 333, 250}},   // 4:3 to the nearest pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    writePngFile(dir / "sized.png", p.view(), c.width, c.height);
    const DecodedPng d = decodePng(dir / "sized.png");
    ASSERT_EQ(d.width, static_cast<png_uint_32>(c.width));
    ASSERT_EQ(d.height, static_cast<png_uint_32>(c.height));
    const bool fills = c.picture.width == c.width && c.picture.height == c.height;
    ASSERT_EQ(d.colourType, fills ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
    const int channels = fills ? 3 : 4;
    std::vector<std::uint8_t> want(
        static_cast<std::size_t>(c.picture.width * c.picture.height * 3));
    sharpScaleRgbPlain(p.view(), c.picture.width, c.picture.height, want.data(),
                       c.picture.width * 3);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* got = &d.pixels[static_cast<std::size_t>((y * c.width + x) * channels)];
        const int px = x - c.picture.x, py = y - c.picture.y;
        const bool inside = px >= 0 && py >= 0 && px < c.picture.width && py < c.picture.height;
        if (!inside) {
          ASSERT_EQ(got[3], 0) << x << "," << y;
          continue;
        }
        if (!fills) {
          ASSERT_EQ(got[3], 255) << x << "," << y;
        }
        const std::uint8_t* w = &want[static_cast<std::size_t>((py * c.picture.width + px) * 3)];
        ASSERT_EQ(std::vector<int>(got, got + 3), std::vector<int>(w, w + 3)) << x << "," << y;
      }
    }
  }
}

// ---- Progress ----

TEST(CaptureProgressTest, LineShowsCountsRateAndTimeLeft) {
  const struct {
    std::uint64_t done, total;
    double seconds;
    const char* counts;
    const char* rate;
    const char* time;
  } cases[] = {
      {0, 3000, 0.0, " 0/3000", nullptr, nullptr},
      {1000, 3000, 2.0, " 1000/3000", "  500/s", "0:04 left"},
      {1500, 3000, 100.0, " 1500/3000", "  15/s", "1:40 left"},
      {3000, 3000, 6.0, " 3000/3000", "  500/s", "0:06 in all"},
  };
  for (const auto& c : cases) {
    const std::string line = formatProgressLine("video", c.done, c.total, c.seconds, 80);
    EXPECT_LT(line.size(), 80u) << line;
    EXPECT_EQ(line.rfind("video [", 0), 0u) << line;
    EXPECT_NE(line.find(c.counts), std::string::npos) << line;
    if (c.rate != nullptr) {
      EXPECT_NE(line.find(c.rate), std::string::npos) << line;
    }
    if (c.time != nullptr) {
      EXPECT_NE(line.find(c.time), std::string::npos) << line;
    }
    // The bar is filled in proportion.
    const auto open = line.find('['), close = line.find(']');
    const std::string bar = line.substr(open + 1, close - open - 1);
    const auto filled = static_cast<double>(std::count(bar.begin(), bar.end(), '#'));
    EXPECT_NEAR(filled / static_cast<double>(bar.size()),
                static_cast<double>(c.done) / static_cast<double>(c.total),
                1.0 / static_cast<double>(bar.size()));
  }
}

TEST(CaptureProgressTest, DrawsOnlyWhenEnabled) {
  for (const bool enabled : {false, true}) {
    std::FILE* out = std::tmpfile();
    {
      ProgressBar bar("frames", 10, out, enabled, 60);
      for (int i = 0; i < 10; ++i) bar.advance();
      bar.finish();
    }
    const long size = std::ftell(out);
    std::rewind(out);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::fread(text.data(), 1, text.size(), out);
    std::fclose(out);
    if (!enabled) {
      EXPECT_TRUE(text.empty()) << text;
    } else {
      EXPECT_EQ(text.front(), '\r');
      EXPECT_EQ(text.back(), '\n');
      EXPECT_NE(text.find(" 10/10"), std::string::npos) << text;
    }
  }
}

// ---- Video ----

// The frames of a video file, decoded back to packed RGB, and what the container says.
struct DecodedVideo {
  int width = 0, height = 0;
  std::string codec;
  std::string pixelFormat;
  AVRational frameRate{0, 1};
  double durationSeconds = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<double> seconds;  // each frame's time
};

DecodedVideo decodeVideo(const fs::path& file) {
  DecodedVideo v;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return v;
  }
  avformat_find_stream_info(format, nullptr);
  const AVStream* stream = format->streams[0];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, stream->codecpar);
  codec->thread_count = 0;
  avcodec_open2(codec, decoder, nullptr);
  v.codec = decoder->name;
  v.frameRate = stream->avg_frame_rate;
  if (format->duration > 0)
    v.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* toRgb = nullptr;
  auto take = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      v.width = frame->width;
      v.height = frame->height;
      v.pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width * frame->height * 3));
      if (frame->format == AV_PIX_FMT_BGR0 || frame->format == AV_PIX_FMT_BGRA) {
        // Packed blue, green, red and one more byte: taken apart here, not by a converter, so
        // that nothing can round.
        for (int y = 0; y < frame->height; ++y) {
          const std::uint8_t* in = frame->data[0] + y * frame->linesize[0];
          for (int x = 0; x < frame->width; ++x) {
            std::uint8_t* out = &rgb[static_cast<std::size_t>((y * frame->width + x) * 3)];
            out[0] = in[4 * x + 2];
            out[1] = in[4 * x + 1];
            out[2] = in[4 * x];
          }
        }
      } else {
        toRgb = sws_getCachedContext(
            toRgb, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            frame->width, frame->height, AV_PIX_FMT_RGB24,
            SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUV444P) {
          sws_setColorspaceDetails(toRgb, sws_getCoefficients(SWS_CS_ITU709), 0,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {frame->width * 3};
        sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
      }
      v.frames.push_back(std::move(rgb));
      v.seconds.push_back(static_cast<double>(frame->best_effort_timestamp) *
                          av_q2d(stream->time_base));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    take();
  }
  avcodec_send_packet(codec, nullptr);
  take();
  sws_freeContext(toRgb);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return v;
}

std::vector<std::uint8_t> sharpRgb(const TestPicture& p, int width, int height) {
  SharpScaler scaler(width, height);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
  scaler.scale(p.view(), rgb.data(), width * 3);
  return rgb;
}

std::vector<std::uint8_t> nearestRgb(const TestPicture& p, int width, int height) {
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * height));
  scaleNearest(p.pixels.data(), width, height, indices.data(), width);
  const RgbPalette colours = expandPalette(p.palette);
  std::vector<std::uint8_t> rgb;
  for (const std::size_t i : indices) rgb.insert(rgb.end(), &colours[3 * i], &colours[3 * i + 3]);
  return rgb;
}

// Writes pictures 0, 1, 1 (repeated), 2, 3 ... and gives the pictures each output frame shows.
// The pictures share pixels in places and differ in palette, so a writer that keeps indices from
// a frame before but shows them in a later palette is caught.
std::vector<const TestPicture*> writeSequence(const fs::path& file, const VideoSettings& settings,
                                              const std::vector<TestPicture>& pictures) {
  std::vector<const TestPicture*> shown;
  const std::unique_ptr<VideoSink> writer = openVideoEncoder(file, settings);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    writer->writePicture(pictures[i].view());
    shown.push_back(&pictures[i]);
    if (i == 1) {
      writer->repeatPicture();
      shown.push_back(&pictures[i]);
    }
  }
  writer->finish();
  EXPECT_EQ(writer->frameCount(), shown.size());
  return shown;
}

std::vector<TestPicture> videoPictures() {
  std::vector<TestPicture> pictures;
  for (unsigned seed = 20; seed < 25; ++seed) pictures.push_back(makePicture(seed));
  // Same indices as the one before, new palette: only the colours change.
  pictures[3].pixels = pictures[2].pixels;
  return pictures;
}

// The settings of a test video: a constant rate unless `held`.
VideoSettings videoSettings(VideoFormat format, int width, int height, bool held = false) {
  VideoSettings settings;
  settings.format = format;
  settings.width = width;
  settings.height = height;
  settings.rate = format == VideoFormat::gif ? FrameRate{50, 1} : ContentRate;
  settings.constantRate = !held;
  return settings;
}

TEST(CaptureVideoTest, LosslessMkvDecodesToTheExactRgb) {
  TempDir dir;
  const std::vector<TestPicture> pictures = videoPictures();
  for (const auto& [width, height] : {std::pair{320, 200}, {1280, 960}}) {
    const fs::path file = dir / ("video-" + std::to_string(width) + ".mkv");
    const auto shown =
        writeSequence(file, videoSettings(VideoFormat::mkv, width, height), pictures);
    const DecodedVideo v = decodeVideo(file);
    EXPECT_EQ(v.codec, "ffv1");
    EXPECT_EQ(v.width, width);
    EXPECT_EQ(v.height, height);
    // Matroska keeps the frame duration in whole nanoseconds: 70.086 a second to 7 digits.
    EXPECT_NEAR(av_q2d(v.frameRate), 70.086, 70.086e-7);
    ASSERT_EQ(v.frames.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(v.frames[i] == sharpRgb(*shown[i], width, height)) << "frame " << i;
    }
  }
}

TEST(CaptureVideoTest, GifKeepsEveryPicturesOwnPalette) {
  TempDir dir;
  const std::vector<TestPicture> pictures = videoPictures();
  const fs::path file = dir / "video.gif";
  const auto shown = writeSequence(file, videoSettings(VideoFormat::gif, 640, 400), pictures);
  const DecodedVideo v = decodeVideo(file);
  EXPECT_EQ(v.codec, "gif");
  EXPECT_EQ(v.width, 640);
  // The repeated picture is one frame with twice the delay.
  ASSERT_EQ(v.frames.size(), pictures.size());
  const double starts[] = {0, 0.02, 0.06, 0.08, 0.10};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_TRUE(v.frames[i] == nearestRgb(pictures[i], 640, 400)) << "frame " << i;
    EXPECT_NEAR(v.seconds[i], starts[i], 1e-9) << "frame " << i;
  }
}

// A lossy frame must be its own picture: much closer to it than to any other.
void expectCloseToItsOwnPicture(const std::vector<std::uint8_t>& frame, const TestPicture& own,
                                const TestPicture& other, int width, int height, double limit) {
  double ownError = 0, otherError = 0;
  const std::vector<std::uint8_t> expected = sharpRgb(own, width, height);
  const std::vector<std::uint8_t> wrong = sharpRgb(other, width, height);
  ASSERT_EQ(frame.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    ownError += std::abs(frame[j] - expected[j]);
    otherError += std::abs(frame[j] - wrong[j]);
  }
  ownError /= static_cast<double>(expected.size());
  otherError /= static_cast<double>(expected.size());
  EXPECT_LT(ownError, limit);
  EXPECT_GT(otherError, 4 * ownError);
}

TEST(CaptureVideoTest, Mp4QualitiesAndTheirChroma) {
  TempDir dir;
  const std::vector<TestPicture> pictures = videoPictures();
  const struct {
    VideoQuality quality;
    const char* pixelFormat;
    double meanError;  // the most a frame may be off on average, in 8-bit steps
  } cases[] = {
      {VideoQuality::standard, "yuv420p", 8.0},
      {VideoQuality::high, "yuv444p", 3.0},
      // Lossless in the encoder: what remains is the limited range's rounding.
      {VideoQuality::lossless, "yuv444p", 1.0},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "video.mp4";
    VideoSettings settings = videoSettings(VideoFormat::mp4, 1280, 960);
    settings.quality = c.quality;
    const auto shown = writeSequence(file, settings, pictures);
    const DecodedVideo v = decodeVideo(file);
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.pixelFormat, c.pixelFormat);
    EXPECT_EQ(v.width, 1280);
    EXPECT_EQ(v.height, 960);
    EXPECT_EQ(v.frameRate.num * ContentRate.den, v.frameRate.den * ContentRate.num);
    EXPECT_NEAR(v.durationSeconds, static_cast<double>(shown.size()) / 70.086, 0.0005);
    ASSERT_EQ(v.frames.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      expectCloseToItsOwnPicture(v.frames[i], *shown[i], *shown[(i + 2) % shown.size()], 1280, 960,
                                 c.meanError);
    }
  }
}

// A held picture is one frame, as long as it is held; the same picture presented again is held.
TEST(CaptureVideoTest, HeldPicturesAreOneLongFrame) {
  TempDir dir;
  const std::vector<TestPicture> pictures = videoPictures();
  for (const VideoFormat format : {VideoFormat::mp4, VideoFormat::mkv}) {
    const fs::path file = dir / (format == VideoFormat::mp4 ? "held.mp4" : "held.mkv");
    {
      const std::unique_ptr<VideoSink> writer =
          openVideoEncoder(file, videoSettings(format, 320, 240, true));
      writer->writePicture(pictures[0].view());
      writer->repeatPicture();
      writer->repeatPicture();
      writer->writePicture(pictures[1].view());
      writer->writePicture(pictures[1].view());  // presented again, unchanged
      writer->writePicture(pictures[2].view());
      writer->finish();
      EXPECT_EQ(writer->frameCount(), 6u);
    }
    const DecodedVideo v = decodeVideo(file);
    ASSERT_EQ(v.frames.size(), 3u);
    // Matroska counts in milliseconds.
    const double tolerance = format == VideoFormat::mp4 ? 1e-9 : 0.0005;
    EXPECT_NEAR(v.seconds[0], 0, tolerance);
    EXPECT_NEAR(v.seconds[1], 3 / 70.086, tolerance);
    EXPECT_NEAR(v.seconds[2], 5 / 70.086, tolerance);
    EXPECT_NEAR(v.durationSeconds, 6 / 70.086, 0.001);
  }
}

// However many encoders share the work, the file is the same, byte for byte.
TEST(CaptureVideoTest, TheSameFileWithAnyNumberOfEncoders) {
  TempDir dir;
  std::vector<TestPicture> pictures;
  for (unsigned seed = 0; seed < 2 * Mp4ChunkFrames + 7; ++seed) {
    pictures.push_back(makePicture(seed % 9));
  }
  for (const VideoFormat format : {VideoFormat::mp4, VideoFormat::mkv, VideoFormat::gif}) {
    std::string first;
    for (const unsigned encoders : {1u, 2u, 5u}) {
      const fs::path file = dir / ("any" + std::to_string(encoders));
      VideoSettings settings = videoSettings(format, 320, 240, true);
      settings.encoders = encoders;
      const std::unique_ptr<VideoSink> writer = openVideoEncoder(file, settings);
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        writer->writePicture(pictures[i].view());
        if (i % 5 == 0) writer->repeatPicture();
      }
      writer->finish();
      const std::string bytes = readFile(file);
      if (first.empty()) {
        first = bytes;
        EXPECT_GT(first.size(), 1000u);
      } else {
        EXPECT_TRUE(bytes == first)
            << "format " << static_cast<int>(format) << ", " << encoders << " encoders";
      }
    }
  }
}

// Where few encoders fit, each x264 has several threads, frame threads (1280 x 960 at 4:4:4) or
// slice threads (2560 x 1920), a number that follows from the size: the file is still the same
// with one encoder or several.
TEST(CaptureVideoTest, TheSameMp4WithAnyNumberOfThreadedEncoders) {
  TempDir dir;
  for (const auto& [width, height, slices] : {std::tuple{1280, 960, false}, {2560, 1920, true}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    VideoSettings settings = videoSettings(VideoFormat::mp4, width, height, true);
    settings.quality = VideoQuality::high;
    const X264Threading threading = x264Threading(settings);
    ASSERT_GT(threading.threads, 1);
    ASSERT_EQ(threading.slices, slices);
    // A bar moving over a plain background: quick to encode, over a chunk and a bit.
    TestPicture p = makePicture(3);
    std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{1});
    std::string first;
    for (const unsigned encoders : {1u, 3u}) {
      const fs::path file = dir / ("threaded" + std::to_string(encoders) + ".mp4");
      settings.encoders = encoders;
      const std::unique_ptr<VideoSink> writer = openVideoEncoder(file, settings);
      for (int i = 0; i < mp4ChunkFrames(settings) + 7; ++i) {
        TestPicture frame = p;
        for (int y = 0; y < ScreenHeight; ++y) {
          std::memset(&frame.pixels[static_cast<std::size_t>(y * ScreenWidth + i % 300)], 15, 20);
        }
        writer->writePicture(frame.view());
      }
      writer->finish();
      const std::string bytes = readFile(file);
      if (first.empty()) {
        first = bytes;
      } else {
        EXPECT_TRUE(bytes == first) << encoders << " encoders";
      }
    }
  }
}

TEST(CaptureVideoTest, SizesExtensionsAndMemory) {
  EXPECT_EQ(videoFormatOf("a.mp4"), VideoFormat::mp4);
  EXPECT_EQ(videoFormatOf("dir.x/A.MKV"), VideoFormat::mkv);
  EXPECT_EQ(videoFormatOf("a.gif"), VideoFormat::gif);
  EXPECT_EQ(videoFormatOf("a.avi"), std::nullopt);
  EXPECT_EQ(videoFormatOf("mp4"), std::nullopt);
  auto check = [](VideoFormat format, int width, int height,
                  VideoQuality quality = VideoQuality::standard) {
    VideoSettings settings = videoSettings(format, width, height);
    settings.quality = quality;
    return checkVideoSize(settings);
  };
  EXPECT_EQ(check(VideoFormat::mp4, 1280, 960), "");
  EXPECT_NE(check(VideoFormat::mp4, 1281, 960), "");
  EXPECT_EQ(check(VideoFormat::mp4, 1281, 961, VideoQuality::high), "");
  EXPECT_EQ(check(VideoFormat::mkv, 1281, 961), "");
  EXPECT_NE(check(VideoFormat::gif, 8, 8), "");
  EXPECT_NE(check(VideoFormat::mkv, 9000, 960), "");
  // Every size that is accepted keeps within the bound with at least one encoder; a size whose
  // one encoder would not is refused.
  for (const VideoFormat format : {VideoFormat::mp4, VideoFormat::mkv, VideoFormat::gif}) {
    for (const VideoQuality quality : {VideoQuality::standard, VideoQuality::high}) {
      for (const int side : {320, 1280, 2560, 4096, 8192}) {
        VideoSettings settings = videoSettings(format, side, side * 3 / 4);
        settings.quality = quality;
        const unsigned encoders = encoderCount(settings, 64);
        EXPECT_GE(encoders, 1u);
        const std::uint64_t memory = CaptureBaseMemory + encoders * encoderMemory(settings);
        if (checkVideoSize(settings).empty()) {
          EXPECT_LE(memory, VideoMemoryBound) << side;
        } else {
          EXPECT_GT(CaptureBaseMemory + encoderMemory(settings), VideoMemoryBound) << side;
        }
      }
    }
  }
  EXPECT_NE(check(VideoFormat::mkv, 8192, 8192), "");
  EXPECT_EQ(check(VideoFormat::gif, 8192, 8192), "");
}

// The fast YUV scaler gives the plain rule's bytes at whole and fractional multiples, in both
// chroma layouts, at odd sizes and below the picture's own size.
TEST(CaptureScalerTest, YuvFastFormIsThePlainRule) {
  const TestPicture p = makePicture(7);
  const struct {
    int width, height;
    bool subsampled;
  } cases[] = {{1280, 960, true}, {1280, 960, false}, {640, 480, true},  {320, 200, true},
               {960, 720, true},  {333, 251, false},  {400, 300, true},  {160, 100, true},
               {100, 76, false},  {16, 16, true},     {1000, 750, true}, {2560, 1920, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.subsampled ? " 4:2:0" : " 4:4:4"));
    const int chromaWidth = c.subsampled ? (c.width + 1) / 2 : c.width;
    const int chromaHeight = c.subsampled ? (c.height + 1) / 2 : c.height;
    auto planesOf = [&](std::vector<std::uint8_t>& bytes) {
      const std::size_t luma = static_cast<std::size_t>(c.width * c.height);
      const std::size_t chroma = static_cast<std::size_t>(chromaWidth * chromaHeight);
      bytes.assign(luma + 2 * chroma, 0xAA);
      return YuvPlanes{{bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma},
                       {c.width, chromaWidth, chromaWidth}};
    };
    std::vector<std::uint8_t> plain, fast;
    yuvScalePlain(p.view(), c.width, c.height, c.subsampled, planesOf(plain));
    YuvScaler scaler(c.width, c.height, c.subsampled);
    scaler.scale(p.view(), planesOf(fast));
    EXPECT_TRUE(fast == plain);
    // The same scaler again, on another picture: nothing is kept from the one before.
    const TestPicture q = makePicture(8);
    yuvScalePlain(q.view(), c.width, c.height, c.subsampled, planesOf(plain));
    scaler.scale(q.view(), planesOf(fast));
    EXPECT_TRUE(fast == plain);
  }
}

// The rule's colours: black, white and the limited range's ends; a colour inside one source
// pixel is the palette entry's own value.
TEST(CaptureScalerTest, YuvPaletteIsBt709LimitedRange) {
  TestPicture p;
  const std::uint8_t colours[4][3] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 0}, {0, 0, 63}};
  for (std::size_t i = 0; i < 4; ++i) std::memcpy(p.palette[i], colours[i], 3);
  const YuvPalette palette = yuvPaletteOf(p.view());
  auto rounded = [&](std::size_t component, std::size_t entry) {
    return std::nearbyint(palette.values[component][entry] / 4096.0);
  };
  EXPECT_EQ(rounded(0, 0), 16);
  EXPECT_EQ(rounded(1, 0), 128);
  EXPECT_EQ(rounded(2, 0), 128);
  EXPECT_EQ(rounded(0, 1), 235);
  EXPECT_EQ(rounded(1, 1), 128);
  EXPECT_EQ(rounded(2, 1), 128);
  EXPECT_EQ(rounded(2, 2), 240);  // red: Cr at its top
  EXPECT_EQ(rounded(1, 3), 240);  // blue: Cb at its top
  EXPECT_EQ(rounded(0, 2), 63);   // 16 + 219 x 0.2126
}

// ---- The verbs, end to end ----

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

CommandResult runRender(const std::string& arguments) {
  TempDir scratch;
  const std::string command = std::string(PELDO_RENDER_PATH) + " " + arguments + " >" +
                              (scratch / "out").string() + " 2>" + (scratch / "err").string();
  const int status = std::system(command.c_str());
  CommandResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(scratch / "out");
  result.err = readFile(scratch / "err");
  return result;
}

// The trace of the default run, made once: one line per abort test.
const std::vector<std::string>& traceLines() {
  static const std::vector<std::string> lines = [] {
    const CommandResult trace = runRender("trace");
    EXPECT_EQ(trace.exitCode, 0);
    std::vector<std::string> all;
    std::istringstream in(trace.out);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }();
  return lines;
}

// The abort tests of each scene loop of the default run, in order.
constexpr int TitleTests = 5, RainTests = 90000, LineTests = 271, PlasmaTests = 801;

// A raw screenshot read back into the picture it came from: indices and 6-bit palette.
TestPicture readRawPng(const fs::path& file) {
  const DecodedPng d = decodePng(file);
  TestPicture p;
  EXPECT_EQ(d.pixels.size(), p.pixels.size()) << file;
  if (d.pixels.size() == p.pixels.size()) p.pixels = d.pixels;
  // Every 8-bit value the writer makes comes from exactly one 6-bit value.
  std::array<int, 256> sixBit;
  sixBit.fill(-1);
  for (int v = 0; v < 64; ++v) sixBit[sixToEightBits(static_cast<std::uint8_t>(v))] = v;
  for (std::size_t i = 0; i < d.palette.size() && i < 256; ++i) {
    const png_color c = d.palette[i];
    EXPECT_TRUE(sixBit[c.red] >= 0 && sixBit[c.green] >= 0 && sixBit[c.blue] >= 0) << i;
    p.palette[i][0] = static_cast<std::uint8_t>(sixBit[c.red]);
    p.palette[i][1] = static_cast<std::uint8_t>(sixBit[c.green]);
    p.palette[i][2] = static_cast<std::uint8_t>(sixBit[c.blue]);
  }
  return p;
}

std::string hashesOf(const TestPicture& p) {
  char text[40];
  std::snprintf(text, sizeof text, "%016llx %016llx",
                static_cast<unsigned long long>(XXH3_64bits(p.pixels.data(), VisibleBytes)),
                static_cast<unsigned long long>(XXH3_64bits(p.palette, 768)));
  return text;
}

TEST(CaptureVerbTest, ScreenshotOfAPassHashesToItsTraceLine) {
  // The picture after a pass is what the next abort test sees; for the text scenes that test is
  // the next pass's, which prints the counter as it stands then.
  const struct {
    const char* when;
    int line;  // 1-based, in the trace
    const char* counter;
  } cases[] = {
      {"plasma:100", TitleTests + RainTests + LineTests + 101, "100"},
      {"title", 2, "1"},
      {"title:5", 5, "4"},  // the fifth pass prints the card over itself: the same picture
      {"rain:2:15000", TitleTests + 30000 + 15001, "15000"},
      {"rain:1:30000", TitleTests + 30000 + 1, "0"},
      {"line:100", TitleTests + RainTests + 101, "101"},
      {"plasma:801", TitleTests + RainTests + LineTests + PlasmaTests + 1, "0"},
      {"floor:1", TitleTests + RainTests + LineTests + PlasmaTests + 2, "1"},
      {"greetings:7", static_cast<int>(traceLines().size()) - 1, "7"},
  };
  const std::vector<std::string>& trace = traceLines();
  ASSERT_EQ(trace.size(), 91586u);
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path file = dir / "shot.png";
    const CommandResult shot =
        runRender("screenshot " + file.string() + " --at " + c.when + " --force");
    ASSERT_EQ(shot.exitCode, 0) << c.when << ": " << shot.err;
    const std::string& line = trace[static_cast<std::size_t>(c.line - 1)];
    EXPECT_EQ(line, std::string(c.counter) + " " + hashesOf(readRawPng(file))) << c.when;
  }
  // The pictures do not depend on the pace: a run as fast as it goes draws the same passes.
  const CommandResult fast =
      runRender("screenshot " + (dir / "fast.png").string() + " --at plasma:100 --speed max");
  ASSERT_EQ(fast.exitCode, 0) << fast.err;
  EXPECT_EQ(trace[TitleTests + RainTests + LineTests + 100],
            "100 " + hashesOf(readRawPng(dir / "fast.png")));
}

TEST(CaptureVerbTest, ScaledScreenshotIsTheRawOneEnlarged) {
  TempDir dir;
  for (const char* kind : {"raw", "scaled"}) {
    const CommandResult shot =
        runRender("screenshot " + (dir / kind).string() + ".png --at floor:250 --kind " + kind);
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
  }
  const DecodedPng scaled = decodePng(dir / "scaled.png");
  EXPECT_EQ(scaled.colourType, PNG_COLOR_TYPE_RGB);
  expectFiveBySixEnlargement(scaled.pixels, readRawPng(dir / "raw.png"));
}

struct FrameEntry {
  std::string file;
  double seconds;
  long refresh;
  std::string hashes;
};

std::vector<FrameEntry> readFramesList(const fs::path& dir) {
  std::vector<FrameEntry> entries;
  std::istringstream in(readFile(dir / "frames.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FrameEntry e;
    std::string pixels, palette;
    fields >> e.file >> e.seconds >> e.refresh >> pixels >> palette;
    e.hashes = pixels + " " + palette;
    entries.push_back(e);
  }
  return entries;
}

TEST(CaptureVerbTest, FramesListsEveryPictureWithItsTimeAndHashes) {
  TempDir dir;
  const fs::path out = dir / "plasma";
  const CommandResult run = runRender("frames " + out.string() + " --from plasma --to plasma:40");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no terminal, no progress bar
  const std::vector<FrameEntry> entries = readFramesList(out);
  // The plasma shows one frame a refresh: its first 40 frames, each once.
  ASSERT_EQ(entries.size(), 40u);
  const std::vector<std::string>& trace = traceLines();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FrameEntry& e = entries[i];
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06zu.png", i + 1);
    EXPECT_EQ(e.file, name);
    EXPECT_EQ(hashesOf(readRawPng(out / e.file)), e.hashes) << e.file;
    EXPECT_EQ(trace[TitleTests + RainTests + LineTests + i + 1],
              std::to_string(i + 1) + " " + e.hashes);
    EXPECT_NEAR(e.seconds * 70.086, static_cast<double>(e.refresh), 1e-3);
    if (i > 0) {
      EXPECT_EQ(e.refresh, entries[i - 1].refresh + 1);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 41);

  // At a time, a screenshot is the newest picture shown by then.
  const double at = (entries[10].seconds + entries[11].seconds) / 2;
  const CommandResult shot =
      runRender("screenshot " + (dir / "at.png").string() + " --at " + std::to_string(at));
  ASSERT_EQ(shot.exitCode, 0) << shot.err;
  EXPECT_EQ(hashesOf(readRawPng(dir / "at.png")), entries[10].hashes);

  // At twice the pace the plasma shows every other frame.
  const fs::path fast = dir / "fast";
  ASSERT_EQ(
      runRender("frames " + fast.string() + " --from plasma --to plasma:801 --speed 2").exitCode,
      0);
  const std::size_t shown = readFramesList(fast).size();
  EXPECT_GE(shown, 400u);
  EXPECT_LE(shown, 402u);
}

struct Probe {
  long frames = -1;
  std::string rate;
  double duration = -1;
  std::string codec, pixelFormat;
};

Probe ffprobe(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,pix_fmt,r_frame_rate,nb_read_frames -show_entries format=duration "
      "-of default=noprint_wrappers=1 " +
      file.string();
  FILE* pipe = popen(command.c_str(), "r");
  Probe probe;
  if (pipe == nullptr) return probe;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "nb_read_frames") probe.frames = std::stol(value);
    if (key == "r_frame_rate") probe.rate = value;
    if (key == "duration") probe.duration = std::stod(value);
    if (key == "codec_name") probe.codec = value;
    if (key == "pix_fmt") probe.pixelFormat = value;
  }
  pclose(pipe);
  return probe;
}

// The content time at which the default run ends, found without the capture code.
ClockTime runEndTime() {
  HeadlessHost host;
  ClockTime end = 0;
  ObserverFunctions watch;
  watch.runEnded = [&end](int, const Picture& screen) { end = screen.time; };
  runIntro(host, Pacing{}, &watch);
  return end;
}

// Every frame of a file with its time and duration, in the stream's time base, from ffprobe.
struct ProbedFrame {
  long long pts;
  long long duration;  // MP4's sample duration: until the next frame in decoding order
};
struct ProbedTimes {
  long long timeBaseNum = 0, timeBaseDen = 1;
  std::vector<ProbedFrame> frames;
};

ProbedTimes ffprobeTimes(const fs::path& file) {
  ProbedTimes times;
  const std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries stream=time_base -show_entries "
      "frame=pts,pkt_duration -of csv " +
      file.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return times;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line(buffer);
    if (line.rfind("stream,", 0) == 0) {
      std::sscanf(line.c_str(), "stream,%lld/%lld", &times.timeBaseNum, &times.timeBaseDen);
    } else if (line.rfind("frame,", 0) == 0) {
      // A duration that the container does not keep (Matroska's) reads as N/A: -1.
      ProbedFrame frame{-1, -1};
      std::sscanf(line.c_str(), "frame,%lld,%lld", &frame.pts, &frame.duration);
      times.frames.push_back(frame);
    }
  }
  pclose(pipe);
  return times;
}

// The pictures of a frames list that change what is shown: a picture presented again unchanged
// is held, not a picture of its own.
std::vector<FrameEntry> changes(const std::vector<FrameEntry>& pictures) {
  std::vector<FrameEntry> kept;
  for (const FrameEntry& e : pictures) {
    if (kept.empty() || kept.back().hashes != e.hashes) kept.push_back(e);
  }
  return kept;
}

TEST(CaptureVerbTest, Mp4OfTheWholeRunHasAFrameForEveryChangeOrEveryFrameAtARate) {
  TempDir dir;
  const fs::path file = dir / "intro.mp4";
  const CommandResult run = runRender("video " + file.string() + " --size 320x240");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const ClockTime end = runEndTime();
  const Probe probe = ffprobe(file);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.pixelFormat, "yuv444p");
  // The intro holds its pictures for about a third of its refreshes.
  const long refreshes = static_cast<long>((end + RefreshUnits - 1) / RefreshUnits);
  EXPECT_GT(probe.frames, refreshes / 2);
  EXPECT_LT(probe.frames, refreshes * 4 / 5);
  EXPECT_NEAR(probe.duration, static_cast<double>(refreshes) / 70.086, 0.002);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"intro.mp4"});

  // At 60 frames a second the same run has 60 frames for each second it lasts.
  const fs::path sixty = dir / "sixty.mp4";
  ASSERT_EQ(runRender("video " + sixty.string() + " --size 320x240 --fps 60 --to 10").exitCode, 0);
  const Probe sixtyProbe = ffprobe(sixty);
  EXPECT_EQ(sixtyProbe.rate, "60/1");
  EXPECT_EQ(sixtyProbe.frames, 600);
  // And at the content rate, one for every refresh.
  const fs::path every = dir / "every.mp4";
  ASSERT_EQ(runRender("video " + every.string() + " --size 320x240 --fps 70.086 --to 10").exitCode,
            0);
  EXPECT_EQ(ffprobe(every).frames, 701);
}

// Every held picture is shown for exactly its time: each frame's time, as ffprobe decodes it, is
// that of its picture in the frames list of the same range, a frame shows until the next one's
// time, and the last one until the end of the range, which is the file's duration. MP4 counts in
// units of a refresh / 500, so exactly; Matroska in milliseconds, so to the nearest one.
TEST(CaptureVerbTest, HeldPicturesShowForExactlyTheirTime) {
  TempDir dir;
  // The end of the rain, the sleep (one picture held for a second) and the line's first passes.
  const std::string range = " --from rain:3:29000 --to line:20";
  ASSERT_EQ(runRender("frames " + (dir / "frames").string() + range).exitCode, 0);
  const std::vector<FrameEntry> pictures = changes(readFramesList(dir / "frames"));
  ASSERT_GT(pictures.size(), 10u);
  const long first = pictures.front().refresh;
  // The range ends where line:20's picture is shown: one refresh after the last one listed.
  const long last = readFramesList(dir / "frames").back().refresh + 1;
  for (const char* name : {"held.mp4", "held.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    ASSERT_EQ(runRender("video " + file.string() + range + " --size 320x240").exitCode, 0);
    const ProbedTimes times = ffprobeTimes(file);
    ASSERT_EQ(times.frames.size(), pictures.size());
    // A refresh in the stream's unit, rounded to nearest.
    auto at = [&](long refresh) {
      const long long num = static_cast<long long>(refresh - first) * 500 * times.timeBaseDen;
      const long long den = 35043LL * times.timeBaseNum;
      return (2 * num + den) / (2 * den);
    };
    const bool mp4 = file.extension() == ".mp4";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_EQ(times.frames[i].pts, at(pictures[i].refresh)) << pictures[i].file;
    }
    // ffprobe prints the duration to the microsecond.
    EXPECT_NEAR(ffprobe(file).duration, static_cast<double>(last - first) / 70.086,
                mp4 ? 1e-6 : 0.0005);
  }
}

// The MP4 made on one core is the MP4 made on all of them, byte for byte.
TEST(CaptureVerbTest, Mp4IsTheSameOnOneCoreAndOnAll) {
  TempDir dir;
  const std::string range = " --from plasma --to plasma:150 --size 320x240";
  const fs::path one = dir / "one.mp4", all = dir / "all.mp4";
  ASSERT_EQ(runRender("video " + all.string() + range).exitCode, 0);
  // taskset sets the CPU affinity, by which the tool counts the cores it has.
  const std::string pinned =
      "taskset -c 0 " + std::string(PELDO_RENDER_PATH) + " video " + one.string() + range;
  ASSERT_EQ(std::system(pinned.c_str()), 0);
  const std::string bytes = readFile(all);
  EXPECT_GT(bytes.size(), 10000u);
  EXPECT_TRUE(readFile(one) == bytes);
}

// Decoded frames of a capture, checked picture by picture against the frames of the same range:
// each frame shows the newest picture at or before its time.
void expectFramesShowPictures(
    const DecodedVideo& video, const std::vector<FrameEntry>& pictures, const fs::path& framesDir,
    const std::function<std::vector<std::uint8_t>(const TestPicture&)>& expected,
    double tolerance) {
  ASSERT_FALSE(pictures.empty());
  const long first = pictures.front().refresh;
  std::size_t shown = 0;
  std::vector<std::uint8_t> want = expected(readRawPng(framesDir / pictures[0].file));
  for (std::size_t k = 0; k < video.frames.size(); ++k) {
    const std::size_t before = shown;
    const double time = video.seconds[k] + tolerance;
    while (shown + 1 < pictures.size() &&
           static_cast<double>(pictures[shown + 1].refresh - first) / 70.086 <= time) {
      ++shown;
    }
    if (shown != before) want = expected(readRawPng(framesDir / pictures[shown].file));
    ASSERT_TRUE(video.frames[k] == want)
        << "frame " << k << " should show " << pictures[shown].file;
  }
}

TEST(CaptureVerbTest, LosslessMkvDecodesToTheExactPictures) {
  TempDir dir;
  // The end of the rain, the sleep (one picture held for a second) and the line's first passes.
  const std::string range = " --from rain:3:29000 --to line:20";
  ASSERT_EQ(runRender("frames " + (dir / "frames").string() + range).exitCode, 0);
  const std::vector<FrameEntry> pictures = readFramesList(dir / "frames");
  for (const auto& [width, height] : {std::pair{320, 200}, {1280, 960}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const fs::path file = dir / (size + ".mkv");
    const CommandResult run = runRender("video " + file.string() + range + " --size " + size);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedVideo video = decodeVideo(file);
    EXPECT_EQ(video.codec, "ffv1");
    EXPECT_EQ(video.frames.size(), changes(pictures).size());
    expectFramesShowPictures(
        video, pictures, dir / "frames",
        // Clang 14 captures no structured binding: the sizes are copied.
        [&, w = width, h = height](const TestPicture& p) { return sharpRgb(p, w, h); },
        // Matroska's times are rounded to milliseconds.
        0.0005);
  }
  // The same run gives the same file, byte for byte.
  ASSERT_EQ(runRender("video " + (dir / "again.mkv").string() + range + " --size 320x200").exitCode,
            0);
  EXPECT_TRUE(readFile(dir / "again.mkv") == readFile(dir / "320x200.mkv"));
}

TEST(CaptureVerbTest, GifFollowsThePaletteFadeExactly) {
  TempDir dir;
  // The plasma fades in: every frame has a palette of its own.
  const std::string range = " --from plasma --to plasma:30";
  ASSERT_EQ(runRender("frames " + (dir / "frames").string() + range).exitCode, 0);
  const std::vector<FrameEntry> pictures = readFramesList(dir / "frames");
  const fs::path file = dir / "fade.gif";
  const CommandResult run = runRender("video " + file.string() + range + " --size 640x400");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const DecodedVideo video = decodeVideo(file);
  EXPECT_EQ(video.codec, "gif");
  // GIF's 50 frames a second, from the first picture up to and including the 30th: 29
  // refreshes of 1/70.086 s hold 20.7 frame intervals, so frames 0 to 20.
  ASSERT_EQ(pictures.size(), 30u);
  EXPECT_EQ(video.frames.size(), 21u);
  for (std::size_t k = 0; k < video.frames.size(); ++k) {
    EXPECT_NEAR(video.seconds[k], static_cast<double>(k) / 50, 1e-9);
  }
  expectFramesShowPictures(
      video, pictures, dir / "frames", [](const TestPicture& p) { return nearestRgb(p, 640, 400); },
      1e-9);
}

// A GIF above 50 frames a second is written, with one line that says what browsers make of it;
// at 50 or fewer nothing is said.
TEST(CaptureVerbTest, GifAboveFiftyFramesASecondWarns) {
  TempDir dir;
  const CommandResult fast =
      runRender("video " + (dir / "fast.gif").string() + " --to 1 --size 64x48 --fps 70.086");
  EXPECT_EQ(fast.exitCode, 0) << fast.err;
  EXPECT_EQ(std::count(fast.err.begin(), fast.err.end(), '\n'), 1) << fast.err;
  EXPECT_NE(
      fast.err.find("warning: at more than 50 frames a second a GIF has delays under 2/100 s"),
      std::string::npos)
      << fast.err;
  EXPECT_TRUE(fs::exists(dir / "fast.gif"));
  const CommandResult usual =
      runRender("video " + (dir / "usual.gif").string() + " --to 1 --size 64x48 --fps 50");
  EXPECT_EQ(usual.exitCode, 0) << usual.err;
  EXPECT_EQ(usual.err, "");
}

TEST(CaptureVerbTest, BadInputIsOneLineExitTwoAndLeavesNothing) {
  TempDir dir;
  const std::string d = dir.path().string();
  const struct {
    std::string arguments;
    const char* says;
  } cases[] = {
      {"screenshot " + d + "/a.png --at plasmo:1", "unknown scene 'plasmo'"},
      {"screenshot " + d + "/a.png --at plasma:900", "plasma has 801 passes"},
      {"screenshot " + d + "/a.png --at rain:4", "rain has 3 passes"},
      {"screenshot " + d + "/a.png --at rain:1:30001", "30000 characters"},
      {"screenshot " + d + "/a.png --at 100", "past the end"},
      {"screenshot " + d + "/a.png --at floor:501", "never shown"},
      {"screenshot " + d + "/a.png", "--at WHEN is needed"},
      {"screenshot " + d + "/a.png --at 1 --kind big", "--kind"},
      {"screenshot " + d + "/a.png --at 1 --size 64x64", "--size needs --kind scaled"},
      {"screenshot " + d + "/a.png --at 1 --kind scaled --size 64", "--size takes"},
      {"screenshot " + d + "/a.png --at 1 --kind scaled --size 0x64", "from 1 to 8192"},
      {"screenshot " + d + "/a.png --at 1 --kind scaled --size 8193x64", "from 1 to 8192"},
      {"screenshot " + d + "/a.png --at 1 --kind scaled --size -64x64", "from 1 to 8192"},
      {"screenshot " + d + "/a.jpg --at 1", "unsupported extension"},
      {"screenshot " + d + "/missing/a.png --at 1", "does not exist"},
      {"screenshot /proc/peldo-capture.png --at 1", "cannot write in directory /proc"},
      {"screenshot " + d + "/a.png --at 1 --speed fast", "--speed"},
      {"video " + d + "/a.avi", "unsupported extension"},
      {"video " + d + "/a.mp4 --to 100", "past the end"},
      {"video " + d + "/a.mp4 --from 100", "past the end"},
      {"video " + d + "/a.mp4 --from plasma:5 --to plasma:2", "ends before it begins"},
      {"video " + d + "/a.mp4 --size 1281x960 --quality standard", "even"},
      {"video " + d + "/a.mp4 --quality best", "standard, high or lossless"},
      {"video " + d + "/a.mkv --quality high", "for MP4"},
      // Refused before the run: one FFV1 encoder at that size would not fit in the bound.
      {"video " + d + "/a.mkv --size 8192x8192", "1024 MiB a capture may use (at most 5.5 million"},
      {"video " + d + "/a.mp4 --size big", "--size"},
      {"video " + d + "/a.mp4 --fps 0", "--fps"},
      {"video " + d + "/missing/a.mp4", "does not exist"},
      {"frames " + d + "/missing/frames", "does not exist"},
      {"frames " + d + "/out --to floor:600", "floor has 501 passes"},
      {"frames " + d + "/out --bogus", "unknown option"},
      // A run that shows nothing: standard input at its end stops the intro at once.
      {"video " + d + "/a.mp4 --stdin /dev/null", "the run shows no picture in that range"},
      // Failures found only after the run leave no --stdout file either.
      {"screenshot " + d + "/a.png --at 100 --stdout " + d + "/out.txt", "past the end"},
      {"screenshot " + d + "/a.png --at floor:501 --stdout " + d + "/out.txt", "never shown"},
      {"frames " + d + "/out --from plasma:5 --to plasma:2 --stdout " + d + "/out.txt",
       "ends before"},
      {"screenshot " + d + "/a.png --at 1 --stdout " + d + "/missing/out.txt", "does not exist"},
      // Every number strictly, with the accepted form or range in the message.
      {"screenshot " + d + "/a.png --at 0x10", "'0x10' is no time: a time is seconds from 0"},
      {"screenshot " + d + "/a.png --at 1e-400", "'1e-400' is no time"},
      {"screenshot " + d + "/a.png --at nan", "'nan' is no time"},
      {"screenshot " + d + "/a.png --at inf", "'inf' is no time"},
      {"screenshot " + d + "/a.png --at 1 --at 2", "--at is given 2 times"},
      {"screenshot " + d + "/a.png --at 1 --kind scaled --size 4294967312x16",
       "each side from 1 to 8192"},
      {"video " + d + "/a.mp4 --size ' 1280x960'", "each side from 16 to 8192"},
      {"video " + d + "/a.mp4 --size '1280x 960'", "each side from 16 to 8192"},
      {"video " + d + "/a.mp4 --size +1280x960", "each side from 16 to 8192"},
      {"video " + d + "/a.mp4 --to 1 --speed 1e-7", "--speed takes a number from 0.000001 up"},
      {"video " + d + "/a.mp4 --fps 1001", "--fps takes a rate from 1 to 1000"},
      {"video " + d + "/a.mp4 --format avi", "--format takes mp4, mkv or gif"},
      {"video " + d + "/a.mp4 --format mkv", "--format mkv is not what"},
      {"video " + d + "/a --to 1", "give --format mp4, mkv or gif"},
      {"frames", "the directory to write is missing"},
      {"screenshot --at 1", "the PNG file to write is missing"},
      {"screenshot " + d + "/a.png --at 1 --stdout " + d + "/a.png", "name the same file"},
      {"frames " + d + "/out --stdout " + d + "/out/text.txt", "does not exist"},
  };
  for (const auto& c : cases) {
    const CommandResult run = runRender(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << c.arguments;
  }
  EXPECT_FALSE(fs::exists("/proc/peldo-capture.png"));
}

// A time in seconds that reads back as exactly `t`.
std::string exactSeconds(ClockTime t) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", clockSeconds(t));
  return text;
}

TEST(CaptureVerbTest, TheEndOfTheRunIsItsLastMoment) {
  TempDir dir;
  const std::string d = dir.path().string();
  const ClockTime end = runEndTime();
  const std::string atEnd = exactSeconds(end), pastEnd = exactSeconds(end + 1);
  // The same rule for a screenshot and for a range: the end is in, the next unit is not.
  const struct {
    std::string arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"screenshot " + d + "/end.png --at " + atEnd, 0, ""},
      {"screenshot " + d + "/past.png --at " + pastEnd, 2, "past the end"},
      {"frames " + d + "/tail --from " + exactSeconds(end - UnitsPerSecond) + " --to " + atEnd, 0,
       ""},
      {"frames " + d + "/past --to " + pastEnd, 2, "past the end"},
      {"frames " + d + "/none --from " + atEnd, 2, "the run shows no picture in that range"},
  };
  for (const auto& c : cases) {
    const CommandResult run = runRender(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"end.png", "tail"}));
  // The picture at the end is the last one the frames up to the end hold.
  const std::vector<FrameEntry> tail = readFramesList(dir / "tail");
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(hashesOf(readRawPng(dir / "end.png")), tail.back().hashes);
  // A screenshot that runs to the end writes all that the intro wrote, as the trace does.
  ASSERT_EQ(runRender("trace --stdout " + d + "/trace.txt").exitCode, 0);
  const CommandResult shot =
      runRender("screenshot " + d + "/out.png --at " + atEnd + " --stdout " + d + "/out.txt");
  ASSERT_EQ(shot.exitCode, 0) << shot.err;
  EXPECT_FALSE(readFile(dir / "trace.txt").empty());
  EXPECT_EQ(readFile(dir / "out.txt"), readFile(dir / "trace.txt"));
}

TEST(CaptureVerbTest, FramesTakesANewOrEmptyDirectoryWithOrWithoutASlash) {
  TempDir dir;
  const std::string range = " --from plasma --to plasma:3";
  fs::create_directory(dir / "empty");
  for (const char* name : {"new/", "empty//"}) {
    const CommandResult run = runRender("frames " + (dir / name).string() + range);
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ(readFramesList(dir / name).size(), 3u) << name;
  }
  // A directory in use is refused and left exactly as it was: no frames of two runs mixed.
  const std::string before = readFile(dir / "new" / "frames.txt");
  const CommandResult again = runRender("frames " + (dir / "new").string() + " --to title:2");
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1) << again.err;
  EXPECT_NE(again.err.find("is not empty"), std::string::npos) << again.err;
  EXPECT_EQ(readFile(dir / "new" / "frames.txt"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new"), fs::directory_iterator()), 4);
}

TEST(CaptureVerbTest, AFatalErrorGivesTheIntrosReportAndExitCode) {
  // Without the 320 x 200 mode the intro stops with its report; standard input that is not the
  // console lets it end without waiting for a key.
  const std::string run = " --no-display --stdin /dev/null";
  const CommandResult trace = runRender("trace" + run);
  ASSERT_EQ(trace.exitCode, 255);
  ASSERT_NE(trace.out.find("Illegal function call"), std::string::npos) << trace.out;
  TempDir dir;
  const std::string d = dir.path().string();
  for (const std::string& capture :
       {"screenshot " + d + "/a.png --at 1", "frames " + d + "/frames", "video " + d + "/a.mp4"}) {
    const CommandResult shown = runRender(capture + run);
    EXPECT_EQ(shown.exitCode, 255) << capture;
    EXPECT_EQ(shown.out, trace.out) << capture;
    EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1) << shown.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << capture;
    // To a --stdout file, the report alone is written.
    const CommandResult filed = runRender(capture + run + " --stdout " + d + "/report.txt");
    EXPECT_EQ(filed.exitCode, 255) << capture;
    EXPECT_EQ(filed.out, "");
    EXPECT_EQ(readFile(dir / "report.txt"), trace.out) << capture;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.txt"}) << capture;
    fs::remove(dir / "report.txt");
  }
}

TEST(CaptureVerbTest, InterruptedVideoLeavesNoFile) {
  TempDir dir;
  const fs::path file = dir / "intro.mkv";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen("/dev/null", "w", stderr);
    execl(PELDO_RENDER_PATH, PELDO_RENDER_PATH, "video", file.c_str(), nullptr);
    _exit(127);
  }
  // Interrupt it once encoding is under way: its temporary file holds several frames.
  int status = 0;
  bool exited = false;
  bool encoding = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!encoding && std::chrono::steady_clock::now() < until) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    const std::vector<std::string> entries = dir.entries();
    std::error_code error;
    encoding = entries.size() == 1 && fs::file_size(dir / entries[0], error) > (1u << 20);
    if (!encoding) usleep(1000);
  }
  ASSERT_FALSE(exited) << "the video ended before it could be interrupted";
  if (!encoding) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the video's file did not grow within a minute";
  }
  kill(child, SIGINT);
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(CaptureVerbTest, ProgressBarOnlyOnATerminal) {
  TempDir dir;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(PELDO_RENDER_PATH, PELDO_RENDER_PATH, "video", (dir / "short.mp4").c_str(), "--to", "2",
          "--size", "320x240", nullptr);
    _exit(127);
  }
  // Everything it writes until it closes the terminal, for a minute at most.
  std::string shown;
  char buffer[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < until) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    closed = n <= 0;
    if (!closed) shown.append(buffer, static_cast<std::size_t>(n));
  }
  if (!closed) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  ASSERT_TRUE(closed) << "the video did not end within a minute: " << shown;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  // 2 s of content at 70.086 frames a second: 141 frames, counted up to the last.
  EXPECT_NE(shown.find("video ["), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 141/141"), std::string::npos) << shown;
  EXPECT_NE(shown.find("in all"), std::string::npos) << shown;
}

}  // namespace
}  // namespace peldo::testing
