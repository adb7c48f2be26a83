// The platform's state of one run, in one aggregate, and the hook through which it reports the run.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/sleep.h"

namespace peldo {

// Everything the platform's services keep from one call to the next during a run. The program's
// own variables (videoMemory, the PaletteDac, the TextConsole, the random sequence) are not here:
// they are the scenes' state, each with its own reset. A new run starts from one assignment.
struct RunState {
  bool stdinIsConsole = true;       // noted at start-up; when false, pollKey reads standard input
  bool stdoutIsConsole = true;      // noted at start-up; when false, text goes to standard output
  std::int16_t outputColumn = 1;    // the column over what has been written to standard output
  bool graphicsModeActive = false;  // whether the screen is in the 320 x 200 mode
  ClockState clock;
  SleepState sleep;
  KeyboardState keyboard;
};
extern RunState runState;

// Back to program start: the console flags as the host found them, and how far content time may
// fall behind real time (ClockState::allowedLag).
void resetPlatform(bool stdinIsConsole, bool stdoutIsConsole, ClockTime allowedLag);

// What the platform reports of a run as it happens.
//
// The platform knows when a sleep begins and ends and when a picture is presented, but not which
// scene is running or how the scenes count their passes: that is the app's. So the platform tells
// its own events to this one hook, and the app, which installs it for the run, adds what it knows
// and hands the reports on to its observer (app/run_observer.h), where tools and hosts follow the
// run. The platform calls no further than the hook and never includes the app.
class RunHook {
 public:
  virtual ~RunHook() = default;
  // The `sleep`-th sleepSeconds (counted from 1) begins at content time `now`, before it shows
  // anything or waits; and it has ended.
  virtual void sleepBegins(std::uint64_t sleep, ClockTime now) = 0;
  virtual void sleepEnds(std::uint64_t sleep, ClockTime now) = 0;
  // The host has been given `picture`, and has returned.
  virtual void presented(const Picture& picture) = 0;
};

// The hook of the current run, or none. Set before the run starts, like the host.
void setRunHook(RunHook* hook);
RunHook* runHook();

}  // namespace peldo
