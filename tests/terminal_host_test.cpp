// Tests of the terminal host: its settings and geometry, the pictures it writes, and the real
// peldo in a tmux pane (skipped where tmux is missing).
#include "hosts/terminal_host.h"
#include "hosts/terminal_encoder.h"
#include "hosts/terminal_settings.h"
#include "platform/present_convert.h"

#include <chafa.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/intro.h"
#include "hosts/headless_host.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/font.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/run_state.h"
#include "test_support.h"

extern char** environ;

namespace peldo {
namespace {

// ---------------------------------------------------------------------------------------------
// Settings and geometry

TEST(TerminalSettings, ReadsTheGraphicsSetting) {
  EXPECT_EQ(parseTerminalGraphics("symbols"), TerminalGraphics::symbols);
  EXPECT_EQ(parseTerminalGraphics("sixels"), TerminalGraphics::sixels);
  EXPECT_EQ(parseTerminalGraphics("kitty"), TerminalGraphics::kitty);
  EXPECT_EQ(parseTerminalGraphics("iterm2"), TerminalGraphics::iterm2);
  for (const char* bad : {"", "Symbols", "sixel", "ascii", "kitty "}) {
    EXPECT_EQ(parseTerminalGraphics(bad), std::nullopt) << bad;
  }
  for (auto g : {TerminalGraphics::symbols, TerminalGraphics::sixels, TerminalGraphics::kitty,
                 TerminalGraphics::iterm2}) {
    EXPECT_EQ(parseTerminalGraphics(terminalGraphicsName(g)), g);
  }
}

TEST(TerminalSettings, ReadsTheFpsSetting) {
  EXPECT_EQ(parseTerminalFps("30"), 30.0);
  EXPECT_EQ(parseTerminalFps("12.5"), 12.5);
  EXPECT_EQ(parseTerminalFps("1000"), 1000.0);
  for (const char* bad : {"", "0", "-5", "1001", "30fps", "nan", "inf", " 30"}) {
    EXPECT_EQ(parseTerminalFps(bad), std::nullopt) << bad;
  }
}

struct DetectCase {
  std::vector<std::string> environment;
  TerminalGraphics expected;
};

TEST(TerminalSettings, DetectsTheGraphicsFromTheEnvironment) {
  const DetectCase cases[] = {
      {{"TERM=xterm-kitty"}, TerminalGraphics::kitty},
      {{"TERM=foot"}, TerminalGraphics::sixels},
      {{"TERM=mlterm"}, TerminalGraphics::sixels},
      {{"TERM_PROGRAM=iTerm.app"}, TerminalGraphics::iterm2},
      {{"TERM=xterm-256color", "COLORTERM=truecolor"}, TerminalGraphics::symbols},
      {{"TERM=linux"}, TerminalGraphics::symbols},
      {{}, TerminalGraphics::symbols},
      // tmux and screen pass no pictures through, whatever the terminal around them.
      {{"TERM=xterm-kitty", "TMUX=/tmp/tmux-0/default,1,0"}, TerminalGraphics::symbols},
      {{"TERM=foot", "STY=1.pts-0.host"}, TerminalGraphics::symbols},
  };
  for (const DetectCase& c : cases) {
    std::vector<char*> env;
    std::vector<std::string> copy = c.environment;
    for (std::string& e : copy) env.push_back(e.data());
    env.push_back(nullptr);
    EXPECT_EQ(detectTerminalGraphics(env.data()), c.expected)
        << (c.environment.empty() ? "(empty)" : c.environment[0]);
  }
}

struct AreaCase {
  const char* name;
  TerminalSize size;
  TerminalGraphics graphics;
  PictureArea expected;
};

TEST(TerminalGeometry, GivesTheLargestCentredFourByThreeArea) {
  const AreaCase cases[] = {
      // Cells twice as tall as wide: 40 rows make 106.7 columns of 4:3.
      {"120x40", {120, 40, 0, 0}, TerminalGraphics::symbols, {6, 0, 107, 40}},
      {"80x24", {80, 24, 0, 0}, TerminalGraphics::symbols, {8, 0, 64, 24}},
      // 80 quadrants across make 30 down, from quadrant row 85: half of row 42 to row 57.
      {"tall", {40, 100, 0, 0}, TerminalGraphics::symbols, {0, 42, 40, 16}},
      {"exact_fit", {80, 30, 0, 0}, TerminalGraphics::symbols, {0, 0, 80, 30}},
      {"one_cell", {1, 1, 0, 0}, TerminalGraphics::symbols, {0, 0, 1, 1}},
      {"no_size", {0, 0, 0, 0}, TerminalGraphics::symbols, {0, 0, 1, 1}},
      // The pixel size, where told, gives the cell's shape: square cells, 8 x 16 cells.
      {"square_cells", {120, 40, 1200, 400}, TerminalGraphics::symbols, {33, 0, 54, 40}},
      {"8x16_cells", {120, 40, 960, 640}, TerminalGraphics::symbols, {6, 0, 107, 40}},
      // Images leave the bottom row free.
      {"sixels", {120, 40, 0, 0}, TerminalGraphics::sixels, {8, 0, 104, 39}},
      {"kitty_tall", {40, 100, 0, 0}, TerminalGraphics::kitty, {0, 42, 40, 15}},
  };
  for (const AreaCase& c : cases) {
    const PictureArea a = pictureArea(c.size, c.graphics);
    EXPECT_EQ(a, c.expected) << c.name << ": got " << a.column << "," << a.row << " " << a.columns
                             << "x" << a.rows;
  }
}

TEST(TerminalPicture, SixBitComponentsSpanTheEightBits) {
  EXPECT_EQ(sixToEightBits(0), 0);
  EXPECT_EQ(sixToEightBits(63), 255);
  EXPECT_EQ(sixToEightBits(32), 130);  // 129.5, rounded up
  for (int v = 1; v < 64; ++v) {
    const int step = sixToEightBits(static_cast<std::uint8_t>(v)) -
                     sixToEightBits(static_cast<std::uint8_t>(v - 1));
    EXPECT_TRUE(step == 4 || step == 5) << v;
  }
}

TEST(TerminalPresentation, CapsSeventyPicturesASecondToThirty) {
  PresentationCap cap(30);
  int admitted = 0;
  double last = -1;
  double shortestGap = 1;
  const int refreshes = 701;  // 10 s at 70.086 Hz
  for (int i = 0; i < refreshes; ++i) {
    const double t = i / RefreshHz;
    if (!cap.admit(t)) continue;
    if (last >= 0) shortestGap = std::min(shortestGap, t - last);
    last = t;
    ++admitted;
  }
  EXPECT_NEAR(admitted, 300, 1);
  // Two refreshes apart at the least: never two pictures in one period.
  EXPECT_GT(shortestGap, 1.9 / RefreshHz);
}

TEST(TerminalPresentation, StartsAfreshAfterAGap) {
  PresentationCap cap(10);
  EXPECT_TRUE(cap.admit(0.0));
  EXPECT_FALSE(cap.admit(0.05));
  EXPECT_TRUE(cap.admit(0.1));
  // A long pause: the next picture shows at once and the schedule counts from it, rather than
  // letting several through to catch up.
  EXPECT_TRUE(cap.admit(5.03));
  EXPECT_FALSE(cap.admit(5.1));
  EXPECT_TRUE(cap.admit(5.14));
  EXPECT_NEAR(cap.nextDue(), 5.23, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Reading the picture back from the terminal's cells

struct Rgb {
  double r = 0, g = 0, b = 0;
};

struct Cell {
  char32_t symbol = U' ';
  Rgb foreground{255, 255, 255};
  Rgb background{0, 0, 0};
};

using CellGrid = std::vector<std::vector<Cell>>;

// Plays a stream of terminal output (cursor placement, SGR colours and UTF-8 text, as the host
// writes it and as tmux's capture-pane -e gives it) into a grid of cells.
class CellScreen {
 public:
  CellScreen(int columns, int rows)
      : grid_(static_cast<std::size_t>(rows),
              std::vector<Cell>(static_cast<std::size_t>(columns))) {}

  void play(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b == 0x1b) {
        i = escape(text, i);
      } else if (b == '\n') {
        ++row_;
        column_ = 0;
        ++i;
      } else if (b == '\r') {
        column_ = 0;
        ++i;
      } else {
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : b & (0x7Fu >> (n + 1));
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
          cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += n;
        put(cp);
      }
    }
  }

  const CellGrid& grid() const { return grid_; }

 private:
  std::size_t escape(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size() || text[i + 1] != '[') return i + 2;
    std::size_t j = i + 2;
    std::vector<int> p{0};
    bool isPrivate = false;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                               text[j] == ';' || text[j] == '?')) {
      if (text[j] == ';') {
        p.push_back(0);
      } else if (text[j] == '?') {
        isPrivate = true;
      } else {
        p.back() = p.back() * 10 + (text[j] - '0');
      }
      ++j;
    }
    if (j >= text.size()) return j;
    const char final = text[j];
    if (!isPrivate && final == 'H') {
      row_ = std::max(p[0], 1) - 1;
      column_ = std::max(p.size() > 1 ? p[1] : 1, 1) - 1;
    } else if (!isPrivate && final == 'C') {
      column_ += std::max(p[0], 1);
    } else if (!isPrivate && final == 'm') {
      sgr(p);
    }
    return j + 1;
  }

  void sgr(const std::vector<int>& p) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      switch (p[k]) {
        case 0:
          foreground_ = Rgb{255, 255, 255};
          background_ = Rgb{0, 0, 0};
          reverse_ = false;
          break;
        case 7: reverse_ = true; break;
        case 27: reverse_ = false; break;
        case 39: foreground_ = Rgb{255, 255, 255}; break;
        case 49: background_ = Rgb{0, 0, 0}; break;
        case 38:
        case 48:
          if (k + 4 < p.size() && p[k + 1] == 2) {
            const Rgb c{double(p[k + 2]), double(p[k + 3]), double(p[k + 4])};
            (p[k] == 38 ? foreground_ : background_) = c;
            k += 4;
          }
          break;
        default: break;
      }
    }
  }

  void put(char32_t symbol) {
    if (row_ >= 0 && row_ < static_cast<int>(grid_.size()) && column_ >= 0 &&
        column_ < static_cast<int>(grid_[0].size())) {
      Cell& cell = grid_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)];
      cell.symbol = symbol;
      cell.foreground = reverse_ ? background_ : foreground_;
      cell.background = reverse_ ? foreground_ : background_;
    }
    ++column_;
  }

  CellGrid grid_;
  int row_ = 0;
  int column_ = 0;
  Rgb foreground_{255, 255, 255};
  Rgb background_{0, 0, 0};
  bool reverse_ = false;
};

