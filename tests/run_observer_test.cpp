// The run's reports: every abort test with its scene and pass, every pass's picture, the sleeps,
// the presentations and the end, as tools and hosts follow them.
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/intro.h"
#include "app/run_observer.h"
#include "app/text_scenes.h"
#include "effects/floor.h"
#include "effects/plasma.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/program.h"
#include "platform/run_state.h"
#include "platform/sleep.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

TEST(RunObserverTest, AbortTestsBelongToTheirScenesPasses) {
  // Per loop (the rain per pass): how many tests, the pass of the first and the last, and
  // frameCounter at the first, which shows where the loop makes its test.
  struct Seen {
    std::uint64_t tests = 0;
    ScenePass first, last;
    int counterAtFirst = -1;
  };
  std::map<std::pair<SceneLoop, int>, Seen> seen;
  std::uint64_t count = 0;
  std::uint64_t firstOutOfOrder = 0;  // the number of the first test out of order
  ScenePass previous;
  ObserverFunctions watch;
  watch.abortTest = [&](const AbortTest& test) {
    Seen& s = seen[{test.pass.loop, test.pass.rainPass}];
    // Tests are numbered from 1; within a loop every test opens the pass after the one before.
    const bool inOrder =
        test.number == ++count && (s.tests == 0 || test.pass.pass == previous.pass + 1);
    if (!inOrder && firstOutOfOrder == 0) firstOutOfOrder = count;
    if (s.tests++ == 0) {
      s.first = test.pass;
      s.counterAtFirst = test.frameCounter;
    }
    s.last = test.pass;
    previous = test.pass;
  };
  HeadlessHost host;
  ASSERT_EQ(runIntro(host, Pacing{true, 1.0}, &watch), 0);
  EXPECT_EQ(firstOutOfOrder, 0u);
  const struct {
    SceneLoop loop;
    int rainPass;
    std::uint64_t tests;
    int lastPass;
    int counterAtFirst;
  } expected[] = {
      {SceneLoop::titleCard, 0, 5, 5, 0},  // tests before it counts
      {SceneLoop::characterRain, 1, 30000, 30000, 0},
      {SceneLoop::characterRain, 2, 30000, 30000, 0},
      {SceneLoop::characterRain, 3, 30000, 30000, 0},
      {SceneLoop::rotatingLine, 0, 271, 271, 1},  // counts, then tests
      {SceneLoop::plasma, 0, 801, 801, 0},
      {SceneLoop::floor, 0, 501, 501, 0},
      {SceneLoop::greetings, 0, 7, 7, 1},  // prints and counts, then tests
  };
  EXPECT_EQ(count, 91585u);
  EXPECT_EQ(seen.size(), std::size(expected));
  for (const auto& e : expected) {
    const Seen& s = seen[{e.loop, e.rainPass}];
    const std::string where = std::string(sceneLoopName(e.loop)) + " " + std::to_string(e.rainPass);
    EXPECT_EQ(s.tests, e.tests) << where;
    EXPECT_EQ(s.first, (ScenePass{e.loop, e.rainPass, 1})) << where;
    EXPECT_EQ(s.last, (ScenePass{e.loop, e.rainPass, e.lastPass})) << where;
    EXPECT_EQ(s.counterAtFirst, e.counterAtFirst) << where;
  }
}

// Which pass has drawn, as the scene's own state shows it right after: a miscounted pass (one
// early, one late, the rain's passes mixed up) gives another value.
std::string passStateMismatch(const ScenePass& pass, const Picture& screen) {
  const int n = pass.pass;
  switch (pass.loop) {
    case SceneLoop::titleCard:
    case SceneLoop::greetings:
      if (frameCounter != n) return "frameCounter " + std::to_string(frameCounter);
      return "";
    case SceneLoop::characterRain: {
      // The cursor stands behind the last character poured, 40 to a row.
      const int poured = 30000 * (pass.rainPass - 1) + n;
      if (TextConsole.cursorColumn != (poured - 1) % 40 + 2) {
        return "cursor column " + std::to_string(TextConsole.cursorColumn);
      }
      return "";
    }
    case SceneLoop::rotatingLine:
      if (rotationPosition != (n - 1) % 40 + 1) {
        return "rotation " + std::to_string(rotationPosition);
      }
      return "";
    case SceneLoop::plasma: {
      std::vector<std::uint8_t> frame(VisibleBytes);
      drawPlasmaPixels(frame.data(), static_cast<std::int16_t>(n), static_cast<std::int16_t>(n));
      if (std::memcmp(frame.data(), screen.pixels, VisibleBytes) != 0) return "another frame";
      return "";
    }
    case SceneLoop::floor: {
      // Four times as fast in the fade-out, from frame 400 on.
      const int phase = n < 400 ? n : 399 + 4 * (n - 399);
      if (floorPhase != phase) return "floorPhase " + std::to_string(floorPhase);
      if (n == 501) return "";  // cleared before anything could show it
      std::vector<std::uint8_t> frame(VisibleBytes);
      drawFloorPixels(frame.data(), static_cast<std::int16_t>(phase));
      if (std::memcmp(frame.data(), screen.pixels, VisibleBytes) != 0) return "another frame";
      return "";
    }
    case SceneLoop::none: break;
  }
  return "no loop";
}

