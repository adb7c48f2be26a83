// The run's reports: the platform's events and the app's abort tests, told to the observers with
// the scene and pass they belong to.
#include "app/run_observer.h"

#include <optional>

#include "app/intro.h"
#include "app/text_scenes.h"
#include "platform/display.h"
#include "platform/run_state.h"

namespace peldo {

namespace {

Picture screenNow() { return Picture{videoMemory, PaletteDac.entries, runState.clock.contentNow}; }

// The platform's hook for the run, and the course of the run as the reports need it.
class RunReports final : public RunHook {
 public:
  RunObserver* observers[2] = {nullptr, nullptr};
  SceneLoop loop = SceneLoop::none;
  std::uint64_t abortTests = 0;
  // The pass that drew last (or is drawing), not yet told: its picture is complete at the next
  // sleep or abort test.
  std::optional<ScenePass> awaiting;

  bool anyone() const { return observers[0] != nullptr || observers[1] != nullptr; }

  template <typename Report>
  void tell(Report report) {
    for (RunObserver* observer : observers) {
      if (observer != nullptr) report(*observer);
    }
  }

  void sleepBegins(std::uint64_t sleep, ClockTime now) override {
    // A sleep shows the screen as it stands, so the pass that drew last is seen.
    finishAwaiting(true);
    tell([&](RunObserver& o) { o.onSleepBegins(sleep, now); });
  }

  void sleepEnds(std::uint64_t sleep, ClockTime now) override {
    tell([&](RunObserver& o) { o.onSleepEnds(sleep, now); });
  }

  void presented(const Picture& picture) override {
    tell([&](RunObserver& o) { o.onPresented(picture, loop); });
  }

  void abortTest() {
    ++abortTests;
    if (!anyone()) return;
    const ScenePass pass = passAtAbortTest(loop, frameCounter, rainPass);
    const bool drawnBeforeTest = testPlace(loop) == TestPlace::afterDrawing;
    // The pass that drew last is still on screen, unless this loop has drawn over it before its
    // test: the greetings card, printed on the screen cleared after the floor.
    finishAwaiting(!drawnBeforeTest);
    const Picture screen = screenNow();
    if (drawnBeforeTest) {
      tell([&](RunObserver& o) { o.onPassDrawn(pass, true, screen); });
    } else if (loop != SceneLoop::none) {
      awaiting = pass;
    }
    const AbortTest test{abortTests, pass, frameCounter, screen};
    tell([&](RunObserver& o) { o.onAbortTest(test); });
  }

  void finishAwaiting(bool shown) {
    if (!awaiting) return;
    const ScenePass pass = *awaiting;
    awaiting.reset();
    const Picture screen = screenNow();
    tell([&](RunObserver& o) { o.onPassDrawn(pass, shown, screen); });
  }
};

RunReports reports;

}  // namespace

void setRunObservers(RunObserver* first, RunObserver* second) {
  reports.observers[0] = first;
  reports.observers[1] = second;
  setRunHook(reports.anyone() ? &reports : nullptr);
}

void reportSceneLoop(SceneLoop loop) { reports.loop = loop; }

void reportAbortTest() { reports.abortTest(); }

void reportRunEnded(int exitCode) {
  const Picture screen = screenNow();
  reports.tell([&](RunObserver& o) { o.onRunEnded(exitCode, screen); });
}

void resetRunReports() {
  reports.loop = SceneLoop::none;
  reports.abortTests = 0;
  reports.awaiting.reset();
}

}  // namespace peldo
