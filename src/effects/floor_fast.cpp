// The floor frame from a memo of rows. The row quantities are the plain loop's, computed once
// (they depend on the row alone) except the texture row, which follows the phase. The 160 pair
// values of a screen row y therefore depend on y, its texture row and the tables alone: they are
// made once for each (y, texture row) a frame meets, with the brightness product once per
// texture column instead of once per pair, and kept. A frame is then, row by row, the memo's 160
// values with each doubled for the two pixels of its pair, and the same reversed for the bottom
// half (the top half turned by 180 degrees: since both pixels of a pair are equal, that is the
// top half's pairs in reverse order).
#include "effects/floor_fast.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "effects/floor.h"
#include "effects/tables.h"
#include "platform/numbers.h"
#include "platform/vector_intrinsics.h"

namespace peldo {

namespace {

constexpr int Width = 320;
constexpr int Pairs = Width / 2;
constexpr int TopRows = 100;
constexpr int TextureColumns = 128;  // the floor reads rows and columns 0 to 127 only
constexpr int TextureRows = 128;

// Rows 1 to 100 of the plain loop; their distance and brightness do not depend on the frame. A
// row whose brightness is 0 is dark: index 0 throughout, whatever the texture holds.
struct TopRow {
  FloorRow row;
  bool dark;
};
struct TopRowTable {
  TopRow rows[TopRows + 1];  // 1-based
};
const TopRow* topRows() {
  static const TopRowTable table = [] {
    TopRowTable made{};
    for (std::int16_t y = 1; y <= TopRows; ++y) {
      made.rows[y].row = floorRow(y, 0);
      made.rows[y].dark = compareReal(made.rows[y].row.rowBrightness, 0.0) == 0;
    }
    return made;
  }();
  return table.rows;
}

// The slopes of the pairs' first pixels, x = 1, 3, ..., 319, as the exact doubles of the singles.
struct PairSlopes {
  alignas(32) double slope[Pairs];
};

// The table holds slopes of -1 to 1, and the distances are at most 2,000. With slopes of at most
// 16 in magnitude every texture column lies within 16 bits, which the vector forms rely on; with
// slopes of at most 2^20 it still converts to a 32-bit integer without overflow, so the portable
// form needs no range test per pair. A frame with larger slopes, or with one that is not a
// number, is drawn with the plain loop's conversions, and fails as the plain loop does.
enum class SlopeRange : std::uint8_t { within16Bits, within32Bits, unchecked };

SlopeRange loadPairSlopes(PairSlopes& slopes) {
  bool within16Bits = true;
  bool within32Bits = true;
  for (int k = 0; k < Pairs; ++k) {
    const double slope = columnSlope[2 * k + 1];
    slopes.slope[k] = slope;
    within16Bits &= std::fabs(slope) <= 16.0;
    within32Bits &= std::fabs(slope) <= 1048576.0;
  }
  return within16Bits ? SlopeRange::within16Bits
                      : (within32Bits ? SlopeRange::within32Bits : SlopeRange::unchecked);
}

// The pair values of every (y, texture row) made so far, and what they were made from: the noise
// texture's version, the column slopes and the level whose form made them. A frame that finds
// any of these changed starts the memo afresh, so a value is only ever reused for exactly the
// inputs it was made from. Rows that are dark and row 0 are never filled, so their pages are
// never touched: about 1.8 MB in use.
struct FloorMemo {
  bool started = false;
  SimdLevel level = SimdLevel::plain;
  std::uint64_t textureVersion = 0;
  float columnSlope[321];
  SlopeRange range = SlopeRange::unchecked;
  PairSlopes slopes;
  bool filled[TopRows + 1][TextureRows];
  alignas(64) std::uint8_t pairs[TopRows + 1][TextureRows][Pairs];
};

FloorMemo memo;

// The memo for a frame drawn at `level`: gives the level whose form the frame takes, which is
// lower when the slopes are beyond what `level` takes.
SimdLevel startFrame(SimdLevel level) {
  FloorMemo& m = memo;
  const bool sameSlopes =
      m.started && std::memcmp(m.columnSlope, columnSlope, sizeof m.columnSlope) == 0;
  if (!sameSlopes) {
    std::memcpy(m.columnSlope, columnSlope, sizeof m.columnSlope);
    m.range = loadPairSlopes(m.slopes);
  }
  if (level > SimdLevel::portable && m.range != SlopeRange::within16Bits) {
    level = SimdLevel::portable;
  }
  if (!sameSlopes || m.level != level || m.textureVersion != noiseTextureVersion()) {
    std::memset(m.filled, 0, sizeof m.filled);
    m.started = true;
    m.level = level;
    m.textureVersion = noiseTextureVersion();
  }
  return level;
}

std::uint8_t* topRow(std::uint8_t* out, int y) { return out + Width * (y - 1); }
// Screen row 199 - (y - 1), counted from 0: the top row y turned by 180 degrees.
std::uint8_t* bottomRow(std::uint8_t* out, int y) { return out + Width * (200 - y); }

void fillDark(std::uint8_t* out, int y) {
  std::memset(topRow(out, y), 0, Width);
  std::memset(bottomRow(out, y), 0, Width);
}

// The pair values of one row in standard C++: with the plain loop's conversions and range tests
// (and so its fatal errors) when Checked, else for slopes known to be in range.
template <bool Checked>
void rowPairsPortable(std::uint8_t (&pairs)[Pairs], std::int16_t textureRow, const FloorRow& row,
                      const PairSlopes& slopes) {
  std::uint8_t shades[TextureColumns];
  for (int c = 0; c < TextureColumns; ++c) {
    const double value = NoiseTexture[textureRow][c] * double(row.rowBrightness);
    shades[c] = static_cast<std::uint8_t>(
        Checked ? roundToInt16(value) : static_cast<std::int32_t>(roundHalfEven(value)));
  }
  for (int k = 0; k < Pairs; ++k) {
    const double product = slopes.slope[k] * row.rowDistance;
    const std::int32_t textureColumn =
        (Checked ? roundToInt32(product) : static_cast<std::int32_t>(roundHalfEven(product))) & 127;
    pairs[k] = shades[textureColumn];
  }
}

void expandPortable(std::uint8_t* out, int y, const std::uint8_t (&pairs)[Pairs]) {
  std::uint8_t* top = topRow(out, y);
  std::uint8_t* bottom = bottomRow(out, y);
  // Two loops, each of which compilers turn into vector shuffles.
  for (int k = 0; k < Pairs; ++k) top[2 * k] = top[2 * k + 1] = pairs[k];
  for (int k = 0; k < Pairs; ++k) bottom[Width - 1 - 2 * k] = bottom[Width - 2 - 2 * k] = pairs[k];
}

// The frame with the plain loop's conversions, row by row without the memo: for slopes whose
// texture columns may not convert, the first pair that fails is the plain loop's.
void drawChecked(std::uint8_t* out, std::int16_t phase, const PairSlopes& slopes) {
  for (int y = 1; y <= TopRows; ++y) {
    const TopRow& top = topRows()[y];
    const std::int16_t textureRow = floorTextureRow(top.row.rowDistance, phase);
    // The plain loop converts the texture columns of dark rows too, at distances up to 2,000.
    std::uint8_t pairs[Pairs];
    rowPairsPortable<true>(pairs, textureRow, top.row, slopes);
    if (top.dark) {
      fillDark(out, y);
    } else {
      expandPortable(out, y, pairs);
    }
  }
}

// A frame through the memo: RowPairs(pairs, textureRow, row, slopes) makes a row's values,
// Expand(out, y, pairs) and FillDark(out, y) draw a row.
template <typename RowPairs, typename Expand, typename FillDark>
inline void drawFromMemo(std::uint8_t* out, std::int16_t phase, RowPairs rowPairs, Expand expand,
                         FillDark fillDarkRow) {
  FloorMemo& m = memo;
  const TopRow* rows = topRows();
  for (int y = 1; y <= TopRows; ++y) {
    if (rows[y].dark) {
      fillDarkRow(out, y);
      continue;
    }
    const std::int16_t textureRow = floorTextureRow(rows[y].row.rowDistance, phase);
    std::uint8_t(&pairs)[Pairs] = m.pairs[y][textureRow];
    if (!m.filled[y][textureRow]) {
      rowPairs(pairs, textureRow, rows[y].row, m.slopes);
      m.filled[y][textureRow] = true;
    }
    expand(out, y, pairs);
  }
}

void drawPortable(std::uint8_t* out, std::int16_t phase) {
  drawFromMemo(out, phase, rowPairsPortable<false>, expandPortable, fillDark);
}

#if defined(__x86_64__)

// cvtpd2dq rounds by the current rounding mode, which the run keeps at nearest with ties to even,
// as the plain loop's conversions do. Every value converted here lies within 16 bits (texture
// columns up to 16 x 2,000, palette indices up to 32,767 x 0.9), so the saturating packs keep
// them.

// The row's palette index for each texture column.
void rowShadesSse2(std::uint8_t (&shades)[TextureColumns], std::int16_t textureRow,
                   float brightness) {
  const __m128d bright = _mm_set1_pd(brightness);
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  for (int c = 0; c < TextureColumns; c += 8) {
    __m128i quarter[4];
    for (int m = 0; m < 4; ++m) {
      std::int32_t twoValues;
      std::memcpy(&twoValues, &NoiseTexture[textureRow][c + 2 * m], 4);
      const __m128i texture = _mm_cvtsi32_si128(twoValues);
      const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(texture, texture), 16);
      quarter[m] = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(wide), bright));
    }
    const __m128i values = _mm_packs_epi32(_mm_unpacklo_epi64(quarter[0], quarter[1]),
                                           _mm_unpacklo_epi64(quarter[2], quarter[3]));
    const __m128i bytes = _mm_and_si128(values, lowByte);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(shades + c), _mm_packus_epi16(bytes, bytes));
  }
}