// Whether the block symbol covers the point (x, y) of an 8 x 8 cell; no value for a symbol that
// is not one of the block elements.
std::optional<bool> blockCovers(char32_t symbol, int x, int y) {
  const auto u = static_cast<unsigned>(symbol);
  const int quadrant = (y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0);  // bits 1 TL, 2 TR, 4 BL, 8 BR
  auto quadrants = [&](int mask) { return (mask >> quadrant & 1) != 0; };
  if (u == 0x20) return false;
  if (u == 0x2588) return true;
  if (u == 0x2580) return y < 4;
  if (u >= 0x2581 && u <= 0x2587) return y >= 8 - static_cast<int>(u - 0x2580);
  if (u >= 0x2589 && u <= 0x258F) return x < 8 - static_cast<int>(u - 0x2588);
  if (u == 0x2590) return x >= 4;
  if (u == 0x2594) return y < 1;
  if (u == 0x2595) return x >= 7;
  switch (u) {
    case 0x2596: return quadrants(4);
    case 0x2597: return quadrants(8);
    case 0x2598: return quadrants(1);
    case 0x2599: return quadrants(13);
    case 0x259A: return quadrants(9);
    case 0x259B: return quadrants(7);
    case 0x259C: return quadrants(11);
    case 0x259D: return quadrants(2);
    case 0x259E: return quadrants(6);
    case 0x259F: return quadrants(14);
    default: return std::nullopt;
  }
}

// A picture as block symbols show it: 2 x 2 quadrants a cell.
struct QuadrantPicture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  std::vector<char32_t> unknownSymbols;
  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The quadrants of every cell of the area, and `outside` the largest difference from black of
// those the picture does not cover.
struct AreaQuadrants {
  QuadrantPicture picture;
  double outside = 0;
};

AreaQuadrants areaQuadrants(const CellGrid& grid, const PictureLayout& layout) {
  const PictureArea& area = layout.area;
  QuadrantPicture all;
  all.width = area.columns * 2;
  all.height = area.rows * 2;
  all.pixels.assign(static_cast<std::size_t>(all.width * all.height), Rgb{});
  for (int r = 0; r < area.rows; ++r) {
    for (int c = 0; c < area.columns; ++c) {
      const Cell& cell =
          grid[static_cast<std::size_t>(area.row + r)][static_cast<std::size_t>(area.column + c)];
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const std::optional<bool> covered = blockCovers(cell.symbol, x, y);
          if (!covered) {
            all.unknownSymbols.push_back(cell.symbol);
            continue;
          }
          const Rgb& v = *covered ? cell.foreground : cell.background;
          Rgb& p =
              all.pixels[static_cast<std::size_t>((2 * r + y / 4) * all.width + 2 * c + x / 4)];
          p.r += v.r / 16;
          p.g += v.g / 16;
          p.b += v.b / 16;
        }
      }
    }
  }
  AreaQuadrants q;
  q.picture.width = layout.width;
  q.picture.height = layout.height;
  q.picture.unknownSymbols = all.unknownSymbols;
  for (int y = 0; y < all.height; ++y) {
    for (int x = 0; x < all.width; ++x) {
      const Rgb& p = all.at(x, y);
      const bool inside = x >= layout.x && x < layout.x + layout.width && y >= layout.y &&
                          y < layout.y + layout.height;
      if (inside) {
        q.picture.pixels.push_back(p);
      } else {
        q.outside = std::max({q.outside, p.r, p.g, p.b});
      }
    }
  }
  return q;
}

// The picture as the terminal shows it, at the resolution of the block symbols: each quadrant
// of the cells it covers, the mean colour over it.
QuadrantPicture quadrants(const CellGrid& grid, const PictureLayout& layout) {
  return areaQuadrants(grid, layout).picture;
}

// A 320 x 200 picture in 8-bit colour.
struct TruePicture {
  std::vector<std::uint8_t> pixels;
  std::uint8_t palette[256][3];
  Rgb colour(int x, int y) const {
    const std::uint8_t* e = palette[pixels[static_cast<std::size_t>(y * ScreenWidth + x)]];
    return Rgb{double(sixToEightBits(e[0])), double(sixToEightBits(e[1])),
               double(sixToEightBits(e[2]))};
  }
  Picture picture() const { return Picture{pixels.data(), palette, 0}; }
};

