// The plasma frame as a byte transpose and an add. A pixel is shadeWave[(w(x) + y) & 255] +
// shadeWave[(r(y) + x) & 255], with w(x) = warpWave[(x - phaseB) & 255] + x + phaseA and r(y) =
// rowWave[y] + phaseB: the first term runs down each column through the shade table and the
// second along each row, so a frame is the column runs transposed plus the row runs. Only the
// low bytes of the tables matter, since the stored byte is the sum modulo 256.
#include "effects/plasma_fast.h"

#include "effects/plasma.h"
#include "effects/tables.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace peldo {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
// A run may start anywhere in 0 to 255 and reach 320 bytes on (a row: the shade and warp runs),
// or 200 rows plus the 8 rows of the last tile that hang below the screen (a column), so the
// tables are repeated that far.
constexpr int ShadeRunBytes = 256 + Width;
constexpr int WarpRunBytes = 256 + Width;

// The per-frame inputs: the shade and warp tables' low bytes, repeated, the start of every
// column's run (w(x) & 255) and of every row's run (r(y) + 1 & 255, the run at x = 1).
struct PlasmaRuns {
  alignas(64) std::uint8_t shade[ShadeRunBytes];
  alignas(64) std::uint8_t warp[WarpRunBytes];
  alignas(64) std::uint8_t columnStart[Width];
  std::uint16_t rowStart[Height + 1];  // 1-based
};

void repeatTable(const std::int16_t (&table)[257], std::uint8_t* bytes, int count) {
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(table[i]);
  for (int i = 256; i < count; ++i) bytes[i] = bytes[i - 256];
}

void prepareRuns(PlasmaRuns& runs, std::int16_t phaseA, std::int16_t phaseB) {
  repeatTable(shadeWave, runs.shade, ShadeRunBytes);
  repeatTable(warpWave, runs.warp, WarpRunBytes);
  // The warp index (x - phaseB) & 255 runs up from (1 - phaseB) & 255 at x = 1.
  const std::uint8_t* warpRun = runs.warp + ((1 - phaseB) & 255);
  for (int x = 1; x <= Width; ++x) {
    runs.columnStart[x - 1] = static_cast<std::uint8_t>(warpRun[x - 1] + x + phaseA);
  }
  for (int y = 1; y <= Height; ++y) {
    runs.rowStart[y] = static_cast<std::uint16_t>((rowWave[y] + 1 + phaseB) & 255);
  }
}

// The structure of the fast forms in standard C++: one read from each run per pixel.
void drawPortable(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  PlasmaRuns runs;
  prepareRuns(runs, phaseA, phaseB);
  for (int y = 1; y <= Height; ++y) {
    const std::uint8_t* rowRun = runs.shade + runs.rowStart[y];
    const std::uint8_t* columnRuns = runs.shade + y;
    std::uint8_t* row = out + Width * (y - 1);
    for (int x = 0; x < Width; ++x) {
      row[x] = static_cast<std::uint8_t>(columnRuns[runs.columnStart[x]] + rowRun[x]);
    }
  }
}

#if defined(__x86_64__)

// Transposes 16 x 16 bytes (in each 128-bit lane): four rounds of interleaving vector i with
// vector i + 8 each turn the eight bits (row, column) of an element's position by one, so after
// four the row and the column have changed places.
inline void transposeBytes(__m128i (&v)[16]) {
  for (int round = 0; round < 4; ++round) {
    __m128i next[16];
    for (int i = 0; i < 8; ++i) {
      next[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
      next[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
    }
    for (int i = 0; i < 16; ++i) v[i] = next[i];
  }
}

__attribute__((target("avx2"))) inline void transposeBytes(__m256i (&v)[16]) {
  for (int round = 0; round < 4; ++round) {
    __m256i next[16];
    for (int i = 0; i < 8; ++i) {
      next[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 8]);
      next[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 8]);
    }
    for (int i = 0; i < 16; ++i) v[i] = next[i];
  }
}

// A tile of 16 columns by 16 rows: 16 column runs loaded, transposed into 16 row pieces, each
// added to its row run and stored. Rows below the screen (the last band has 8) are not stored.
template <int Rows>
inline void drawTileSse2(std::uint8_t* out, const PlasmaRuns& runs, int top, int left) {
  __m128i v[16];
  for (int i = 0; i < 16; ++i) {
    v[i] = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(runs.shade + runs.columnStart[left + i] + top));
  }
  transposeBytes(v);
  for (int j = 0; j < Rows; ++j) {
    const int y = top + j;
    const __m128i rowRun =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs.shade + runs.rowStart[y] + left));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Width * (y - 1) + left),
                     _mm_add_epi8(v[j], rowRun));
  }
}

constexpr int FullBands = Height / 16;     // 12 bands of 16 rows,
constexpr int LastBandRows = Height % 16;  // then one of 8

void drawSse2(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  PlasmaRuns runs;
  prepareRuns(runs, phaseA, phaseB);
  for (int band = 0; band < FullBands; ++band) {
    for (int left = 0; left < Width; left += 16) drawTileSse2<16>(out, runs, 1 + 16 * band, left);
  }
  for (int left = 0; left < Width; left += 16) {
    drawTileSse2<LastBandRows>(out, runs, 1 + 16 * FullBands, left);
  }
}

// Two tiles side by side: the low lane holds columns left to left + 15, the high lane the 16
// columns after them, so each transposed vector is 32 bytes of one row.
template <int Rows>
__attribute__((target("avx2"))) inline void drawTileAvx2(std::uint8_t* out, const PlasmaRuns& runs,
                                                         int top, int left) {
  __m256i v[16];
  const std::uint8_t* columns = runs.shade + top;
  for (int i = 0; i < 16; ++i) {
    const __m128i low =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + runs.columnStart[left + i]));
    const __m128i high = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(columns + runs.columnStart[left + 16 + i]));
    v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
  transposeBytes(v);
  for (int j = 0; j < Rows; ++j) {
    const int y = top + j;
    const __m256i rowRun =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs.shade + runs.rowStart[y] + left));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + Width * (y - 1) + left),
                        _mm256_add_epi8(v[j], rowRun));
  }
}

__attribute__((target("avx2"))) void drawAvx2(std::uint8_t* out, std::int16_t phaseA,
                                              std::int16_t phaseB) {
  PlasmaRuns runs;
  prepareRuns(runs, phaseA, phaseB);
  for (int band = 0; band < FullBands; ++band) {
    for (int left = 0; left < Width; left += 32) drawTileAvx2<16>(out, runs, 1 + 16 * band, left);
  }
  for (int left = 0; left < Width; left += 32) {
    drawTileAvx2<LastBandRows>(out, runs, 1 + 16 * FullBands, left);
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
#else
    default: drawPortable(out, phaseA, phaseB); return;
#endif
  }
}

void drawPlasmaPixelsFast(std::uint8_t* out, std::int16_t phaseA, std::int16_t phaseB) {
  drawPlasmaPixelsAt(simdLevel(), out, phaseA, phaseB);
}

}  // namespace peldo