void rowPairsSse2(std::uint8_t (&pairs)[Pairs], std::int16_t textureRow, const FloorRow& row,
                  const PairSlopes& slopes) {
  alignas(16) std::uint8_t shades[TextureColumns];
  rowShadesSse2(shades, textureRow, row.rowBrightness);
  alignas(16) std::int32_t columns[Pairs];
  const __m128i columnMask = _mm_set1_epi32(127);
  const __m128d distance = _mm_set1_pd(row.rowDistance);
  for (int k = 0; k < Pairs; k += 4) {
    const __m128i low = _mm_cvtpd_epi32(_mm_mul_pd(_mm_load_pd(slopes.slope + k), distance));
    const __m128i high = _mm_cvtpd_epi32(_mm_mul_pd(_mm_load_pd(slopes.slope + k + 2), distance));
    _mm_store_si128(reinterpret_cast<__m128i*>(columns + k),
                    _mm_and_si128(_mm_unpacklo_epi64(low, high), columnMask));
  }
  for (int k = 0; k < Pairs; ++k) pairs[k] = shades[columns[k]];
}

// Eight words reversed.
inline __m128i turnWords(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_shuffle_epi32(v, 0x1B), 0xB1), 0xB1);
}

void expandSse2(std::uint8_t* out, int y, const std::uint8_t (&pairs)[Pairs]) {
  std::uint8_t* top = topRow(out, y);
  std::uint8_t* bottom = bottomRow(out, y);
  for (int k = 0; k < Pairs; k += 16) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + k));
    const __m128i first = _mm_unpacklo_epi8(values, values);
    const __m128i second = _mm_unpackhi_epi8(values, values);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 2 * k), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 2 * k + 16), second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom + Width - 16 - 2 * k), turnWords(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom + Width - 32 - 2 * k), turnWords(second));
  }
}

