// Tests of the window's geometry and settings: sizes, letterbox, enlargement and colour scale.
#include "hosts/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "test_support.h"

namespace peldo {

void PrintTo(const Size& s, std::ostream* out) { *out << s.width << "x" << s.height; }
void PrintTo(const Point& p, std::ostream* out) { *out << p.x << "," << p.y; }
void PrintTo(const Rect& r, std::ostream* out) {
  *out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}

namespace {

// The window's settings as the environment gives them: each of the five alone in a case, the
// others unset.
struct SettingCase {
  const char* name;
  const char* value;
  WindowSettings want;   // when accepted
  const char* accepted;  // when refused: what the message says is accepted
};

TEST(WindowSettings, ReadEveryValueByTheSettingsRule) {
  const char* Names[] = {"PELDO_FULLSCREEN", "PELDO_SCALE", "PELDO_ASPECT", "PELDO_CONSOLE",
                         "PELDO_PRESENTER"};
  const char* Scale = "a whole number from 1 to 16";
  const SettingCase cases[] = {
      {"PELDO_FULLSCREEN", nullptr, {}, nullptr},
      {"PELDO_FULLSCREEN", "", {}, nullptr},
      {"PELDO_FULLSCREEN", "1", {.fullscreen = true}, nullptr},
      {"PELDO_FULLSCREEN", "0", {}, nullptr},
      {"PELDO_FULLSCREEN", "yes", {}, "1 or 0"},
      {"PELDO_FULLSCREEN", "2", {}, "1 or 0"},
      {"PELDO_SCALE", "3", {.scale = 3}, nullptr},
      {"PELDO_SCALE", "1", {.scale = 1}, nullptr},
      {"PELDO_SCALE", "16", {.scale = 16}, nullptr},
      {"PELDO_SCALE", "0", {}, Scale},
      {"PELDO_SCALE", "17", {}, Scale},
      {"PELDO_SCALE", "2x", {}, Scale},
      {"PELDO_SCALE", "-1", {}, Scale},
      {"PELDO_SCALE", "+2", {}, Scale},
      {"PELDO_SCALE", " 2", {}, Scale},
      {"PELDO_SCALE", "4294967298", {}, Scale},
      {"PELDO_ASPECT", "square", {.aspect = PictureAspect::square}, nullptr},
      {"PELDO_ASPECT", "4:3", {}, nullptr},
      {"PELDO_ASPECT", "wide", {}, "4:3 or square"},
      {"PELDO_ASPECT", "Square", {}, "4:3 or square"},
      {"PELDO_CONSOLE", "auto", {}, nullptr},
      {"PELDO_CONSOLE", "window", {.consoleIsWindow = true}, nullptr},
      {"PELDO_CONSOLE", "Window", {}, "auto or window"},
      {"PELDO_CONSOLE", "window ", {}, "auto or window"},
      {"PELDO_CONSOLE", "terminal", {}, "auto or window"},
      {"PELDO_PRESENTER", "auto", {}, nullptr},
      {"PELDO_PRESENTER", "renderer", {.presenter = PresenterChoice::renderer}, nullptr},
      {"PELDO_PRESENTER", "xrender", {.presenter = PresenterChoice::xrender}, nullptr},
      {"PELDO_PRESENTER", "surface", {.presenter = PresenterChoice::surface}, nullptr},
      {"PELDO_PRESENTER", "opengl", {}, "auto, renderer, xrender or surface"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
    std::vector<std::unique_ptr<testing::ScopedVariable>> variables;
    for (const char* name : Names) {
      variables.push_back(std::make_unique<testing::ScopedVariable>(
          name, std::string_view(name) == c.name ? c.value : nullptr));
    }
    try {
      const WindowSettings s = readWindowSettings();
      EXPECT_EQ(c.accepted, nullptr) << "taken";
      EXPECT_EQ(s.fullscreen, c.want.fullscreen);
      EXPECT_EQ(s.scale, c.want.scale);
      EXPECT_EQ(s.aspect, c.want.aspect);
      EXPECT_EQ(s.consoleIsWindow, c.want.consoleIsWindow);
      EXPECT_EQ(s.presenter, c.want.presenter);
    } catch (const BadSetting& bad) {
      ASSERT_NE(c.accepted, nullptr) << bad.what();
      EXPECT_EQ(std::string(bad.what()),
                std::string(c.name) + " must be " + c.accepted + ", not '" + c.value + "'");
    }
  }
}

TEST(WindowGeometry, DefaultWindowIsTheLargestWholeMultipleThatFitsWithItsFrame) {
  const WindowSettings vga;
  const WindowSettings square{.aspect = PictureAspect::square};
  const Decorations none{};
  const Decorations openbox{.left = 1, .right = 1, .top = 20, .bottom = 5};
  const Decorations titleBar{.top = 37};
  const struct {
    WindowSettings settings;
    Size usable;
    Decorations frame;
    Size want;
  } cases[] = {
      {vga, {1920, 1080}, openbox, {1280, 960}},
      {vga, {1920, 1080}, none, {1280, 960}},
      {vga, {1920, 1053}, titleBar, {1280, 960}},  // a panel of 27 and a title bar of 37
      {vga, {1280, 1024}, openbox, {960, 720}},    // 4 x 320 leaves no room for the borders
      {vga, {1280, 1024}, none, {1280, 960}},
      {vga, {1024, 768}, openbox, {960, 720}},
      {vga, {1024, 768}, none, {960, 720}},
      {vga, {1024, 768}, AssumedDecorations, {960, 720}},
      {vga, {1366, 768}, openbox, {960, 720}},
      {vga, {1280, 720}, openbox, {640, 480}},  // 3 x 240 = 720 leaves no room for the frame
      {vga, {1280, 720}, none, {960, 720}},
      {vga, {640, 480}, openbox, {320, 240}},
      {vga, {640, 480}, none, {640, 480}},  // no window manager: the window may fill the screen
      {vga, {2560, 1400}, openbox, {1600, 1200}},
      {vga, {3840, 2160}, none, {2880, 2160}},
      {vga, {7680, 4320}, none, {5120, 3840}},  // at most 16 x
      {square, {1920, 1080}, openbox, {1600, 1000}},
      {square, {1024, 768}, none, {960, 600}},
      {square, {1024, 600}, openbox, {640, 400}},
      // Smaller than 320 x 240 with its frame: the largest of the shape that fits, by a
      // fraction, at least 80 pixels wide.
      {vga, {300, 200}, none, {264, 198}},
      {vga, {320, 240}, openbox, {284, 213}},
      {vga, {50, 30}, none, {80, 60}},
      {square, {50, 30}, none, {80, 50}},
      {vga, {0, 0}, openbox, {1280, 960}},  // desktop unknown
      // PELDO_SCALE is taken as asked for, whatever the desktop.
      {{.scale = 1}, {1920, 1080}, openbox, {320, 240}},
      {{.scale = 2}, {1920, 1080}, openbox, {640, 480}},
      {{.scale = 5}, {1366, 768}, openbox, {1600, 1200}},
      {{.scale = 3, .aspect = PictureAspect::square}, {1920, 1080}, openbox, {960, 600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowSize(c.settings, c.usable, c.frame), c.want)
        << c.usable.width << "x" << c.usable.height << " frame " << c.frame.top << " scale "
        << c.settings.scale;
  }
}

TEST(WindowGeometry, FramedWindowIsCentredInTheUsableArea) {
  const Decorations openbox{.left = 1, .right = 1, .top = 20, .bottom = 5};
  const struct {
    Size window;
    Rect usable;
    Decorations frame;
    Point want;
  } cases[] = {
      // The whole frame, 962 x 745, inside the 1024 x 768 screen.
      {{960, 720}, {0, 0, 1024, 768}, openbox, {31, 11}},
      {{960, 720}, {0, 0, 1024, 768}, {}, {32, 24}},
      // Below a panel of 30 at the top.
      {{1280, 960}, {0, 30, 1920, 1050}, {.top = 37}, {320, 56}},
      // On a second screen to the right.
      {{1280, 960}, {1920, 0, 1280, 1024}, {}, {1920, 32}},
      // Larger than the usable area: its top left corner stays inside.
      {{1600, 1200}, {0, 30, 1366, 738}, openbox, {0, 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framePosition(c.window, c.usable, c.frame), c.want)
        << c.window.width << "x" << c.window.height;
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
