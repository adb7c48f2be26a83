// The noise texture, its smoothing, the column slopes and the wave tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/tables.h"
#include "platform/display.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

using Texture = std::vector<std::int16_t>;  // 129 x 129, row-major like NoiseTexture

Texture copyTexture() {
  return Texture(&NoiseTexture[0][0], &NoiseTexture[0][0] + NoiseSize * NoiseSize);
}

void loadTexture(const Texture& t) {
  std::copy(t.begin(), t.end(), &NoiseTexture[0][0]);
  noiseTextureChanged();
}

// One smoothing pass straight from the rule: a cell sees the new value of every neighbour that
// comes before it in the row-by-row visiting order and the old value of every later one. The
// neighbours wrap at 128; the cell's own row and column do not.
Texture smoothReference(const Texture& old) {
  Texture fresh(old.size());
  auto visitIndex = [](std::size_t r, std::size_t c) { return 129 * r + c; };
  for (std::size_t r = 0; r <= 128; ++r) {
    for (std::size_t c = 0; c <= 128; ++c) {
      const std::size_t rows[3] = {r, (r + 127) % 128, (r + 1) % 128};
      const std::size_t cols[3] = {c, (c + 127) % 128, (c + 1) % 128};
      int sum = 0;
      for (std::size_t nr : rows) {
        for (std::size_t nc : cols) {
          const std::size_t n = visitIndex(nr, nc);
          sum += n < visitIndex(r, c) ? fresh[n] : old[n];
        }
      }
      // sum / 9 never ends in a half, so nearest is the quotient of sum + 4.
      fresh[visitIndex(r, c)] = static_cast<std::int16_t>((sum + 4) / 9);
    }
  }
  return fresh;
}

class TablesTest : public RunStateTest {
 protected:
  // The texture right after the fill of a complete run, before any smoothing.
  static Texture fullRunFill() {
    drawRandom(180000);
    buildTables(-1);  // a count of n smooths n + 1 times
    return copyTexture();
  }
};

TEST_F(TablesTest, FillTakesTheDrawsInRowMajorOrder) {
  drawRandom(180000);
  std::vector<float> draws(NoiseSize * NoiseSize);
  for (float& d : draws) d = nextRandom();
  resetRandom();
  const Texture fill = fullRunFill();
  for (std::size_t i = 0; i < NoiseSize * NoiseSize; ++i) {
    ASSERT_EQ(fill[i], std::nearbyint(double(draws[i]) * 255)) << "cell " << i;
  }
  // Exactly 16,641 draws: the last one of the fill is draw 196,641 of the run.
  EXPECT_EQ(randomResult, 0.27275675535202026f);
}

TEST_F(TablesTest, NoiseTextureOfACompleteRun) {
  const struct {
    std::size_t r, c;
    int afterFill, afterFirstPass, afterSixthPass;  // -1: no reference value
  } cells[] = {{0, 0, 25, 137, 135},    {0, 1, 162, 119, 134},  {0, 2, 113, 104, 132},
               {0, 3, 44, 102, 130},    {1, 0, 216, -1, 138},   {64, 64, -1, -1, 134},
               {127, 127, -1, -1, 132}, {128, 128, 70, -1, 134}};
  const Texture fill = fullRunFill();
  smoothNoiseTexture();
  const Texture firstPass = copyTexture();
  for (int pass = 2; pass <= 6; ++pass) smoothNoiseTexture();
  const Texture sixthPass = copyTexture();
  for (const auto& e : cells) {
    const std::size_t i = 129 * e.r + e.c;
    SCOPED_TRACE(::testing::Message() << "T(" << e.r << ", " << e.c << ")");
    if (e.afterFill >= 0) {
      EXPECT_EQ(fill[i], e.afterFill);
    }
    if (e.afterFirstPass >= 0) {
      EXPECT_EQ(firstPass[i], e.afterFirstPass);
    }
    EXPECT_EQ(sixthPass[i], e.afterSixthPass);
  }
  const auto [low, high] = std::minmax_element(sixthPass.begin(), sixthPass.end());
  EXPECT_EQ(*low, 101);
  EXPECT_EQ(*high, 160);

  // The timeline's buildTables(5) gives the same six-times smoothed texture.
  resetRunState(true, true, Pacing{});
  buildFullRunTables();
  EXPECT_EQ(copyTexture(), sixthPass);
}

TEST_F(TablesTest, PassCountNSmoothsNPlusOneTimes) {
  const Texture fill = fullRunFill();
  for (std::int16_t count : std::initializer_list<std::int16_t>{0, 1, 2, 5}) {
    loadTexture(fill);
    for (int pass = 0; pass <= count; ++pass) smoothNoiseTexture();
    const Texture expected = copyTexture();
    resetRunState(true, true, Pacing{});
    drawRandom(180000);
    buildTables(count);
    EXPECT_EQ(copyTexture(), expected) << "count " << count;
  }
}