void drawSse2(std::uint8_t* out, std::int16_t phase) {
  drawFromMemo(out, phase, rowPairsSse2, expandSse2, fillDark);
}

// Sixteen 32-bit values within 16 bits to bytes, each first masked by `mask`.
__attribute__((target("avx2"))) inline __m128i packMasked(const __m128i (&quarter)[4],
                                                          __m128i mask) {
  const __m128i low = _mm_and_si128(_mm_packs_epi32(quarter[0], quarter[1]), mask);
  const __m128i high = _mm_and_si128(_mm_packs_epi32(quarter[2], quarter[3]), mask);
  return _mm_packus_epi16(low, high);
}

// The 128 palette indices of a row as eight 16-entry tables, the first as it is and each further
// one XORed with the one before it: looking an index up in all eight, with the index lowered by
// 16 before each (a negative index gives 0), and XORing the results leaves the entry of the
// index's own table.
__attribute__((target("avx2"))) void rowShadeTablesAvx2(__m256i (&tables)[8],
                                                        std::int16_t textureRow, float brightness) {
  const __m256d bright = _mm256_set1_pd(brightness);
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  __m128i previous = _mm_setzero_si128();
  for (int chunk = 0; chunk < 8; ++chunk) {
    __m128i quarter[4];
    for (int m = 0; m < 4; ++m) {
      const __m128i texture = _mm_cvtepi16_epi32(_mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(&NoiseTexture[textureRow][16 * chunk + 4 * m])));
      quarter[m] = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(texture), bright));
    }
    const __m128i shades = packMasked(quarter, lowByte);
    tables[chunk] = _mm256_broadcastsi128_si256(_mm_xor_si128(shades, previous));
    previous = shades;
  }
}

