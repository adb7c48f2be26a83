// The capture writers and verbs: PNG and video files decoded back and checked against the
// pictures they were made from, the scalers against plain references, and the verbs end to end.
#include <png.h>
#include <sys/wait.h>
#include <xxhash.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/picture_scaler.h"
#include "render/png_writer.h"
#include "render/progress.h"
#include "render/video_writer.h"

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
  for (int y = 0; y < ScreenHeight; ++y) {
    for (int x = 0; x < ScreenWidth; ++x) {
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

// ---- Colours and scalers ----

TEST(CaptureColourTest, DacToEightBitRoundsToNearest) {
  for (int v = 0; v < 64; ++v) {
    EXPECT_EQ(dacToEightBit(static_cast<std::uint8_t>(v)), std::lround(v * 255.0 / 63.0)) << v;
  }
  EXPECT_EQ(dacToEightBit(0), 0);
  EXPECT_EQ(dacToEightBit(63), 255);
}

// The plain form of the sharp scaler: for every output pixel, the area-weighted sum over every
// source pixel, with the overlaps counted in units of 1 / width and 1 / height of a source pixel.
std::vector<std::uint8_t> referenceSharpScale(const TestPicture& p, int width, int height) {
  const RgbPalette colours = expandPalette(p.palette);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  auto overlap = [](long a0, long a1, long b0, long b1) {
    return std::max(0L, std::min(a1, b1) - std::max(a0, b0));
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint64_t sum[3] = {0, 0, 0};
      // Only the source pixels under the output pixel can overlap it.
      const int firstRow = y * ScreenHeight / height,
                lastRow = ((y + 1) * ScreenHeight - 1) / height;
      const int firstColumn = x * ScreenWidth / width;
      const int lastColumn = ((x + 1) * ScreenWidth - 1) / width;
      for (int sy = firstRow; sy <= lastRow; ++sy) {
        const long wy =
            overlap(static_cast<long>(y) * ScreenHeight, static_cast<long>(y + 1) * ScreenHeight,
                    static_cast<long>(sy) * height, static_cast<long>(sy + 1) * height);
        for (int sx = firstColumn; sx <= lastColumn; ++sx) {
          const long wx =
              overlap(static_cast<long>(x) * ScreenWidth, static_cast<long>(x + 1) * ScreenWidth,
                      static_cast<long>(sx) * width, static_cast<long>(sx + 1) * width);
          const std::uint8_t* c = &colours[3 * p.pixels[sy * ScreenWidth + sx]];
          for (int k = 0; k < 3; ++k) sum[k] += static_cast<std::uint64_t>(wx * wy) * c[k];
        }
      }
      for (int k = 0; k < 3; ++k) {
        out[(static_cast<std::size_t>(y) * width + x) * 3 + k] =
            static_cast<std::uint8_t>((sum[k] + VisibleBytes / 2) / VisibleBytes);
      }
    }
  }
  return out;
}

TEST(CaptureScalerTest, SharpScalerMatchesAreaAverage) {
  const TestPicture p = makePicture(7);
  const struct {
    int width, height;
  } sizes[] = {{1280, 960}, {1600, 1200}, {320, 200}, {640, 480},
               {333, 211},  {160, 100},   {100, 64}};
  for (const auto& size : sizes) {
    SharpScaler scaler(size.width, size.height);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size.width) * size.height * 3);
    scaler.scale(p.view(), out.data(), size.width * 3);
    EXPECT_EQ(out, referenceSharpScale(p, size.width, size.height))
        << size.width << "x" << size.height;
  }
}

TEST(CaptureScalerTest, WholeMultiplesReplicatePixels) {
  const TestPicture p = makePicture(8);
  const RgbPalette colours = expandPalette(p.palette);
  SharpScaler scaler(1600, 1200);
  std::vector<std::uint8_t> out(1600 * 1200 * 3);
  scaler.scale(p.view(), out.data(), 1600 * 3);
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 1600; ++x) {
      const std::uint8_t index = p.pixels[(y / 6) * ScreenWidth + x / 5];
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(out[(y * 1600 + x) * 3 + k], colours[3 * index + k]) << x << "," << y;
      }
    }
  }
}