// The mean colour of the picture over the part that quadrant (qx, qy) of a grid of the given
// size covers, each pixel weighted by how much of it lies inside.
Rgb boxMean(const TruePicture& p, int qx, int qy, int width, int height) {
  const double x0 = qx * double(ScreenWidth) / width, x1 = (qx + 1) * double(ScreenWidth) / width;
  const double y0 = qy * double(ScreenHeight) / height;
  const double y1 = (qy + 1) * double(ScreenHeight) / height;
  Rgb sum;
  double weight = 0;
  for (int y = static_cast<int>(y0); y < y1 && y < ScreenHeight; ++y) {
    for (int x = static_cast<int>(x0); x < x1 && x < ScreenWidth; ++x) {
      const double w = (std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                       (std::min(y1, y + 1.0) - std::max(y0, double(y)));
      const Rgb c = p.colour(x, y);
      sum.r += c.r * w;
      sum.g += c.g * w;
      sum.b += c.b * w;
      weight += w;
    }
  }
  return Rgb{sum.r / weight, sum.g / weight, sum.b / weight};
}

struct TextLine {
  const char* text;
  int row;  // console row and column, from 1
  int column;
  std::uint8_t colour;
};
constexpr TextLine TitleLines[] = {
    {"PeLdO :)", 9, 16, 14},
    {"by Ramno", 11, 16, 15},
    {"Zeb'01 64kt intro", 15, 12, 4},
};

// Reads a line of console text back from the terminal: for each of its characters, the glyph
// of code 32 to 126 that, drawn into the true picture in the line's colour, comes closest to
// what the terminal shows around it. A glyph drawn like the true one reads as the true one.
std::string readLine(const QuadrantPicture& shown, const TruePicture& truth, const TextLine& line) {
  std::string read;
  TruePicture candidate = truth;
  for (int k = 0; line.text[k] != 0; ++k) {
    const int cx = (line.column - 1 + k) * 8;
    const int cy = (line.row - 1) * 8;
    const int qx0 = cx * shown.width / ScreenWidth;
    const int qx1 = std::min((cx + 8) * shown.width / ScreenWidth + 1, shown.width);
    const int qy0 = cy * shown.height / ScreenHeight;
    const int qy1 = std::min((cy + 8) * shown.height / ScreenHeight + 1, shown.height);
    const auto expected = static_cast<unsigned char>(line.text[k]);
    double bestError = 1e300;
    int best = 0;
    for (int glyph = 32; glyph < 127; ++glyph) {
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          candidate.pixels[static_cast<std::size_t>((cy + y) * ScreenWidth + cx + x)] =
              (Font8x8[glyph][y] >> (7 - x) & 1) ? line.colour : 0;
        }
      }
      double error = 0;
      for (int qy = qy0; qy < qy1; ++qy) {
        for (int qx = qx0; qx < qx1; ++qx) {
          const Rgb t = boxMean(candidate, qx, qy, shown.width, shown.height);
          const Rgb& s = shown.at(qx, qy);
          error +=
              (t.r - s.r) * (t.r - s.r) + (t.g - s.g) * (t.g - s.g) + (t.b - s.b) * (t.b - s.b);
        }
      }
      if (error < bestError) {
        bestError = error;
        best = glyph;
      }
    }
    if (std::memcmp(Font8x8[best], Font8x8[expected], 8) == 0) best = expected;
    read += static_cast<char>(best);
    for (int y = 0; y < 8; ++y) {
      std::memcpy(&candidate.pixels[static_cast<std::size_t>((cy + y) * ScreenWidth + cx)],
                  &truth.pixels[static_cast<std::size_t>((cy + y) * ScreenWidth + cx)], 8);
    }
  }
  return read;
}

