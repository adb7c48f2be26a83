// The scene timeline: start-up, the 22 steps of the intro, the abort test and the run's end.
#include "app/intro.h"

#include "app/effect_scenes.h"
#include "app/run_observer.h"
#include "app/text_scenes.h"
#include "effects/floor.h"
#include "effects/plasma.h"
#include "effects/tables.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"
#include "platform/program.h"
#include "platform/run_state.h"
#include "platform/sleep.h"

namespace peldo {

std::int16_t frameCounter;
float fade;
std::int16_t speed;

namespace {
Pacing runPacing;
}  // namespace

void quitIfKeyPressed() {
  reportAbortTest();
  if (pollKey() != EmptyKeyString) endProgram();
}

void beginSceneLoop(SceneLoop loop) {
  setPassCost(passCost(loop, runPacing));
  reportSceneLoop(loop);
}

void IntroSequencer() {
  setGraphicsMode();
  beginSceneLoop(SceneLoop::titleCard);
  runTitleCard();
  clearScreen();
  frameCounter = 0;
  beginSceneLoop(SceneLoop::characterRain);
  runCharacterRain();
  sleepSeconds(1);
  clearScreen();
  setForeground(14);
  frameCounter = 0;
  beginSceneLoop(SceneLoop::rotatingLine);
  runRotatingLine();
  sleepSeconds(2);
  beginSceneLoop(SceneLoop::none);
  buildTables(5);
  speed = 1;
  frameCounter = 0;
  beginSceneLoop(SceneLoop::plasma);
  runPlasmaScene();
  frameCounter = 0;
  beginSceneLoop(SceneLoop::floor);
  runFloorScene();
  frameCounter = 0;
  clearScreen();
  writePort(DacIndexPort, 1);
  writePort(DacDataPort, 63);
  writePort(DacDataPort, 63);
  writePort(DacDataPort, 0);
  beginSceneLoop(SceneLoop::greetings);
  runGreetings();
  endProgram();
}

void resetRunState(bool stdinIsConsole, bool stdoutIsConsole, const Pacing& pacing) {
  frameCounter = 0;
  fade = 0.0f;
  speed = 0;
  resetTextScenes();
  resetTables();
  resetPlasma();
  resetFloor();
  resetDisplay();
  resetConsole();
  resetRandom();
  resetPlatform(stdinIsConsole, stdoutIsConsole, allowedLag(pacing));
  runPacing = pacing;
  resetRunReports();
}

int runIntro(Host& h, const Pacing& pacing, RunObserver* observer) {
  // The host and the observers belong to this run alone: however it ends, they are let go.
  struct RunScope {
    ~RunScope() {
      setRunObservers(nullptr);
      setHost(nullptr);
    }
  };
  setHost(&h);
  setRunObservers(observer, dynamic_cast<RunObserver*>(&h));
  const RunScope scope{};
  resetRunState(h.stdinIsConsole(), h.stdoutIsConsole(), pacing);
  setFloatingPointEnvironment();
  int exitCode = 0;
  try {
    IntroSequencer();
  } catch (const ProgramExit& exit) {
    exitCode = exit.exitCode;
    // The program's own ends have restored the host already; an observer that ends the run
    // early has not.
    restoreStartupMode();
  } catch (...) {
    restoreStartupMode();
    throw;
  }
  reportRunEnded(exitCode);
  return exitCode;
}

}  // namespace peldo
