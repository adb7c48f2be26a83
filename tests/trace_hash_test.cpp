// The trace's hash in each of its forms is the system xxHash library's XXH3-64, for every length
// class of XXH3 and for starts at any alignment, and a picture's hashes are those of its pixels
// and its palette.
#include <xxhash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/simd_level.h"
#include "render/trace_hash.h"
#include "render/trace_writer.h"

namespace peldo {
// A level prints as its name, as the test names show it.
static void PrintTo(SimdLevel level, std::ostream* os) { *os << simdLevelName(level); }
}  // namespace peldo

namespace peldo::testing {
namespace {

std::vector<std::uint8_t> patternBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 2024;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 23);
  }
  return bytes;
}

// Each level this build has; one the machine lacks is skipped, with a message.
class TraceHashLevelTest : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(TraceHashLevelTest, IsTheLibrarysXxh3) {
  const SimdLevel level = GetParam();
  if (!simdLevelAvailable(level)) {
    GTEST_SKIP() << "this machine does not run " << simdLevelName(level) << " (best "
                 << simdLevelName(bestSimdLevel()) << ")";
  }
  // XXH3 takes 0, 1 to 3, 4 to 8, 9 to 16, 17 to 128, 129 to 240 bytes and longer inputs each
  // its own way; the long ones by stripes of 64 and blocks of 1,024, with a last partial stripe.
  const std::size_t sizes[] = {0,    1,     3,     4,     8,     9,     16,    17,    128,
                               129,  240,   241,   255,   256,   768,   1023,  1024,  1025,
                               4096, 16383, 16384, 16385, 63999, 64000, 64001, 65536, 100003};
  const std::size_t starts[] = {0, 1, 7, 31};
  const std::vector<std::uint8_t> bytes = patternBytes(100003 + 64);
  for (const std::size_t size : sizes) {
    for (const std::size_t start : starts) {
      const std::uint8_t* data = bytes.data() + start;
      ASSERT_EQ(traceHashAt(level, data, size), XXH3_64bits(data, size))
          << size << " bytes from " << start;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TraceHashLevelTest, ::testing::ValuesIn(AllSimdLevels),
                         ::testing::PrintToStringParamName());

// The trace's text of a picture: both hashes as 16 hex digits each, pixels first.
TEST(TraceHashTest, PictureHashesArePixelsThenPalette) {
  const std::vector<std::uint8_t> pixels = patternBytes(VisibleBytes);
  std::uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) palette[i][c] = static_cast<std::uint8_t>((i * 3 + c) & 63);
  }
  const Picture picture{pixels.data(), palette, 0};
  const PictureHashes hashes = hashPicture(picture);
  EXPECT_EQ(hashes.pixels, XXH3_64bits(pixels.data(), VisibleBytes));
  EXPECT_EQ(hashes.palette, XXH3_64bits(palette, 768));
  char expected[40];
  std::snprintf(expected, sizeof expected, "%016llx %016llx",
                static_cast<unsigned long long>(hashes.pixels),
                static_cast<unsigned long long>(hashes.palette));
  EXPECT_EQ(pictureHashes(picture), expected);
  EXPECT_EQ(pictureHashes(picture).size(), 33u);
  // The empty input's hash, as XXH3's reference gives it.
  EXPECT_EQ(traceHash(nullptr, 0), 0x2d06800538d394c2ULL);
}

}  // namespace
}  // namespace peldo::testing