int differingCharacters(const std::string& a, const std::string& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

// The lines are readable when each reads back right in at least seven of every eight
// characters. At 120 x 40 a VGA character spans 2.7 x 1.6 cells; one glyph in the title card
// ("O", whose middle falls between two cell rows) reads as its nearest neighbour "8".
void expectTitleLinesReadable(const QuadrantPicture& shown, const TruePicture& truth) {
  ASSERT_TRUE(shown.unknownSymbols.empty())
      << "not a block symbol: U+" << std::hex << static_cast<unsigned>(shown.unknownSymbols[0]);
  for (const TextLine& line : TitleLines) {
    const std::string read = readLine(shown, truth, line);
    const int allowed = static_cast<int>(std::strlen(line.text)) / 8;
    EXPECT_LE(differingCharacters(read, line.text), allowed)
        << "reads \"" << read << "\" for \"" << line.text << "\"";
  }
}

// The title card as the intro shows it during its first sleep.
const TruePicture& titleCard() {
  static const TruePicture card = [] {
    TruePicture p{std::vector<std::uint8_t>(VisibleBytes), {}};
    bool found = false;
    HeadlessHost host;
    testing::ObserverFunctions watch;
    watch.presented = [&](const Picture& picture, SceneLoop loop) {
      if (found || loop != SceneLoop::titleCard) return;
      for (int i = 0; i < VisibleBytes && !found; ++i) found = picture.pixels[i] != 0;
      if (!found) return;
      std::memcpy(p.pixels.data(), picture.pixels, VisibleBytes);
      std::memcpy(p.palette, picture.palette, sizeof p.palette);
    };
    host.pressBeforeAbortTest(2, KeyPress{false, 'x', 0});
    runIntro(host, Pacing{}, &watch);
    return p;
  }();
  return card;
}

// ---------------------------------------------------------------------------------------------
// The encoder's output

const TerminalSize Terminal120x40{120, 40, 0, 0};

TEST(TerminalEncoder, PlacesEveryRowOfSymbolsInTheArea) {
  std::vector<std::uint8_t> pixels(VisibleBytes, 5);
  std::uint8_t palette[256][3] = {};
  palette[5][0] = 63;
  PictureEncoder encoder(TerminalGraphics::symbols, Terminal120x40, environ);
  std::string out;
  encoder.encode(Picture{pixels.data(), palette, 0}, out);
  EXPECT_EQ(out.find('\n'), std::string::npos) << "a line feed could scroll the screen";
  for (int row = 1; row <= 40; ++row) {
    EXPECT_NE(out.find("\x1b[" + std::to_string(row) + ";7H"), std::string::npos) << row;
  }
  CellScreen screen(120, 40);
  screen.play(out);
  const QuadrantPicture shown = quadrants(screen.grid(), encoder.layout());
  ASSERT_TRUE(shown.unknownSymbols.empty());
  for (const Rgb& p : shown.pixels) {
    ASSERT_NEAR(p.r, 255, 0.5);
    ASSERT_NEAR(p.g, 0, 0.5);
    ASSERT_NEAR(p.b, 0, 0.5);
  }
  // Nothing is drawn outside the area.
  for (std::size_t row = 0; row < 40; ++row) {
    for (std::size_t column : {0u, 5u, 113u, 119u}) {
      EXPECT_EQ(screen.grid()[row][column].symbol, U' ');
    }
  }
}

struct ColourCase {
  const char* name;
  std::uint8_t entry[3];  // as written to the palette
  std::uint8_t shown[3];  // as the terminal shows it
};

TEST(TerminalEncoder, ShowsEachColourAsThePaletteGivesIt) {
  const ColourCase cases[] = {
      {"red", {63, 0, 0}, {255, 0, 0}},
      {"green", {0, 63, 0}, {0, 255, 0}},
      {"blue", {0, 0, 63}, {0, 0, 255}},
      {"mixed", {10, 20, 30}, {40, 81, 121}},
      // Only the low 6 bits of a component count, as on the palette hardware.
      {"high_bits", {64 + 10, 128 + 20, 192 + 30}, {40, 81, 121}},
  };
  for (const ColourCase& c : cases) {
    std::vector<std::uint8_t> pixels(VisibleBytes, 200);
    std::uint8_t palette[256][3] = {};
    std::memcpy(palette[200], c.entry, 3);
    PictureEncoder encoder(TerminalGraphics::symbols, Terminal120x40, environ);
    std::string out;
    encoder.encode(Picture{pixels.data(), palette, 0}, out);
    CellScreen screen(120, 40);
    screen.play(out);
    const QuadrantPicture shown = quadrants(screen.grid(), encoder.layout());
    ASSERT_TRUE(shown.unknownSymbols.empty()) << c.name;
    for (const Rgb& p : shown.pixels) {
      ASSERT_NEAR(p.r, c.shown[0], 0.5) << c.name;
      ASSERT_NEAR(p.g, c.shown[1], 0.5) << c.name;
      ASSERT_NEAR(p.b, c.shown[2], 0.5) << c.name;
    }
  }
}

TEST(TerminalEncoder, KeepsTheTitleCardReadable) {
  PictureEncoder encoder(TerminalGraphics::symbols, Terminal120x40, environ);
  std::string out;
  encoder.encode(titleCard().picture(), out);
  CellScreen screen(120, 40);
  screen.play(out);
  expectTitleLinesReadable(quadrants(screen.grid(), encoder.layout()), titleCard());
}

TEST(TerminalEncoder, WrapsAPresentationInSynchronisedOutput) {
  PictureEncoder encoder(TerminalGraphics::symbols, {80, 24, 0, 0}, environ);
  std::string plain;
  std::string first;
  encoder.encodePresentation(titleCard().picture(), false, plain);
  encoder.encodePresentation(titleCard().picture(), true, first);
  EXPECT_EQ(plain.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_EQ(plain.substr(plain.size() - 8), "\x1b[?2026l");
  EXPECT_EQ(plain.find("\x1b[2J"), std::string::npos) << "no clear: nothing flickers";
  EXPECT_EQ(first.find("\x1b[2J"), std::string("\x1b[?2026h\x1b[0m").size());
}

struct ImageCase {
  TerminalGraphics graphics;
  const char* introducer;
  const char* terminator;
};

TEST(TerminalEncoder, WritesImagesAtTheAreaCorner) {
  const ImageCase cases[] = {
      {TerminalGraphics::sixels, "\x1bP", "\x1b\\"},
      // Kitty's image is sent first and then put in place at the corner.
      {TerminalGraphics::kitty, "\x1b_Ga=p", "\x1b\\"},
      {TerminalGraphics::iterm2, "\x1b]1337;File=", "\a"},
  };
  for (const ImageCase& c : cases) {
    PictureEncoder encoder(c.graphics, Terminal120x40, environ);
    std::string out;
    encoder.encode(titleCard().picture(), out);
    const std::string corner = "\x1b[1;9H";  // the area of 104 x 39 cells from column 9
    const std::size_t at = out.find(corner);
    ASSERT_NE(at, std::string::npos) << terminalGraphicsName(c.graphics);
    EXPECT_EQ(out.find(c.introducer), at + corner.size()) << terminalGraphicsName(c.graphics);
    EXPECT_NE(out.rfind(c.terminator), std::string::npos) << terminalGraphicsName(c.graphics);
  }
}

// ---------------------------------------------------------------------------------------------
// How close the symbols come to the picture, against chafa's

// Pictures of every kind the intro shows: the title card, the rain, the rotating line, plasma
// and floor frames early, in the middle and late, and the greetings card.
const std::vector<StoredPicture>& sampledPictures() {
  static const std::vector<StoredPicture> pictures = [] {
    std::vector<StoredPicture> p;
    std::map<SceneLoop, int> seen;
    const std::map<SceneLoop, std::vector<int>> wanted = {
        {SceneLoop::titleCard, {20}},        {SceneLoop::characterRain, {3000}},
        {SceneLoop::rotatingLine, {100}},    {SceneLoop::plasma, {120, 400, 700}},
        {SceneLoop::floor, {100, 250, 450}}, {SceneLoop::greetings, {3}},
    };
    HeadlessHost host;
    testing::ObserverFunctions watch;
    watch.presented = [&](const Picture& picture, SceneLoop loop) {
      const auto w = wanted.find(loop);
      if (w == wanted.end()) return;
      const int n = seen[loop]++;
      if (std::find(w->second.begin(), w->second.end(), n) == w->second.end()) return;
      p.emplace_back().store(picture);
    };
    runIntro(host, Pacing{}, &watch);
    return p;
  }();
  return pictures;
}

TruePicture truePicture(const StoredPicture& stored) {
  TruePicture t{std::vector<std::uint8_t>(stored.pixels.begin(), stored.pixels.end()), {}};
  std::memcpy(t.palette, stored.palette, sizeof t.palette);
  return t;
}

// The mean difference, over the quadrants and their three components, between what the
// terminal shows and the picture's mean over the same part.
double meanError(const QuadrantPicture& shown, const TruePicture& truth) {
  double sum = 0;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const Rgb t = boxMean(truth, x, y, shown.width, shown.height);
      const Rgb& v = shown.at(x, y);
      sum += std::abs(t.r - v.r) + std::abs(t.g - v.g) + std::abs(t.b - v.b);
    }
  }
  return sum / (3.0 * shown.width * shown.height);
}

