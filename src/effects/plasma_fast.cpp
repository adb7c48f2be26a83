// The plasma frame as one table lookup per row. A pixel is shadeWave[s] + shadeWave[t] with
// s = (warpWave[u] + y + x + phaseA) & 255, u = (x - phaseB) & 255 and
// t = (rowWave[y] + x + phaseB) & 255. Since y + x + phaseA = u + (y + phaseA + phaseB) modulo
// 256, the first term is a function of u and k = (y + phaseA + phaseB) & 255 alone: a table of
// 256 rows k, each the 256 values for u and then again its first 320, so that the 320 pixels of
// a screen row read one contiguous run from u at x = 1. The second term is a run of the shade
// table from t at x = 1. A row is then one load from each run, an add and a store. Only the low
// bytes of the tables matter, since the stored byte is the sum modulo 256.
#include "effects/plasma_fast.h"

#include <cstring>

#include "effects/plasma.h"
#include "effects/tables.h"
#include "platform/vector_intrinsics.h"

namespace peldo {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
// A run may start anywhere in 0 to 255 and reaches 320 bytes on.
constexpr int RunBytes = 256 + Width;

// The column terms and the shade run, with the two wave tables they were made from: a frame
// whose tables differ from these in any entry it reads makes them again, so a run that builds
// other tables (a test, after resetTables) never sees terms of the tables before.
struct ColumnTerms {
  bool made = false;
  std::int16_t warp[256];
  std::int16_t shade[256];
  alignas(64) std::uint8_t shadeRun[RunBytes];
  alignas(64) std::uint8_t terms[256][RunBytes];
  // The low byte of warpWave[u] + u for u from 0 on: terms[k][u] is shadeRun[warpIndex[u] + k]
  // with the index taken modulo 256.
  alignas(64) std::uint8_t warpIndex[RunBytes];
};

ColumnTerms columnTerms;

void repeatRun(std::uint8_t* run) {
  for (int i = 256; i < RunBytes; ++i) run[i] = run[i - 256];
}

const ColumnTerms& currentColumnTerms() {
  ColumnTerms& c = columnTerms;
  if (c.made && std::memcmp(c.warp, warpWave, sizeof c.warp) == 0 &&
      std::memcmp(c.shade, shadeWave, sizeof c.shade) == 0) {
    return c;
  }
  std::memcpy(c.warp, warpWave, sizeof c.warp);
  std::memcpy(c.shade, shadeWave, sizeof c.shade);
  for (int i = 0; i < 256; ++i) c.shadeRun[i] = static_cast<std::uint8_t>(shadeWave[i]);
  repeatRun(c.shadeRun);
  for (int k = 0; k < 256; ++k) {
    std::uint8_t* row = c.terms[k];
    for (int u = 0; u < 256; ++u) row[u] = c.shadeRun[(warpWave[u] + u + k) & 255];
    repeatRun(row);
  }
  for (int u = 0; u < 256; ++u) c.warpIndex[u] = static_cast<std::uint8_t>(warpWave[u] + u);
  repeatRun(c.warpIndex);
  c.made = true;
  return c;
}

// Where a screen row's two runs start, at x = 1.
struct RowRuns {
  const std::uint8_t* columnTerms;
  const std::uint8_t* rowTerms;
};

RowRuns rowRuns(const ColumnTerms& c, int y, std::int16_t phaseA, std::int16_t phaseB) {
  const int k = (y + phaseA + phaseB) & 255;
  const int u = (1 - phaseB) & 255;
  const int t = (rowWave[y] + 1 + phaseB) & 255;
  return {c.terms[k] + u, c.shadeRun + t};
}

// The structure of the fast forms in standard C++.
void drawPortable(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  const ColumnTerms& c = currentColumnTerms();
  for (int y = 1; y <= Height; ++y) {
    const RowRuns runs = rowRuns(c, y, phaseA, phaseB);
    std::uint8_t* row = out + Width * (y - 1);
    for (int x = 0; x < Width; ++x) {
      row[x] = static_cast<std::uint8_t>(runs.columnTerms[x] + runs.rowTerms[x]);
    }
  }
}

#if defined(__x86_64__)

void drawSse2(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  const ColumnTerms& c = currentColumnTerms();
  for (int y = 1; y <= Height; ++y) {
    const RowRuns runs = rowRuns(c, y, phaseA, phaseB);
    std::uint8_t* row = out + Width * (y - 1);
    for (int x = 0; x < Width; x += 16) {
      const __m128i column =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs.columnTerms + x));
      const __m128i shade = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs.rowTerms + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_add_epi8(column, shade));
    }
  }
}