TEST_F(TablesTest, SmoothingFollowsTheInPlaceRule) {
  Texture texture = fullRunFill();
  for (int pass = 1; pass <= 6; ++pass) {
    loadTexture(texture);
    smoothNoiseTexture();
    texture = smoothReference(texture);
    ASSERT_EQ(copyTexture(), texture) << "pass " << pass;
  }
  // Bright cells at the wrapping corners, at the far corner and next to column 0: a sparse
  // texture shows at once a neighbour taken from the wrong row or pass.
  Texture spots(NoiseSize * NoiseSize, 0);
  for (std::size_t i :
       {0u, 129u * 0 + 127, 129u * 127 + 0, 129u * 127 + 127, 129u * 128 + 128, 129u * 64 + 5}) {
    spots[i] = 255;
  }
  loadTexture(spots);
  smoothNoiseTexture();
  EXPECT_EQ(copyTexture(), smoothReference(spots));
}

TEST_F(TablesTest, UniformTextureStaysUniform) {
  for (std::int16_t value : std::initializer_list<std::int16_t>{0, 1, 128, 255}) {
    loadTexture(Texture(NoiseSize * NoiseSize, value));
    for (int pass = 0; pass < 3; ++pass) smoothNoiseTexture();
    const Texture after = copyTexture();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [&](int v) { return v == value; }))
        << "value " << value;
  }
}

TEST_F(TablesTest, RowAndColumn128NeverReachTheBlock) {
  const Texture fill = fullRunFill();
  Texture changed = fill;
  for (std::size_t k = 0; k <= 128; ++k) {
    changed[129 * 128 + k] = static_cast<std::int16_t>(255 - changed[129 * 128 + k]);
    if (k < 128) changed[129 * k + 128] = static_cast<std::int16_t>(255 - changed[129 * k + 128]);
  }
  loadTexture(fill);
  smoothNoiseTexture();
  const Texture plain = copyTexture();
  loadTexture(changed);
  smoothNoiseTexture();
  const Texture other = copyTexture();
  for (std::size_t r = 0; r < 128; ++r) {
    for (std::size_t c = 0; c < 128; ++c)
      ASSERT_EQ(other[129 * r + c], plain[129 * r + c]) << r << "," << c;
  }
  // The change does reach row and column 128 themselves.
  EXPECT_NE(other[129 * 128 + 128], plain[129 * 128 + 128]);
  EXPECT_NE(other[129 * 5 + 128], plain[129 * 5 + 128]);
}

TEST_F(TablesTest, BuildTouchesNeitherScreenNorPalette) {
  setGraphicsMode();
  videoMemory[1234] = 77;
  buildFullRunTables();
  EXPECT_EQ(videoMemory[1234], 77);
  EXPECT_EQ(std::memcmp(PaletteDac.entries, DefaultPalette, sizeof PaletteDac.entries), 0);
}

TEST_F(TablesTest, ColumnSlopes) {
  buildFullRunTables();
  const struct {
    int i;
    double slope;
  } cases[] = {{0, -1.0},  {1, -0.99374997615814208984375},          {5, -0.96875}, {80, -0.5},
               {160, 0.0}, {161, 0.0062500000931322574615478515625}, {320, 1.0}};
  for (const auto& e : cases) EXPECT_EQ(double(columnSlope[e.i]), e.slope) << "entry " << e.i;
}

TEST_F(TablesTest, WaveTables) {
  buildFullRunTables();
  const struct {
    const char* name;
    const std::int16_t* table;
    std::vector<int> first;  // entries from index 0 on
    std::vector<std::pair<int, int>> more;
  } waves[] = {
      {"warpWave",
       warpWave,
       {0, 2, 5, 7, 9, 11, 13, 16, 18, 20, 22, 25},
       {{64, 92}, {192, -92}, {122, 14}, {216, -77}, {250, -14}, {256, 0}}},
      {"rowWave",
       rowWave,
       {0, 6, 13, 19, 25, 31, 37, 43},
       {{16, 91}, {80, -90}, {144, 90}, {208, -90}, {230, -123}, {256, 0}}},
      {"shadeWave",
       shadeWave,
       {0, 6, 12, 19, 24, 30, 36, 41, 45, 49, 53, 56, 59, 61, 63, 64, 64},
       {{28, 24}, {60, -25}, {92, 25}, {94, 13}, {247, -50}, {256, 0}}},
  };
  for (const auto& w : waves) {
    for (std::size_t i = 0; i < w.first.size(); ++i) {
      EXPECT_EQ(w.table[i], w.first[i]) << w.name << "[" << i << "]";
    }
    for (const auto& [i, v] : w.more) EXPECT_EQ(w.table[i], v) << w.name << "[" << i << "]";
  }
}

TEST_F(TablesTest, WavesAreRoundedSinesOf6Point283) {
  buildFullRunTables();
  const struct {
    const std::int16_t* table;
    double period, amplitude;
  } waves[] = {{warpWave, 256, 92}, {rowWave, 128, 128}, {shadeWave, 64, 64}};
  const double k = 6.283f;
  ASSERT_EQ(k, 6.2829999923706055);
  for (const auto& w : waves) {
    for (int i = 0; i <= 256; ++i) {
      const double exact = std::sin(i * k / w.period) * w.amplitude;
      // Far from every half, so the sine's last bits cannot matter.
      EXPECT_GT(std::fabs(exact - std::floor(exact) - 0.5), 0.0007);
      EXPECT_EQ(w.table[i], std::nearbyint(exact)) << i;
    }
  }
}

}  // namespace
}  // namespace peldo::testing