__attribute__((target("avx2"))) void rowPairsAvx2(std::uint8_t (&pairs)[Pairs],
                                                  std::int16_t textureRow, const FloorRow& row,
                                                  const PairSlopes& slopes) {
  __m256i tables[8];
  rowShadeTablesAvx2(tables, textureRow, row.rowBrightness);
  // The pairs' texture columns, 16 to a vector of bytes.
  const __m128i columnMask = _mm_set1_epi16(127);
  const __m256d distance = _mm256_set1_pd(row.rowDistance);
  __m128i columns[Pairs / 16];
  for (int g = 0; g < Pairs / 16; ++g) {
    __m128i quarter[4];
    for (int m = 0; m < 4; ++m) {
      quarter[m] = _mm256_cvtpd_epi32(
          _mm256_mul_pd(_mm256_load_pd(slopes.slope + 16 * g + 4 * m), distance));
    }
    columns[g] = packMasked(quarter, columnMask);
  }
  const __m256i sixteen = _mm256_set1_epi8(16);
  for (int g = 0; g < Pairs / 32; ++g) {
    __m256i index = _mm256_set_m128i(columns[2 * g + 1], columns[2 * g]);
    __m256i value = _mm256_shuffle_epi8(tables[0], index);
    for (int k = 1; k < 8; ++k) {
      index = _mm256_sub_epi8(index, sixteen);
      value = _mm256_xor_si256(value, _mm256_shuffle_epi8(tables[k], index));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 32 * g), value);
  }
}

// Sixteen values in both lanes: doubled in order for the top row, and doubled in reverse order
// for the bottom row.
__attribute__((target("avx2"))) void expandAvx2(std::uint8_t* out, int y,
                                                const std::uint8_t (&pairs)[Pairs]) {
  const __m256i doubling = _mm256_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9,
                                            9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  const __m256i turning = _mm256_setr_epi8(15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8,
                                           8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
  std::uint8_t* top = topRow(out, y);
  std::uint8_t* bottom = bottomRow(out, y);
  for (int k = 0; k < Pairs; k += 16) {
    const __m256i values =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + 2 * k),
                        _mm256_shuffle_epi8(values, doubling));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bottom + Width - 32 - 2 * k),
                        _mm256_shuffle_epi8(values, turning));
  }
}