__attribute__((target("avx2"))) void drawAvx2(std::uint8_t* out, std::int16_t phaseA,
                                              std::int16_t phaseB) {
  const ColumnTerms& c = currentColumnTerms();
  for (int y = 1; y <= Height; ++y) {
    const RowRuns runs = rowRuns(c, y, phaseA, phaseB);
    std::uint8_t* row = out + Width * (y - 1);
    for (int x = 0; x < Width; x += 32) {
      const __m256i column =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs.columnTerms + x));
      const __m256i shade = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs.rowTerms + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_add_epi8(column, shade));
    }
  }
}

// The column terms looked up in registers rather than read from the table: a row's 320 indices
// into the shade table are the frame's warp indices plus k, and the 256-entry table is four
// vectors, looked up 128 entries at a time with two-table byte permutes (AVX-512 VBMI), the
// index's top bit choosing between the halves. A row is five vectors of 64 bytes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void drawAvx512(
    std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  const ColumnTerms& c = currentColumnTerms();
  const __m512i shade0 = _mm512_load_si512(c.shadeRun);
  const __m512i shade1 = _mm512_load_si512(c.shadeRun + 64);
  const __m512i shade2 = _mm512_load_si512(c.shadeRun + 128);
  const __m512i shade3 = _mm512_load_si512(c.shadeRun + 192);
  const int u = (1 - phaseB) & 255;
  __m512i warp[Width / 64];
  for (int i = 0; i < Width / 64; ++i) warp[i] = _mm512_loadu_si512(c.warpIndex + u + 64 * i);
  for (int y = 1; y <= Height; ++y) {
    const RowRuns runs = rowRuns(c, y, phaseA, phaseB);
    const __m512i k = _mm512_set1_epi8(static_cast<char>((y + phaseA + phaseB) & 255));
    std::uint8_t* row = out + Width * (y - 1);
    for (int i = 0; i < Width / 64; ++i) {
      const __m512i index = _mm512_add_epi8(warp[i], k);
      const __m512i low = _mm512_permutex2var_epi8(shade0, index, shade1);
      const __m512i high = _mm512_permutex2var_epi8(shade2, index, shade3);
      const __m512i column = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
      const __m512i shade = _mm512_loadu_si512(runs.rowTerms + 64 * i);
      _mm512_storeu_si512(row + 64 * i, _mm512_add_epi8(column, shade));
    }
  }
}

#endif

}  // namespace

void drawPlasmaPixelsAt(SimdLevel level, std::uint8_t* out, std::int16_t phaseA,
                        std::int16_t phaseB) {
  if (level > bestSimdLevel()) level = bestSimdLevel();
  switch (level) {
    case SimdLevel::plain: drawPlasmaPixels(out, phaseA, phaseB); return;
    case SimdLevel::portable: drawPortable(out, phaseA, phaseB); return;
#if defined(__x86_64__)
    case SimdLevel::sse2: drawSse2(out, phaseA, phaseB); return;
    case SimdLevel::avx2: drawAvx2(out, phaseA, phaseB); return;
    case SimdLevel::avx512:
      if (avx512VbmiAvailable()) {
        drawAvx512(out, phaseA, phaseB);
      } else {
        drawAvx2(out, phaseA, phaseB);
      }
      return;
#else
    default: drawPortable(out, phaseA, phaseB); return;
#endif
  }
}

void drawPlasmaPixelsFast(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  drawPlasmaPixelsAt(simdLevel(), out, phaseA, phaseB);
}

}  // namespace peldo
