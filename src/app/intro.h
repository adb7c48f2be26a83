// The scene timeline: the shared scene state, the abort test and the sequencer.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace peldo {

class Host;

// The shared scene state.
extern std::int16_t frameCounter;
extern float fade;
extern std::int16_t speed;

// The abort test: a key taken from the keyboard ends the program.
void quitIfKeyPressed();

// The program's main routine: the 22 steps of the intro. Never returns; the run ends through
// endProgram or a fatal error, both of which unwind as ProgramExit.
[[noreturn]] void IntroSequencer();

// Runs one whole intro on `host` from program start: resets every piece of run state, makes the
// start-up steps, plays the sequence and gives the exit code. The host is restored on every way
// out.
int runIntro(Host& host, const Pacing& pacing);

// Puts every piece of static run state back to its value at program start.
void resetRunState(bool stdinIsConsole, bool stdoutIsConsole, const Pacing& pacing);

}  // namespace peldo