// The symbols as chafa drew them before the host drew its own: the same symbols (space, full,
// halves and quadrants), no dithering, chafa's most careful choice, over the whole area.
std::string chafaSymbols(const Picture& picture, const PictureArea& area) {
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, area.columns, area.rows);
  chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD |
                                            CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID));
  chafa_canvas_config_set_symbol_map(config, symbols);
  chafa_canvas_config_set_work_factor(config, 1.0f);
  ChafaCanvas* canvas = chafa_canvas_new(config);
  std::vector<std::uint32_t> words(VisibleBytes);
  convertPicture(picture, words.data());
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                               reinterpret_cast<const guint8*>(words.data()), ScreenWidth,
                               ScreenHeight, ScreenWidth * 4);
  GString* printed = chafa_canvas_print(canvas, nullptr);
  std::string out;
  std::string_view text(printed->str, printed->len);
  for (int row = 0; !text.empty(); ++row) {
    const std::size_t end = text.find('\n');
    out +=
        "\x1b[" + std::to_string(area.row + row + 1) + ";" + std::to_string(area.column + 1) + "H";
    out.append(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  g_string_free(printed, TRUE);
  chafa_canvas_unref(canvas);
  chafa_symbol_map_unref(symbols);
  chafa_canvas_config_unref(config);
  return out;
}

TEST(TerminalSymbols, ComeAtLeastAsCloseToEveryPictureAsChafa) {
  for (const TerminalSize size :
       {TerminalSize{80, 24, 0, 0}, Terminal120x40, TerminalSize{160, 50, 0, 0},
        TerminalSize{320, 100, 0, 0}, TerminalSize{100, 40, 800, 640}}) {
    double ours = 0;
    double chafa = 0;
    for (const StoredPicture& stored : sampledPictures()) {
      const TruePicture truth = truePicture(stored);
      PictureEncoder encoder(TerminalGraphics::symbols, size, environ);
      std::string out;
      encoder.encode(stored.view(), out);
      CellScreen screen(size.columns, size.rows);
      screen.play(out);
      const AreaQuadrants shown = areaQuadrants(screen.grid(), encoder.layout());
      ASSERT_TRUE(shown.picture.unknownSymbols.empty());
      EXPECT_EQ(shown.outside, 0) << "black around the picture";
      ours += meanError(shown.picture, truth);

      CellScreen chafaScreen(size.columns, size.rows);
      chafaScreen.play(chafaSymbols(stored.view(), encoder.area()));
      const PictureArea& a = encoder.area();
      chafa += meanError(quadrants(chafaScreen.grid(),
                                   PictureLayout{a, 2 * a.columns, 2 * a.rows, 0, 0, 1, 2, false}),
                         truth);
    }
    const auto n = static_cast<double>(sampledPictures().size());
    std::printf("%dx%d: mean error %.3f (chafa %.3f) of 255\n", size.columns, size.rows, ours / n,
                chafa / n);
    EXPECT_LE(ours, chafa) << size.columns << "x" << size.rows;
  }
}

TEST(TerminalSymbols, WriteOnlyTheCellsThatChanged) {
  std::vector<std::uint8_t> pixels(VisibleBytes, 1);
  std::uint8_t palette[256][3] = {};
  palette[1][2] = 40;
  palette[2][0] = 63;
  const Picture picture{pixels.data(), palette, 0};
  PictureEncoder encoder(TerminalGraphics::symbols, Terminal120x40, environ);
  std::string first;
  encoder.encode(picture, first);
  CellScreen screen(120, 40);
  screen.play(first);
  // An 8 x 8 block in the middle changes: a few cells, not the picture.
  for (int y = 96; y < 104; ++y)
    std::memset(&pixels[static_cast<std::size_t>(y * ScreenWidth + 156)], 2, 8);
  std::string second;
  encoder.encode(picture, second);
  EXPECT_LT(second.size(), first.size() / 50);
  screen.play(second);
  std::string whole;
  PictureEncoder fresh(TerminalGraphics::symbols, Terminal120x40, environ);
  fresh.encode(picture, whole);
  CellScreen wholeScreen(120, 40);
  wholeScreen.play(whole);
  const QuadrantPicture drawnInTwo = quadrants(screen.grid(), fresh.layout());
  const QuadrantPicture drawnAtOnce = quadrants(wholeScreen.grid(), fresh.layout());
  for (std::size_t i = 0; i < drawnAtOnce.pixels.size(); ++i) {
    ASSERT_NEAR(drawnInTwo.pixels[i].r, drawnAtOnce.pixels[i].r, 1e-9) << i;
    ASSERT_NEAR(drawnInTwo.pixels[i].b, drawnAtOnce.pixels[i].b, 1e-9) << i;
  }
  // Forgotten (the screen was cleared): drawn whole again.
  encoder.forget();
  std::string third;
  encoder.encode(picture, third);
  EXPECT_EQ(third.size(), whole.size());
}

// ---------------------------------------------------------------------------------------------
// The real peldo in tmux

using namespace std::chrono_literals;

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using testing::readFile;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A run of the terminal host inside this test program, for what peldo itself never does. A test
// starts this program again in its pane, filtered to that test, with ChildVariable naming the
// run; the test's SetUp then comes here and never returns. ReadyFile is created once the
// picture has been shown.
constexpr const char* ChildVariable = "PELDO_TERMINAL_TEST_CHILD";
constexpr const char* ReadyFileVariable = "PELDO_TERMINAL_TEST_READY";

[[noreturn]] void runChild(std::string_view run) {
  std::unique_ptr<Host> host = makeTerminalHost();
  setHost(host.get());
  resetRunState(host->stdinIsConsole(), host->stdoutIsConsole(), Pacing{});
  int exitCode = 0;
  try {
    setGraphicsMode();
    std::memset(videoMemory, 15, VisibleBytes);  // white
    host->present(Picture{videoMemory, PaletteDac.entries, 0});
    host->waitUntil(*host->realTime() + UnitsPerSecond / 5, false);
    std::ofstream(std::getenv(ReadyFileVariable)).put('\n');
    if (run == "fatal") {
      fatalError(DivisionByZero, 0x12345678);
    } else if (run == "deliver") {
      // Once the key typed has come, deliverEvents alone puts it into the buffer.
      pollfd in{STDIN_FILENO, POLLIN, 0};
      poll(&in, 1, 10000);
      host->deliverEvents();
      const KeyboardState& keyboard = runState.keyboard;
      exitCode = keyBufferEmpty() ? 1 : keyboard.entries[keyboard.head].charCode == 'x' ? 0 : 2;
      restoreStartupMode();
    }
  } catch (const ProgramExit& exit) {
    exitCode = exit.exitCode;
  }
  setHost(nullptr);
  host.reset();
  std::fflush(nullptr);
  _exit(exitCode);
}

// The state of a process, as /proc gives it: R running, S sleeping, T stopped, and so on.
char processState(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A tmux server of its own with one pane that runs peldo in a shell, which then records the
// exit code and the terminal's modes.
class TerminalHostInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* child = std::getenv(ChildVariable)) runChild(child);
    if (std::system("tmux -V > /dev/null 2>&1") != 0)
      PELDO_SKIP_WITHOUT_TOOL("tmux is not installed");
    char pattern[] = "/tmp/peldo-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tmux_ = "tmux -u -f /dev/null -S " + shellQuote((dir_ / "socket").string());
  }

  void TearDown() override {
    if (dir_.empty()) return;
    run(tmux_ + " kill-server");
    std::filesystem::remove_all(dir_);
  }

  std::string run(const std::string& command) const {
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
      pclose(pipe);
    }
    return output;
  }

  // Runs the shell command `command` in a pane of 120 x 40, and beside it a pane that never ran
  // peldo, whose modes are the pane's own at the start. The shell lives on after a Ctrl+C, which
  // reaches it too when peldo leaves the terminal's signals on, and no core is dumped.
  void startCommand(const std::string& command) {
    const std::string d = dir_.string();
    const std::string script = "trap true INT; ulimit -c 0; stty -a > " + d + "/stty-before; " +
                               command + "; code=$?; stty -a > " + d +
                               "/stty-after; echo $code > " + d + "/exit; exec sleep 600";
    run(tmux_ + " new-session -d -x 120 -y 40 -s run " + shellQuote(script));
    run(tmux_ + " new-window -d -t run:1 'exec sleep 600'");
  }

  // The command that runs peldo with `environment` (NAME=value words). The pane's environment is
  // the tmux server's, this process's; the leak suppressions are given all the same, as to any
  // peldo a test starts.
  static std::string peldoCommand(const std::string& environment) {
    return "env LC_ALL=C.UTF-8 " + shellQuote(testing::leakSanitizerOptions()) + " " + environment +
           " " + PELDO_PATH;
  }

  void startPeldo(const std::string& environment) { startCommand(peldoCommand(environment)); }

  // Starts this test again in the pane, as the run of the host that runChild names `run`.
  void startChild(const std::string& run) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    startCommand("env LC_ALL=C.UTF-8 " + shellQuote(testing::leakSanitizerOptions()) +
                 " PELDO_TERMINAL=symbols " + std::string(ChildVariable) + "=" + run + " " +
                 ReadyFileVariable + "=" + shellQuote((dir_ / "ready").string()) + " " +
                 shellQuote(std::filesystem::read_symlink("/proc/self/exe").string()) +
                 " --gtest_filter=" + test->test_suite_name() + "." + test->name());
  }

  // The pane's text as it shows it, line by line, or with `history` every line it has had.
  std::vector<std::string> paneLines(bool history = false) const {
    std::istringstream in(run(tmux_ + " capture-pane -p -t run:0" + (history ? " -S -" : "")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The pane's terminal modes, as stty gives them.
  std::string paneModes() const { return run("stty -a < " + format("run:0", "#{pane_tty}")); }

  std::string format(const std::string& target, const std::string& text) const {
    std::string out = run(tmux_ + " display-message -p -t " + target + " " + shellQuote(text));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TerminalSize paneSize() const {
    std::istringstream in(format("run:0", "#{pane_width} #{pane_height}"));
    TerminalSize size{0, 0, 0, 0};
    in >> size.columns >> size.rows;
    return size;
  }

  CellGrid capture() const {
    const TerminalSize size = paneSize();
    CellScreen screen(size.columns, size.rows);
    screen.play(run(tmux_ + " capture-pane -p -e -t run:0"));
    return screen.grid();
  }

  // Whether the pane shows the three lines of the title card in the area of its size.
  bool showsTitleCard() const {
    const TerminalSize size = paneSize();
    if (size.columns == 0) return false;
    const QuadrantPicture shown =
        quadrants(capture(), pictureLayout(size, TerminalGraphics::symbols));
    if (!shown.unknownSymbols.empty()) return false;
    for (const TextLine& line : TitleLines) {
      if (differingCharacters(readLine(shown, titleCard(), line), line.text) >
          static_cast<int>(std::strlen(line.text)) / 8) {
        return false;
      }
    }
    return true;
  }

  // Whether most of the area shows the plasma's colours: red equal to green, blue above both.
  bool showsPlasma() const {
    const CellGrid grid = capture();
    const PictureArea area = pictureArea(Terminal120x40, TerminalGraphics::symbols);
    int plasma = 0;
    for (int r = 0; r < area.rows; ++r) {
      for (int c = 0; c < area.columns; ++c) {
        const Rgb& b =
            grid[static_cast<std::size_t>(area.row + r)][static_cast<std::size_t>(area.column + c)]
                .background;
        plasma += b.r == b.g && b.b > b.r + 8;
      }
    }
    return plasma * 2 > area.rows * area.columns;
  }

  // The process id of peldo: the child of the pane's shell.
  int peldoPid() const {
    const int shell = std::atoi(format("run:0", "#{pane_pid}").c_str());
    DIR* proc = opendir("/proc");
    int found = 0;
    while (dirent* e = readdir(proc)) {
      const std::string stat = readFile(std::filesystem::path("/proc") / e->d_name / "stat");
      const std::size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      std::istringstream rest(stat.substr(close + 1));
      rest >> state >> parent;
      if (parent == shell && stat.substr(open + 1, close - open - 1) == "peldo") {
        found = std::atoi(e->d_name);
      }
    }
    closedir(proc);
    return found;
  }

  // The exit code the shell recorded, once peldo has ended.
  std::optional<int> exitCode(std::chrono::milliseconds timeout) const {
    if (!waitFor([&] { return std::filesystem::exists(dir_ / "exit"); }, timeout)) {
      return std::nullopt;
    }
    return std::atoi(readFile(dir_ / "exit").c_str());
  }

  // After the run: the terminal modes as before it, the cursor shown, the normal screen, and
  // every mode tmux tracks as in the pane that never ran peldo.
  void expectTerminalRestored() const {
    const std::string before = readFile(dir_ / "stty-before");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(readFile(dir_ / "stty-after"), before);
    EXPECT_NE(before.find(" icanon"), std::string::npos) << before;
    const std::string modes =
        "cursor #{cursor_flag} alternate #{alternate_on} wrap #{wrap_flag} insert "
        "#{insert_flag} keypad #{keypad_flag} cursor-keys #{keypad_cursor_flag} origin "
        "#{origin_flag} mouse #{mouse_any_flag}";
    EXPECT_EQ(format("run:0", modes), format("run:1", modes));
    EXPECT_EQ(format("run:0", "#{cursor_flag} #{alternate_on}"), "1 0");
  }

  std::filesystem::path dir_;
  std::string tmux_;
};

TEST_F(TerminalHostInTmux, ShowsTheTitleCardReadableAndEndsAtAKey) {
  startPeldo("PELDO_VIDEO=terminal PELDO_TERMINAL=symbols");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  expectTitleLinesReadable(
      quadrants(capture(), pictureLayout(Terminal120x40, TerminalGraphics::symbols)), titleCard());
  run(tmux_ + " send-keys -t run:0 x");
  EXPECT_EQ(exitCode(3000ms), 0);
  expectTerminalRestored();
}

// Keys that do not come as one printable byte: a lone Esc (after the wait for more bytes), a
// function key's sequence, and Ctrl+C, Ctrl+Z and Ctrl+\, which in raw mode are the keys 3, 26
// and 28, not SIGINT, SIGTSTP and SIGQUIT.
class TerminalHostKeyInTmux : public TerminalHostInTmux,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminalHostKeyInTmux, EndsTheRunWithExitCodeZero) {
  startPeldo("PELDO_VIDEO=terminal");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  run(tmux_ + " send-keys -t run:0 " + GetParam());
  EXPECT_EQ(exitCode(3000ms), 0);
  expectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalHostKeyInTmux,
                         ::testing::Values("Escape", "F1", "C-c", "C-z", "'C-\\'"),
                         [](const ::testing::TestParamInfo<const char*>& key) {
                           std::string name = key.param;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(TerminalHostInTmux, FollowsAResizeOfThePane) {
  startPeldo("PELDO_VIDEO=terminal PELDO_TERMINAL=symbols");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  run(tmux_ + " resize-window -t run:0 -x 100 -y 30");
  ASSERT_EQ(paneSize().columns, 100);
  // 30 rows hold 80 columns of 4:3, centred from column 10; the picture is drawn again there.
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 2000ms));
  const CellGrid grid = capture();
  for (std::size_t row = 0; row < 30; ++row) {
    for (std::size_t column : {0u, 9u, 90u, 99u}) {
      EXPECT_EQ(grid[row][column].symbol, U' ') << row << "," << column;
      EXPECT_EQ(grid[row][column].background.b, 0) << row << "," << column;
    }
  }
  run(tmux_ + " send-keys -t run:0 q");
  EXPECT_EQ(exitCode(3000ms), 0);
}

TEST_F(TerminalHostInTmux, SigtermDuringThePlasmaRestoresTheTerminal) {
  // At four times the pace the plasma starts after the card's 5 s and the 3 s of pauses, plus
  // about 3 s of rain and rotating line, and lasts 2.9 s.
  startPeldo("PELDO_VIDEO=terminal PELDO_SPEED=4");
  ASSERT_TRUE(waitFor([&] { return showsPlasma(); }, 20000ms));
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(exitCode(3000ms), 128 + SIGTERM);
  expectTerminalRestored();
}

class TerminalHostSignalInTmux : public TerminalHostInTmux,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(TerminalHostSignalInTmux, DuringTheTitleCardRestoresTheTerminal) {
  startPeldo("PELDO_VIDEO=terminal");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  EXPECT_EQ(exitCode(3000ms), 128 + GetParam());
  expectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalHostSignalInTmux, ::testing::Values(SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

TEST_F(TerminalHostInTmux, CtrlCEndsTheRunWhenStandardInputIsNoTerminal) {
  // The terminal is then never read for keys, so its Ctrl+C stays SIGINT. The writer of the pipe
  // ignores it (were it to end, the end of input could end the run first, with exit code 0) and
  // goes as soon as peldo has closed the pipe.
  startCommand("(trap '' INT; exec tail -f /dev/null) | " + peldoCommand("PELDO_VIDEO=terminal"));
  ASSERT_TRUE(waitFor([&] { return format("run:0", "#{alternate_on}") == "1"; }, 4000ms));
  run(tmux_ + " send-keys -t run:0 C-c");
  EXPECT_EQ(exitCode(3000ms), 128 + SIGINT);
  expectTerminalRestored();
}

// With standard input a pipe that nobody writes to, the run waits at its first abort test for a
// byte; the terminal is looked after meanwhile as in a pause.
constexpr const char* SilentInput = "(trap '' INT; exec tail -f /dev/null) | ";

TEST_F(TerminalHostInTmux, AHangUpEndsTheWaitForStandardInput) {
  // The shell outlives the hang-up and passes no SIGHUP on, and peldo has a process group of
  // its own, which tmux does not signal: only the terminal tells of the hang-up.
  const std::string d = dir_.string();
  startCommand("set -m; trap true HUP; " + std::string(SilentInput) +
               peldoCommand("PELDO_VIDEO=terminal") + "; echo $? > " + d + "/hung-up; exit");
  ASSERT_TRUE(waitFor([&] { return format("run:0", "#{alternate_on}") == "1"; }, 4000ms));
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  run(tmux_ + " kill-pane -t run:0");
  const bool ended = waitFor([&] { return std::filesystem::exists(dir_ / "hung-up"); }, 5000ms);
  if (!ended) kill(pid, SIGKILL);
  ASSERT_TRUE(ended) << "still waiting after the hang-up";
  EXPECT_EQ(std::atoi(readFile(dir_ / "hung-up").c_str()), 128 + SIGHUP);
}

TEST_F(TerminalHostInTmux, AStopFromOutsideIsTakenWhileWaitingForStandardInput) {
  // Under a job-control shell, as a user's: the job has a process group of its own, which a stop
  // stops (an orphaned one would not be).
  startCommand("set -m; " + std::string(SilentInput) + peldoCommand("PELDO_VIDEO=terminal"));
  ASSERT_TRUE(waitFor([&] { return format("run:0", "#{alternate_on}") == "1"; }, 4000ms));
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }, 2000ms)) << processState(pid);
  EXPECT_EQ(format("run:0", "#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_EQ(paneModes(), readFile(dir_ / "stty-before"));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(
      waitFor([&] { return format("run:0", "#{alternate_on} #{cursor_flag}") == "1 0"; }, 2000ms));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(exitCode(3000ms), 128 + SIGTERM);
  expectTerminalRestored();
}

TEST_F(TerminalHostInTmux, EndsWhenStandardOutputIsClosed) {
  // head takes the first bytes of the text and goes; the next write fails with EPIPE.
  const std::string d = dir_.string();
  startCommand("{ " + peldoCommand("PELDO_VIDEO=terminal") + "; echo $? > " + d +
               "/peldo-exit; } | head -c 5 > " + d + "/head");
  ASSERT_TRUE(exitCode(20000ms));
  EXPECT_EQ(std::atoi(readFile(dir_ / "peldo-exit").c_str()), 128 + SIGPIPE);
  EXPECT_EQ(readFile(dir_ / "head"), "PeLdO");
  expectTerminalRestored();
}

TEST_F(TerminalHostInTmux, AFailingStandardOutputEndsWithItsCause) {
  // The title card's text is the first write, and every write to /dev/full fails.
  const std::string err = (dir_ / "stderr").string();
  startCommand(peldoCommand("PELDO_VIDEO=terminal") + " > /dev/full 2> " + shellQuote(err));
  EXPECT_EQ(exitCode(5000ms), 1);
  EXPECT_EQ(readFile(err), "peldo: cannot write to standard output: No space left on device\n");
  expectTerminalRestored();
}

// Started with standard descriptors closed: they read and take text as /dev/null does, and the
// terminal opened to draw in takes none of their numbers.
struct ClosedDescriptorsCase {
  const char* name;
  const char* closing;  // the shell's redirections that close them
  bool stdinOpen;       // standard input still the pane's terminal: the run goes on until a key
  bool stdoutOpen;      // standard output still the pane's terminal: the text is drawn
  bool stderrOpen;
};
void PrintTo(const ClosedDescriptorsCase& c, std::ostream* out) { *out << c.name; }

class TerminalHostClosedDescriptorsInTmux
    : public TerminalHostInTmux,
      public ::testing::WithParamInterface<ClosedDescriptorsCase> {};

TEST_P(TerminalHostClosedDescriptorsInTmux, ReadAndWriteAsDevNull) {
  const ClosedDescriptorsCase& c = GetParam();
  const std::filesystem::path err = dir_ / "stderr";
  startCommand(peldoCommand("PELDO_VIDEO=terminal PELDO_TERMINAL=symbols") + " 2> " +
               shellQuote(err.string()) + " " + c.closing);
  if (!c.stdinOpen) {
    // A closed standard input is /dev/null's end of input: the first abort test ends the run,
    // long before the title card's 5 s are over, and no key is needed.
    EXPECT_EQ(exitCode(3000ms), 0) << readFile(err);
  } else {
    if (c.stdoutOpen) {
      ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
    } else {
      // The title card's text goes to /dev/null, not into the picture: the picture stays black
      // through the card while the run goes on.
      ASSERT_TRUE(waitFor([&] { return format("run:0", "#{alternate_on}") == "1"; }, 4000ms));
      const PictureLayout layout = pictureLayout(Terminal120x40, TerminalGraphics::symbols);
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < 2000ms) {
        const QuadrantPicture shown = quadrants(capture(), layout);
        ASSERT_TRUE(shown.unknownSymbols.empty()) << "not a block symbol: U+" << std::hex
                                                  << static_cast<unsigned>(shown.unknownSymbols[0]);
        const auto lit = std::count_if(shown.pixels.begin(), shown.pixels.end(),
                                       [](const Rgb& p) { return p.r + p.g + p.b > 0; });
        ASSERT_EQ(lit, 0) << "quadrants lit during the title card";
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_FALSE(std::filesystem::exists(dir_ / "exit")) << "the run ended by itself";
      // Nor does the text reach the pane as text.
      for (const std::string& line : paneLines(true)) {
        EXPECT_EQ(line.find("PeLdO"), std::string::npos) << line;
      }
    }
    run(tmux_ + " send-keys -t run:0 x");
    EXPECT_EQ(exitCode(3000ms), 0) << readFile(err);
  }
  if (c.stderrOpen) {
    EXPECT_EQ(readFile(err), "");
  }
  expectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, TerminalHostClosedDescriptorsInTmux,
    ::testing::Values(ClosedDescriptorsCase{"Input", "<&-", false, true, true},
                      // A closed standard output takes the title card's text, and the terminal
                      // drawn in none of it.
                      ClosedDescriptorsCase{"Output", ">&-", true, false, true},
                      ClosedDescriptorsCase{"Error", "2>&-", true, true, false},
                      ClosedDescriptorsCase{"AllThree", "<&- >&- 2>&-", false, false, false}),
    [](const ::testing::TestParamInfo<ClosedDescriptorsCase>& test) { return test.param.name; });

// Standard output held full by a reader that never reads: what still ends the run.
struct BlockedOutputCase {
  const char* name;
  int signal;        // sent to peldo, or 0
  const char* keys;  // typed in the pane, or nothing
  int exitCode;
};
void PrintTo(const BlockedOutputCase& c, std::ostream* out) { *out << c.name; }

class TerminalHostBlockedOutputInTmux : public TerminalHostInTmux,
                                        public ::testing::WithParamInterface<BlockedOutputCase> {};

TEST_P(TerminalHostBlockedOutputInTmux, EndsTheRunAllTheSame) {
  const std::filesystem::path fifo = dir_ / "out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader: this test, which opens the pipe and never reads it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 4096);
  // Unpaced, the rain's 90,000 characters fill the pipe at once after the title card.
  startCommand(peldoCommand("PELDO_VIDEO=terminal PELDO_SPEED=max") + " > " +
               shellQuote(fifo.string()));
  const auto queued = [&] {
    int bytes = 0;
    return ioctl(reader, FIONREAD, &bytes) == 0 ? bytes : 0;
  };
  ASSERT_TRUE(waitFor([&] { return queued() >= capacity - 4096; }, 15000ms)) << queued();
  if (GetParam().signal != 0) {
    const int pid = peldoPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, GetParam().signal), 0);
  } else {
    run(tmux_ + " send-keys -t run:0 " + GetParam().keys);
  }
  EXPECT_EQ(exitCode(3000ms), GetParam().exitCode);
  expectTerminalRestored();
  close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalHostBlockedOutputInTmux,
    ::testing::Values(BlockedOutputCase{"Sigterm", SIGTERM, nullptr, 128 + SIGTERM},
                      BlockedOutputCase{"Sighup", SIGHUP, nullptr, 128 + SIGHUP},
                      BlockedOutputCase{"Letter", 0, "x", 0},
                      // A lone Esc counts once input has been quiet.
                      BlockedOutputCase{"Escape", 0, "Escape", 0}),
    [](const ::testing::TestParamInfo<BlockedOutputCase>& test) { return test.param.name; });

