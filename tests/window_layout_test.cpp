// Tests of the window's geometry and settings: sizes, letterbox, enlargement and colour scale.
#include "hosts/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace peldo {

void PrintTo(const Size& s, std::ostream* out) { *out << s.width << "x" << s.height; }
void PrintTo(const Rect& r, std::ostream* out) {
  *out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}

namespace {

TEST(WindowSettings, ReadsTheEnvironmentValues) {
  const struct {
    const char* fullscreen;
    const char* scale;
    const char* aspect;
    bool wantFullscreen;
    int wantScale;
    PictureAspect wantAspect;
    bool wantWarning;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, 0, PictureAspect::vga, false},
      {"", "", "", false, 0, PictureAspect::vga, false},
      {"1", nullptr, nullptr, true, 0, PictureAspect::vga, false},
      {"0", nullptr, nullptr, false, 0, PictureAspect::vga, false},
      {"maybe", nullptr, nullptr, false, 0, PictureAspect::vga, true},
      {nullptr, "3", nullptr, false, 3, PictureAspect::vga, false},
      {nullptr, "16", nullptr, false, 16, PictureAspect::vga, false},
      {nullptr, "0", nullptr, false, 0, PictureAspect::vga, true},
      {nullptr, "17", nullptr, false, 0, PictureAspect::vga, true},
      {nullptr, "2x", nullptr, false, 0, PictureAspect::vga, true},
      {nullptr, "-1", nullptr, false, 0, PictureAspect::vga, true},
      {nullptr, nullptr, "square", false, 0, PictureAspect::square, false},
      {nullptr, nullptr, "4:3", false, 0, PictureAspect::vga, false},
      {nullptr, nullptr, "wide", false, 0, PictureAspect::vga, true},
      {"1", "2", "square", true, 2, PictureAspect::square, false},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const WindowSettings s = parseWindowSettings(c.fullscreen, c.scale, c.aspect, warnings);
    SCOPED_TRACE(std::string(c.fullscreen ? c.fullscreen : "-") + " " + (c.scale ? c.scale : "-") +
                 " " + (c.aspect ? c.aspect : "-"));
    EXPECT_EQ(s.fullscreen, c.wantFullscreen);
    EXPECT_EQ(s.scale, c.wantScale);
    EXPECT_EQ(s.aspect, c.wantAspect);
    EXPECT_EQ(!warnings.empty(), c.wantWarning) << warnings;
  }
}

TEST(WindowSettings, ConsoleIsTheWindowOnlyWhenAskedFor) {
  const struct {
    const char* value;
    bool wantWindow;
    bool wantWarning;
  } cases[] = {
      {nullptr, false, false}, {"", false, false},       {"auto", false, false},
      {"window", true, false}, {"Window", false, true},  {"terminal", false, true},
      {"1", false, true},      {"window ", false, true},
  };
  for (const auto& c : cases) {
    std::string warnings;
    SCOPED_TRACE(c.value ? c.value : "unset");
    EXPECT_EQ(parseConsoleSetting(c.value, warnings), c.wantWindow);
    EXPECT_EQ(!warnings.empty(), c.wantWarning) << warnings;
    if (c.wantWarning) {
      EXPECT_NE(warnings.find("PELDO_CONSOLE"), std::string::npos) << warnings;
    }
  }
}