TEST(CaptureScalerTest, NearestTakesThePixelUnderEachCentre) {
  const TestPicture p = makePicture(9);
  for (const auto& [width, height] : {std::pair{640, 400}, {1280, 960}, {500, 300}}) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    scaleNearest(p.pixels.data(), width, height, out.data(), width);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The centre of output pixel x lies at (x + 0.5) / width of the picture's width.
        const int sx = static_cast<int>(std::floor((x + 0.5) * ScreenWidth / width));
        const int sy = static_cast<int>(std::floor((y + 0.5) * ScreenHeight / height));
        ASSERT_EQ(out[static_cast<std::size_t>(y) * width + x], p.pixels[sy * ScreenWidth + sx]);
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

DecodedPng decodePng(const fs::path& file) {
  DecodedPng d;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    ADD_FAILURE() << "cannot open " << file;
    return d;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng cannot read " << file;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return DecodedPng{};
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
  std::fclose(in);
  return d;
}

void writePngFile(const fs::path& file, const Picture& picture, ScreenshotKind kind) {
  AtomicFile out(file);
  writePng(out.stream(), picture, kind);
  out.commit();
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
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(d.palette[i].red, dacToEightBit(p.palette[i][0])) << i;
    EXPECT_EQ(d.palette[i].green, dacToEightBit(p.palette[i][1])) << i;
    EXPECT_EQ(d.palette[i].blue, dacToEightBit(p.palette[i][2])) << i;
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
  ASSERT_EQ(d.width, 1600u);
  ASSERT_EQ(d.height, 1200u);
  EXPECT_EQ(d.bitDepth, 8);
  EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGB);
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 1600; ++x) {
      const std::uint8_t index = p.pixels[(y / 6) * ScreenWidth + x / 5];
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(d.pixels[(y * 1600 + x) * 3 + k], dacToEightBit(p.palette[index][k]))
            << x << "," << y;
      }
    }
  }
}

// ---- Atomic files ----

TEST(CaptureAtomicFileTest, CommitRenamesIntoPlaceAndLeavesNoTemporary) {
  TempDir dir;
  {
    AtomicFile file(dir / "out.bin");
    EXPECT_EQ(file.temporaryPath().parent_path(), dir.path());
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    std::fputs("hello", file.stream());
    file.commit();
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"});
  std::ifstream in(dir / "out.bin");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "hello");
}

TEST(CaptureAtomicFileTest, UncommittedFileLeavesNothingAndKeepsTheOldFile) {
  TempDir dir;
  std::ofstream(dir / "old.bin") << "old";
  {
    AtomicFile file(dir / "old.bin");
    std::fputs("half", file.stream());
  }
  {
    AtomicFile file(dir / "new.bin");
    std::fputs("half", file.stream());
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.bin"});
  std::ifstream in(dir / "old.bin");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "old");
}

TEST(CaptureAtomicFileTest, BadTargetsNameTheProblem) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "plain") << "x";
  const struct {
    fs::path target;
    const char* says;
  } cases[] = {
      {dir / "missing" / "out.png", "does not exist"},
      {dir / "plain" / "out.png", "is not a directory"},
      {dir / "sub", "is a directory"},
      {"/proc/peldo-capture.png", "/proc"},
  };
  for (const auto& c : cases) {
    try {
      AtomicFile file(c.target);
      ADD_FAILURE() << c.target << " was accepted";
    } catch (const CaptureError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.target << ": " << error.what();
    }
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plain", "sub"}));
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
                static_cast<double>(c.done) / static_cast<double>(c.total), 1.0 / bar.size());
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

// ---- Frame rates and output frame times ----