TEST_F(TerminalHostInTmux, AReadErrorOnTheTerminalIsAHangUp) {
  // In the background with SIGTTIN ignored, a read of the terminal fails with EIO; SIGTTOU
  // ignored lets peldo set the terminal's modes all the same.
  startCommand("set -m; (trap '' TTIN TTOU; exec " + peldoCommand("PELDO_VIDEO=terminal") +
               ") & wait $!");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  run(tmux_ + " send-keys -t run:0 x");
  EXPECT_EQ(exitCode(3000ms), 128 + SIGHUP);
  expectTerminalRestored();
}

TEST_F(TerminalHostInTmux, ASecondSignalRestoresAnotherTerminalOnStandardInputToo) {
  // Standard input is a terminal of the test's own, put in raw mode beside the pane's.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string input = ptsname(master);
  const int slave = open(input.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  startCommand(peldoCommand("PELDO_VIDEO=terminal") + " < " + input);
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  // Both come at once when peldo goes on, on two of its threads in either order: the one
  // handled second finds the end asked for and not yet done, and ends the program from the
  // handler (with its own code, or when the run got to its restore in between, the first's).
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }, 2000ms));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const std::optional<int> code = exitCode(3000ms);
  EXPECT_TRUE(code == 128 + SIGINT || code == 128 + SIGTERM) << code.value_or(-1);
  expectTerminalRestored();
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  close(slave);
  close(master);
}