TEST(RunObserverTest, EveryPassIsDrawnOnceAndOnlyTheFloorsLastIsNeverShown) {
  std::vector<ScenePass> drawn;
  std::vector<ScenePass> hidden;
  std::string firstMismatch;
  ObserverFunctions watch;
  watch.passDrawn = [&](const ScenePass& pass, bool shown, const Picture& screen) {
    if (!shown) hidden.push_back(pass);
    drawn.push_back(pass);
    const std::string mismatch = passStateMismatch(pass, screen);
    if (!mismatch.empty() && firstMismatch.empty()) {
      firstMismatch = std::string(sceneLoopName(pass.loop)) + " " + std::to_string(pass.rainPass) +
                      ":" + std::to_string(pass.pass) + ": " + mismatch;
    }
  };
  HeadlessHost host;
  ASSERT_EQ(runIntro(host, Pacing{true, 1.0}, &watch), 0);
  EXPECT_EQ(firstMismatch, "");
  ASSERT_EQ(drawn.size(), 5u + 90000 + 271 + 801 + 501 + 7);
  // In the order of the run, each pass once.
  for (std::size_t i = 1; i < drawn.size(); ++i) {
    const ScenePass& a = drawn[i - 1];
    const ScenePass& b = drawn[i];
    const bool next = a.loop == b.loop
                          ? (a.rainPass == b.rainPass ? b.pass == a.pass + 1
                                                      : b.rainPass == a.rainPass + 1 && b.pass == 1)
                          : b.loop > a.loop && b.pass == 1;
    ASSERT_TRUE(next) << i;
  }
  EXPECT_EQ(drawn.front(), (ScenePass{SceneLoop::titleCard, 0, 1}));
  EXPECT_EQ(drawn.back(), (ScenePass{SceneLoop::greetings, 0, 7}));
  EXPECT_EQ(hidden, std::vector<ScenePass>{(ScenePass{SceneLoop::floor, 0, 501})});
}

TEST(RunObserverTest, AKeyEndsThePassBeforeItDraws) {
  // The plasma's tenth test finds the key: the ninth frame has been drawn, the tenth never is.
  const std::uint64_t plasmaTenth = 5 + 90000 + 271 + 10;
  std::vector<ScenePass> drawn;
  int endedWith = -1;
  ObserverFunctions watch;
  watch.passDrawn = [&](const ScenePass& pass, bool, const Picture&) { drawn.push_back(pass); };
  watch.runEnded = [&](int exitCode, const Picture&) { endedWith = exitCode; };
  HeadlessHost host;
  host.pressBeforeAbortTest(plasmaTenth, KeyPress{false, 'x', 0});
  ASSERT_EQ(runIntro(host, Pacing{}, &watch), 0);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), (ScenePass{SceneLoop::plasma, 0, 9}));
  EXPECT_EQ(endedWith, 0);
}

TEST(RunObserverTest, PresentationsNameTheLoopOfTheTestBeforeThem) {
  std::vector<SceneLoop> order;
  SceneLoop testedIn = SceneLoop::none;
  ObserverFunctions watch;
  watch.abortTest = [&](const AbortTest& test) { testedIn = test.pass.loop; };
  watch.presented = [&](const Picture&, SceneLoop loop) {
    // Every picture comes at an abort test or in a sleep of the loop that tested last.
    ASSERT_EQ(loop, testedIn);
    if (order.empty() || order.back() != loop) order.push_back(loop);
  };
  HeadlessHost host;
  ASSERT_EQ(runIntro(host, Pacing{}, &watch), 0);
  EXPECT_EQ(order, std::vector<SceneLoop>(std::begin(SceneLoops), std::end(SceneLoops)));
}

using RunObserverSleepTest = RunStateTest;

TEST_F(RunObserverSleepTest, EachSleepIsToldBeforeItShowsAnythingAndWhenItEnds) {
  std::string events;
  observer.sleepBegins = [&](std::uint64_t sleep, ClockTime now) {
    events += "begins " + std::to_string(sleep) + " at " + std::to_string(refreshIndex(now)) + ", ";
  };
  observer.sleepEnds = [&](std::uint64_t sleep, ClockTime) {
    events += "ends " + std::to_string(sleep) + ", ";
  };
  observer.presented = [&](const Picture& picture, SceneLoop) {
    events += "picture " + std::to_string(refreshIndex(picture.time)) + ", ";
  };
  // The first sleep shows what was drawn before it at once, in its refresh, and ends on the
  // 18th tick, in a refresh that nothing has shown yet; so the second shows it at once too.
  sleepSeconds(1);
  sleepSeconds(1);
  EXPECT_EQ(events, "begins 1 at 0, picture 0, ends 1, begins 2 at 69, picture 69, ends 2, ");
}

TEST(RunObserverTest, TheRunLetsGoOfItsHostAndObserversHoweverItEnds) {
  struct Failure {};
  for (const bool fails : {false, true}) {
    HeadlessHost host;
    ObserverFunctions watch;
    // An observer ends the run early, as the program's end or as a failure of its own.
    watch.abortTest = [fails](const AbortTest& test) {
      if (test.number < 3) return;
      if (fails) throw Failure{};
      throw ProgramExit{0};
    };
    bool ended = false;
    watch.runEnded = [&ended](int, const Picture&) { ended = true; };
    if (fails) {
      EXPECT_THROW(runIntro(host, Pacing{}, &watch), Failure);
    } else {
      EXPECT_EQ(runIntro(host, Pacing{}, &watch), 0);
    }
    EXPECT_EQ(ended, !fails);
    EXPECT_TRUE(host.restored);
    EXPECT_EQ(runHook(), nullptr);
    EXPECT_THROW(peldo::host(), std::logic_error);
  }
}

}  // namespace
}  // namespace peldo::testing
