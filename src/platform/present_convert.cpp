// Palette index to 32-bit colour for a whole picture: 256 colours made once, then one look-up a
// pixel.
#include "platform/present_convert.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace peldo {

namespace {

struct Colours {
  alignas(64) std::uint32_t word[256];
};

constexpr std::array<std::uint32_t, 64> makeIntensities() {
  std::array<std::uint32_t, 64> intensities{};
  for (std::uint8_t v = 0; v < 64; ++v) intensities[v] = sixToEightBits(v);
  return intensities;
}
constexpr std::array<std::uint32_t, 64> Intensities = makeIntensities();

void makeColours(const Picture& picture, Colours& colours) {
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* entry = picture.palette[i];
    colours.word[i] = 0xFF000000u | Intensities[entry[0] & 63] << 16 |
                      Intensities[entry[1] & 63] << 8 | Intensities[entry[2] & 63];
  }
}

// Eight pixels a read and two colours a store, the indices taken apart by shifts.
void convertRowScalar(const Colours& colours, const std::uint8_t* pixels, std::uint32_t* out) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int x = 0; x < ScreenWidth; ++x) out[x] = colours.word[pixels[x]];
    return;
  }
  for (int x = 0; x < ScreenWidth; x += 8) {
    std::uint64_t indices;
    std::memcpy(&indices, pixels + x, 8);
    for (int k = 0; k < 8; k += 2) {
      const std::uint64_t two = colours.word[(indices >> (8 * k)) & 255] |
                                std::uint64_t{colours.word[(indices >> (8 * k + 8)) & 255]} << 32;
      std::memcpy(out + x + k, &two, 8);
    }
  }
}

#if defined(__x86_64__)
// Four colours loaded into vectors and interleaved, so that joining them takes no integer
// operations (the integer units are busy taking the indices apart); 16 bytes a store. On the
// build machine the processor's gather is slower than this, and AVX2 inserts are no faster.
inline __m128i fourColoursSse2(const Colours& colours, std::uint32_t indices) {
  const __m128i a = _mm_cvtsi32_si128(static_cast<int>(colours.word[indices & 255]));
  const __m128i b = _mm_cvtsi32_si128(static_cast<int>(colours.word[(indices >> 8) & 255]));
  const __m128i c = _mm_cvtsi32_si128(static_cast<int>(colours.word[(indices >> 16) & 255]));
  const __m128i d = _mm_cvtsi32_si128(static_cast<int>(colours.word[indices >> 24]));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
}

void convertSse2(const Picture& picture, std::uint32_t* out, std::ptrdiff_t rowPitch) {
  Colours colours;
  makeColours(picture, colours);
  for (int y = 0; y < ScreenHeight; ++y) {
    const std::uint8_t* pixels = picture.pixels + ScreenWidth * y;
    std::uint32_t* row = out + rowPitch * y;
    for (int x = 0; x < ScreenWidth; x += 8) {
      std::uint64_t indices;
      std::memcpy(&indices, pixels + x, 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                       fourColoursSse2(colours, static_cast<std::uint32_t>(indices)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 4),
                       fourColoursSse2(colours, static_cast<std::uint32_t>(indices >> 32)));
    }
  }
}

#endif

void convertScalar(const Picture& picture, std::uint32_t* out, std::ptrdiff_t rowPitch) {
  Colours colours;
  makeColours(picture, colours);
  for (int y = 0; y < ScreenHeight; ++y) {
    convertRowScalar(colours, picture.pixels + ScreenWidth * y, out + rowPitch * y);
  }
}

}  // namespace

RgbPalette expandPalette(const std::uint8_t (*palette)[3]) {
  RgbPalette rgb{};
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = sixToEightBits(palette[i][c] & 63);
  }
  return rgb;
}

void convertPictureAt(SimdLevel level, const Picture& picture, std::uint32_t* out,
                      std::ptrdiff_t rowPitch) {
#if defined(__x86_64__)
  if (level >= SimdLevel::sse2) {
    convertSse2(picture, out, rowPitch);
    return;
  }
#endif
  (void)level;
  convertScalar(picture, out, rowPitch);
}

void convertPicture(const Picture& picture, std::uint32_t* out, std::ptrdiff_t rowPitch) {
  convertPictureAt(simdLevel(), picture, out, rowPitch);
}

}  // namespace peldo
