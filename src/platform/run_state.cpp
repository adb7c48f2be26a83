// The platform's state of one run and its hook.
#include "platform/run_state.h"

namespace peldo {

RunState runState;

namespace {
RunHook* currentHook = nullptr;
}  // namespace

void resetPlatform(bool stdinIsConsole, bool stdoutIsConsole, ClockTime allowedLag) {
  runState = RunState{};
  runState.stdinIsConsole = stdinIsConsole;
  runState.stdoutIsConsole = stdoutIsConsole;
  runState.clock.allowedLag = allowedLag;
}

void setRunHook(RunHook* hook) { currentHook = hook; }
RunHook* runHook() { return currentHook; }

}  // namespace peldo