TEST_F(TerminalHostInTmux, TakesTheTerminalAgainWhenContinuedAfterSigstop) {
  startPeldo("PELDO_VIDEO=terminal");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }, 2000ms));
  // Meanwhile a shell has had the terminal: its own modes, the normal screen, the cursor shown.
  const std::string tty = format("run:0", "#{pane_tty}");
  run("stty sane < " + tty + " && printf '\\033[?1049l\\033[?25h' > " + tty);
  ASSERT_EQ(format("run:0", "#{alternate_on} #{cursor_flag}"), "0 1");
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(
      waitFor([&] { return format("run:0", "#{alternate_on} #{cursor_flag}") == "1 0"; }, 2000ms));
  EXPECT_TRUE(waitFor([&] { return showsTitleCard(); }, 2000ms));
  EXPECT_NE(paneModes().find("-icanon"), std::string::npos) << paneModes();
  run(tmux_ + " send-keys -t run:0 x");
  EXPECT_EQ(exitCode(3000ms), 0);
  expectTerminalRestored();
}

// Under AddressSanitizer, whose handler was in place before the host's and so is given the
// signal again, a SIGSEGV or SIGBUS ends with its report and exit code 1.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizerTakesFaults = true;
#elif defined(__has_feature)
constexpr bool SanitizerTakesFaults = __has_feature(address_sanitizer);
#else
constexpr bool SanitizerTakesFaults = false;
#endif