__attribute__((target("avx2"))) void fillDarkAvx2(std::uint8_t* out, int y) {
  for (int x = 0; x < Width; x += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(topRow(out, y) + x), _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bottomRow(out, y) + x), _mm256_setzero_si256());
  }
}

__attribute__((target("avx2"))) void drawAvx2(std::uint8_t* out, std::int16_t phase) {
  drawFromMemo(out, phase, rowPairsAvx2, expandAvx2, fillDarkAvx2);
}

// A row's 160 values as five vectors of 32, each doubled into 64 bytes of the top row and, in
// reverse, of the bottom row by one byte permute (AVX-512 VBMI).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void expandAvx512(
    std::uint8_t* out, int y, const std::uint8_t (&pairs)[Pairs]) {
  alignas(64) static constexpr std::uint8_t Doubling[64] = {
      0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
      11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,
      22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31};
  alignas(64) static constexpr std::uint8_t Turning[64] = {
      31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 22, 22, 21, 21,
      20, 20, 19, 19, 18, 18, 17, 17, 16, 16, 15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10,
      9,  9,  8,  8,  7,  7,  6,  6,  5,  5,  4,  4,  3,  3,  2,  2,  1,  1,  0,  0};
  const __m512i doubling = _mm512_load_si512(Doubling);
  const __m512i turning = _mm512_load_si512(Turning);
  std::uint8_t* top = topRow(out, y);
  std::uint8_t* bottom = bottomRow(out, y);
  for (int k = 0; k < Pairs; k += 32) {
    const __m512i values =
        _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + k)));
    _mm512_storeu_si512(top + 2 * k, _mm512_permutexvar_epi8(doubling, values));
    _mm512_storeu_si512(bottom + Width - 64 - 2 * k, _mm512_permutexvar_epi8(turning, values));
  }
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void fillDarkAvx512(std::uint8_t* out, int y) {
  for (int x = 0; x < Width; x += 64) {
    _mm512_storeu_si512(topRow(out, y) + x, _mm512_setzero_si512());
    _mm512_storeu_si512(bottomRow(out, y) + x, _mm512_setzero_si512());
  }
}

// The rows' values are made as at avx2.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void drawAvx512(
    std::uint8_t* out, std::int16_t phase) {
  drawFromMemo(out, phase, rowPairsAvx2, expandAvx512, fillDarkAvx512);
}

#endif

}  // namespace

void drawFloorPixelsAt(SimdLevel level, std::uint8_t* out, std::int16_t phase) {
  if (level > bestSimdLevel()) level = bestSimdLevel();
  if (level == SimdLevel::plain) return drawFloorPixels(out, phase);
  level = startFrame(level);
  // The rounding by sums needs doubles evaluated as doubles (not so on the x87).
  if (memo.range == SlopeRange::unchecked || FLT_EVAL_METHOD != 0)
    return drawChecked(out, phase, memo.slopes);
  switch (level) {
    case SimdLevel::plain:
    case SimdLevel::portable: drawPortable(out, phase); return;
#if defined(__x86_64__)
    case SimdLevel::sse2: drawSse2(out, phase); return;
    case SimdLevel::avx2: drawAvx2(out, phase); return;
    case SimdLevel::avx512:
      if (avx512VbmiAvailable()) {
        drawAvx512(out, phase);
      } else {
        drawAvx2(out, phase);
      }
      return;
#else
    default: drawPortable(out, phase); return;
#endif
  }
}

void drawFloorPixelsFast(std::uint8_t* out, std::int16_t phase) {
  drawFloorPixelsAt(simdLevel(), out, phase);
}

}  // namespace peldo
