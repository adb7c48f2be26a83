// The run's reports to whoever follows it: the one boundary between a run and the tools and hosts.
#pragma once

#include <cstdint>

#include "app/scene_loops.h"
#include "platform/clock.h"
#include "platform/host.h"

namespace peldo {

// An abort test as the run reaches it, before the keyboard is read.
struct AbortTest {
  std::uint64_t number;       // counted from 1
  ScenePass pass;             // the pass it belongs to
  std::int16_t frameCounter;  // as it stands at the test
  Picture screen;             // videoMemory and the PaletteDac as they stand, at the content time
};

// What a run tells a tool or a host that follows it. Every report comes from within the run, on
// its thread, and what a Picture points to is valid only during the call. An observer may end the
// run early by throwing ProgramExit, which unwinds as the program's own end does.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // Each abort test of the run, in order.
  virtual void onAbortTest(const AbortTest& /*test*/) {}

  // A pass has drawn its picture, `screen`. It is told at the first moment the display could show
  // that picture, the next sleep or abort test; `shown` is false when the screen had changed by
  // then, so that nobody ever sees it (the floor's last frame: the greetings card is printed
  // before its first test). A pass that a key ends before it draws is never told.
  virtual void onPassDrawn(const ScenePass& /*pass*/, bool /*shown*/, const Picture& /*screen*/) {}

  // The `sleep`-th sleep (counted from 1) begins, before it shows anything or waits, and ends.
  virtual void onSleepBegins(std::uint64_t /*sleep*/, ClockTime /*now*/) {}
  virtual void onSleepEnds(std::uint64_t /*sleep*/, ClockTime /*now*/) {}

  // The host has presented `picture`, during `loop` (none between the loops).
  virtual void onPresented(const Picture& /*picture*/, SceneLoop /*loop*/) {}

  // The run has ended with `exitCode` (0, or 255 after a fatal error), leaving `screen`. Not told
  // when the run is cut short by an exception other than the program's end.
  virtual void onRunEnded(int /*exitCode*/, const Picture& /*screen*/) {}
};

// Who hears the reports of the current run, in this order; null for nobody. runIntro sets them (the
// observer it is given, then the host when the host follows the run too) and clears them at the
// end; a test that runs scenes on their own sets them itself.
void setRunObservers(RunObserver* first, RunObserver* second = nullptr);

// The app's side of the reports, called by the sequencer and the abort test.
void reportSceneLoop(SceneLoop loop);
void reportAbortTest();
void reportRunEnded(int exitCode);
// Forgets the course of the run so far (the abort tests counted, the pass awaiting its report).
void resetRunReports();

}  // namespace peldo