TEST(WindowGeometry, WindowSizes) {
  const WindowSettings vga;
  const WindowSettings square{.aspect = PictureAspect::square};
  const struct {
    WindowSettings settings;
    Size desktop;
    Size want;
  } cases[] = {
      {vga, {1920, 1080}, {1280, 960}},
      {vga, {1280, 1024}, {1280, 960}},
      {vga, {1366, 768}, {968, 726}},  // the largest 4:3 that leaves room for the title bar
      {vga, {0, 0}, {1280, 960}},      // desktop unknown
      {vga, {200, 100}, {80, 60}},
      {square, {1920, 1080}, {1280, 800}},
      {square, {1024, 600}, {896, 560}},
      {{.scale = 1}, {1920, 1080}, {320, 240}},
      {{.scale = 2}, {1920, 1080}, {640, 480}},
      {{.scale = 5}, {1366, 768}, {1600, 1200}},  // asked for, so not cut to the desktop
      {{.scale = 3, .aspect = PictureAspect::square}, {1920, 1080}, {960, 600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowSize(c.settings, c.desktop), c.want)
        << c.desktop.width << "x" << c.desktop.height << " scale " << c.settings.scale;
  }
}

TEST(WindowGeometry, LetterboxCases) {
  const struct {
    Size output;
    PictureAspect aspect;
    Rect want;
  } cases[] = {
      {{1280, 960}, PictureAspect::vga, {0, 0, 1280, 960}},
      {{1920, 1080}, PictureAspect::vga, {240, 0, 1440, 1080}},
      {{1280, 1024}, PictureAspect::vga, {0, 32, 1280, 960}},
      {{1000, 1000}, PictureAspect::vga, {0, 125, 1000, 750}},
      {{1001, 1000}, PictureAspect::vga, {0, 124, 1001, 751}},
      {{320, 200}, PictureAspect::square, {0, 0, 320, 200}},
      {{1920, 1080}, PictureAspect::square, {96, 0, 1728, 1080}},
      {{0, 0}, PictureAspect::vga, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(letterbox(c.output, c.aspect), c.want) << c.output.width << "x" << c.output.height;
  }
}

TEST(WindowGeometry, LetterboxFitsCentresAndKeepsTheShape) {
  for (const PictureAspect aspect : {PictureAspect::vga, PictureAspect::square}) {
    const Size units = aspectUnits(aspect);
    for (int w = 1; w <= 2000; w += 7) {
      for (int h = 1; h <= 1500; h += 11) {
        const Rect r = letterbox({w, h}, aspect);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ASSERT_GE(r.x, 0);
        ASSERT_GE(r.y, 0);
        ASSERT_LE(r.x + r.width, w);
        ASSERT_LE(r.y + r.height, h);
        // Centred: the two bars differ by at most one pixel.
        ASSERT_LE(std::abs((w - r.x - r.width) - r.x), 1);
        ASSERT_LE(std::abs((h - r.y - r.height) - r.y), 1);
        // One side fills the output; the other is the shape's, to within rounding.
        ASSERT_TRUE(r.width == w || r.height == h);
        const double wantHeight = static_cast<double>(r.width) * units.height / units.width;
        const double wantWidth = static_cast<double>(r.height) * units.width / units.height;
        ASSERT_TRUE(std::abs(r.height - wantHeight) <= 0.5 + 1e-9 ||
                    std::abs(r.width - wantWidth) <= 0.5 + 1e-9);
      }
    }
  }
}

TEST(WindowGeometry, EnlargementIsTheSmallestThatCoversTheTarget) {
  const Size noLimit{16384, 16384};
  EXPECT_EQ(intermediateScale({1280, 960}, noLimit), (Size{4, 5}));
  EXPECT_EQ(intermediateScale({640, 480}, noLimit), (Size{2, 3}));
  EXPECT_EQ(intermediateScale({320, 200}, noLimit), (Size{1, 1}));
  EXPECT_EQ(intermediateScale({100, 60}, noLimit), (Size{1, 1}));
  EXPECT_EQ(intermediateScale({1280, 960}, {1000, 1000}), (Size{3, 5}));
  for (int target = 1; target <= 4000; ++target) {
    const Size s = intermediateScale({target, target}, noLimit);
    // Covering the target, the reduction never halves a pixel row away; one less would not
    // cover it.
    ASSERT_GE(s.width * 320, target);
    ASSERT_GE(s.height * 200, target);
    if (s.width > 1) {
      ASSERT_LT((s.width - 1) * 320, target);
    }
    if (s.height > 1) {
      ASSERT_LT((s.height - 1) * 200, target);
    }
  }
}

}  // namespace
}  // namespace peldo