class TerminalHostCrashInTmux : public TerminalHostInTmux,
                                public ::testing::WithParamInterface<int> {};

TEST_P(TerminalHostCrashInTmux, RestoresTheTerminalAndEndsByTheSignal) {
  startPeldo("PELDO_VIDEO=terminal");
  ASSERT_TRUE(waitFor([&] { return showsTitleCard(); }, 4000ms));
  const int pid = peldoPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  // The shell's code for a program the signal ended.
  const bool sanitizerReport = SanitizerTakesFaults && GetParam() != SIGABRT;
  EXPECT_EQ(exitCode(3000ms), sanitizerReport ? 1 : 128 + GetParam());
  expectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Crashes, TerminalHostCrashInTmux,
                         ::testing::Values(SIGSEGV, SIGABRT, SIGBUS),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

TEST_F(TerminalHostInTmux, FatalErrorShowsItsReportBeforeWaitingForAKey) {
  startChild("fatal");
  const std::string report = "Division by zero in module PELDO    at address 1234:5678";
  const std::string prompt = "Hit any key to return to system";
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir_ / "ready"); }, 4000ms));
  // The prompt waits on the normal screen with the cursor shown, the keys still read raw.
  auto shows = [&](const std::string& text) {
    for (const std::string& line : paneLines()) {
      if (line == text) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return shows(prompt); }, 4000ms));
  EXPECT_TRUE(shows(report));
  EXPECT_EQ(format("run:0", "#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_NE(paneModes().find("-icanon"), std::string::npos) << paneModes();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "exit")) << "the prompt did not wait";
  run(tmux_ + " send-keys -t run:0 x");
  EXPECT_EQ(exitCode(3000ms), FatalExitCode);
  expectTerminalRestored();
  // The report reads once, and the cursor stays on the line below the prompt for the shell.
  const std::vector<std::string> all = paneLines(true);
  EXPECT_EQ(std::count(all.begin(), all.end(), report), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), prompt), 1);
  const std::vector<std::string> lines = paneLines();
  const auto at = std::find(lines.begin(), lines.end(), report);
  ASSERT_NE(at, lines.end());
  ASSERT_LT(at + 2, lines.end());
  EXPECT_EQ(at[1], "");
  EXPECT_EQ(at[2], prompt);
  EXPECT_EQ(format("run:0", "#{cursor_x} #{cursor_y}"),
            "0 " + std::to_string(at - lines.begin() + 3));
}

TEST_F(TerminalHostInTmux, DeliverEventsPutsTheKeysTypedIntoTheBuffer) {
  startChild("deliver");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir_ / "ready"); }, 4000ms));
  run(tmux_ + " send-keys -t run:0 x");
  EXPECT_EQ(exitCode(3000ms), 0) << "1: no key in the buffer, 2: another key";
  expectTerminalRestored();
}

}  // namespace
}  // namespace peldo