TEST(CaptureFrameRateTest, ParsesWholeDecimalAndFraction) {
  const struct {
    const char* text;
    std::optional<FrameRate> rate;
  } cases[] = {
      {"60", FrameRate{60, 1}},
      {"70.086", ContentRate},
      {"29.97", FrameRate{2997, 100}},
      {"30000/1001", FrameRate{30000, 1001}},
      {"50/2", FrameRate{25, 1}},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"60fps", std::nullopt},
      {"", std::nullopt},
      {"1/0", std::nullopt},
      {"5000", std::nullopt},
      {".5", std::nullopt},
      {"60.", std::nullopt},
      {"1.-5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFrameRate(c.text), c.rate) << c.text;
}

TEST(CaptureFrameRateTest, OutputFramesFallOnTheRate) {
  // At the content rate every output frame lands on a refresh.
  for (std::uint64_t k : {0u, 1u, 70u, 3000u}) {
    EXPECT_EQ(outputFrameTime(0, ContentRate, k), static_cast<ClockTime>(k) * RefreshUnits);
    EXPECT_EQ(outputFrameTime(5 * RefreshUnits, ContentRate, k),
              static_cast<ClockTime>(k + 5) * RefreshUnits);
  }
  // 60 frames a second: frame 60 is exactly one second on, with no drift.
  EXPECT_EQ(outputFrameTime(0, FrameRate{60, 1}, 60), UnitsPerSecond);
  EXPECT_EQ(outputFrameTime(0, FrameRate{60, 1}, 6000), 100 * UnitsPerSecond);
  const struct {
    ClockTime start, end;
    FrameRate rate;
    std::uint64_t count;
  } cases[] = {
      {0, UnitsPerSecond, FrameRate{60, 1}, 60},
      {0, UnitsPerSecond + 1, FrameRate{60, 1}, 61},
      {0, 10 * RefreshUnits, ContentRate, 10},
      {0, 10 * RefreshUnits + 1, ContentRate, 11},
      {0, UnitsPerSecond, ContentRate, 71},
      {UnitsPerSecond, UnitsPerSecond, ContentRate, 0},
      {3 * UnitsPerSecond, 45 * UnitsPerSecond, FrameRate{30000, 1001}, 1259},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputFrameCount(c.start, c.end, c.rate), c.count) << c.end << " " << c.rate.num;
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
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
      if (frame->format == AV_PIX_FMT_BGR0 || frame->format == AV_PIX_FMT_BGRA) {
        // Packed blue, green, red and one more byte: taken apart here, not by a converter, so
        // that nothing can round.
        for (int y = 0; y < frame->height; ++y) {
          const std::uint8_t* in = frame->data[0] + y * frame->linesize[0];
          for (int x = 0; x < frame->width; ++x) {
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * frame->width + x) * 3];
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
        if (frame->format == AV_PIX_FMT_YUV420P) {
          sws_setColorspaceDetails(toRgb, sws_getCoefficients(SWS_CS_ITU709), 0,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {frame->width * 3};
        sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
      }
      v.frames.push_back(std::move(rgb));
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
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  scaler.scale(p.view(), rgb.data(), width * 3);
  return rgb;
}

std::vector<std::uint8_t> nearestRgb(const TestPicture& p, int width, int height) {
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  scaleNearest(p.pixels.data(), width, height, indices.data(), width);
  const RgbPalette colours = expandPalette(p.palette);
  std::vector<std::uint8_t> rgb;
  for (const std::uint8_t i : indices) rgb.insert(rgb.end(), &colours[3 * i], &colours[3 * i + 3]);
  return rgb;
}

// Writes pictures 0, 1, 1 (repeated), 2, 3 ... and gives the pictures each frame shows. The
// pictures share pixels in places and differ in palette, so a writer that keeps indices from
// a frame before but shows them in a later palette is caught.
std::vector<const TestPicture*> writeSequence(const fs::path& file, const VideoSettings& settings,
                                              const std::vector<TestPicture>& pictures) {
  std::vector<const TestPicture*> shown;
  VideoWriter writer(file, settings);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    writer.writePicture(pictures[i].view());
    shown.push_back(&pictures[i]);
    if (i == 1) {
      writer.repeatPicture();
      shown.push_back(&pictures[i]);
    }
  }
  writer.finish();
  EXPECT_EQ(writer.frameCount(), shown.size());
  return shown;
}

std::vector<TestPicture> videoPictures() {
  std::vector<TestPicture> pictures;
  for (unsigned seed = 20; seed < 25; ++seed) pictures.push_back(makePicture(seed));
  // Same indices as the one before, new palette: only the colours change.
  pictures[3].pixels = pictures[2].pixels;
  return pictures;
}

TEST(CaptureVideoTest, LosslessMkvDecodesToTheExactRgb) {
  TempDir dir;
  const std::vector<TestPicture> pictures = videoPictures();
  for (const auto& [width, height] : {std::pair{320, 200}, {1280, 960}}) {
    const fs::path file = dir / ("video-" + std::to_string(width) + ".mkv");
    const auto shown =
        writeSequence(file, VideoSettings{VideoFormat::mkv, width, height, ContentRate}, pictures);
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
  const auto shown =
      writeSequence(file, VideoSettings{VideoFormat::gif, 640, 400, FrameRate{50, 1}}, pictures);
  const DecodedVideo v = decodeVideo(file);
  EXPECT_EQ(v.codec, "gif");
  EXPECT_EQ(v.width, 640);
  ASSERT_EQ(v.frames.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(v.frames[i] == nearestRgb(*shown[i], 640, 400)) << "frame " << i;
  }
}

TEST(CaptureVideoTest, Mp4IsH264Yuv420pAtTheContentRate) {
  TempDir dir;
  const std::vector<TestPicture> pictures = videoPictures();
  const fs::path file = dir / "video.mp4";
  const auto shown = writeSequence(file, VideoSettings{}, pictures);
  const DecodedVideo v = decodeVideo(file);
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.pixelFormat, "yuv420p");
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.height, 960);
  EXPECT_EQ(v.frameRate.num * ContentRate.den, v.frameRate.den * ContentRate.num);
  EXPECT_NEAR(v.durationSeconds, static_cast<double>(shown.size()) / 70.086, 0.0005);
  ASSERT_EQ(v.frames.size(), shown.size());
  // Lossy, but each frame must be its own picture: much closer to it than to any other.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    double own = 0, other = 0;
    const std::vector<std::uint8_t> expected = sharpRgb(*shown[i], 1280, 960);
    const std::vector<std::uint8_t> wrong = sharpRgb(*shown[(i + 2) % shown.size()], 1280, 960);
    for (std::size_t j = 0; j < expected.size(); ++j) {
      own += std::abs(v.frames[i][j] - expected[j]);
      other += std::abs(v.frames[i][j] - wrong[j]);
    }
    own /= static_cast<double>(expected.size());
    other /= static_cast<double>(expected.size());
    EXPECT_LT(own, 8.0) << "frame " << i;
    EXPECT_GT(other, 4 * own) << "frame " << i;
  }
}

TEST(CaptureVideoTest, SizesAndExtensions) {
  EXPECT_EQ(videoFormatOf("a.mp4"), VideoFormat::mp4);
  EXPECT_EQ(videoFormatOf("dir.x/A.MKV"), VideoFormat::mkv);
  EXPECT_EQ(videoFormatOf("a.gif"), VideoFormat::gif);
  EXPECT_EQ(videoFormatOf("a.avi"), std::nullopt);
  EXPECT_EQ(videoFormatOf("mp4"), std::nullopt);
  EXPECT_EQ(checkVideoSize(VideoFormat::mp4, 1280, 960), "");
  EXPECT_NE(checkVideoSize(VideoFormat::mp4, 1281, 960), "");
  EXPECT_EQ(checkVideoSize(VideoFormat::mkv, 1281, 961), "");
  EXPECT_NE(checkVideoSize(VideoFormat::gif, 8, 8), "");
  EXPECT_NE(checkVideoSize(VideoFormat::mkv, 9000, 960), "");
}

}  // namespace
}  // namespace peldo::testing
