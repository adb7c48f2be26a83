// The scene timeline: the shared scene state, the abort test and the sequencer.
#pragma once

#include <cstdint>

#include "app/pacing.h"
#include "app/scene_loops.h"

namespace peldo {

class Host;
class RunObserver;

// The shared scene state.
extern std::int16_t frameCounter;
extern float fade;
extern std::int16_t speed;

// The abort test: a key taken from the keyboard ends the program.
void quitIfKeyPressed();

// Names the scene loop about to run: its passes take their cost from the run's pacing, and the
// run's reports count them as that loop's.
void beginSceneLoop(SceneLoop loop);

// The program's main routine: the 22 steps of the intro. Never returns; the run ends through
// endProgram or a fatal error, both of which unwind as ProgramExit.
[[noreturn]] void IntroSequencer();

// Runs one whole intro on `host` from program start: resets every piece of run state, makes the
// start-up steps, plays the sequence and gives the exit code. The host is restored on every way
// out. The run's reports go to `observer`, and after it to the host itself when the host is a
// RunObserver too (the headless host plays its input script from them).
int runIntro(Host& host, const Pacing& pacing, RunObserver* observer = nullptr);

// Puts every piece of static run state back to its value at program start.
void resetRunState(bool stdinIsConsole, bool stdoutIsConsole, const Pacing& pacing);

}  // namespace peldo
