// The plasma and floor scenes: their loops, fades and phases over the shared scene state.
#include "app/effect_scenes.h"

#include <cstdint>

#include "app/intro.h"
#include "effects/floor.h"
#include "effects/floor_fast.h"
#include "effects/plasma.h"
#include "effects/plasma_fast.h"
#include "platform/display.h"
#include "platform/numbers.h"

namespace peldo {

// The caller must zero frameCounter first. The test follows the drawing, so frame 801 is still
// drawn.
void runPlasmaScene() {
  do {
    quitIfKeyPressed();
    ++frameCounter;
    if (frameCounter < 700) fade = static_cast<float>(divideReal(frameCounter, 100.0));
    if (frameCounter >= 700) {
      // Frame 750 gives 0.5 and frame 801 gives -0.01, which setPlasmaPalette raises to 0, so the
      // scene ends fully faded.
      fade = static_cast<float>(divideReal(static_cast<std::int16_t>(800 - frameCounter), 100.0));
    }
    setPlasmaPalette();
    drawPlasma();
  } while (frameCounter <= 800);
}

void setPlasmaPalette() {
  if (compareReal(fade, 0.0) < 0) fade = 0.0f;
  // The rising ramp overshoots, for example to 1.5 at frame 150, and is held at 1 here.
  if (compareReal(fade, 1.0) > 0) fade = 1.0f;
  writePlasmaPalette(fade);
}

void drawPlasma() {
  plasmaPhaseA = static_cast<std::int16_t>(plasmaPhaseA + speed);
  plasmaPhaseB = static_cast<std::int16_t>(plasmaPhaseB + speed);
  drawPlasmaPixelsFast(videoMemory, plasmaPhaseA, plasmaPhaseB);
}

// Frames below 400 move at the speed the caller left, which IntroSequencer set to 1 before the
// plasma.
void runFloorScene() {
  do {
    quitIfKeyPressed();
    ++frameCounter;
    if (frameCounter < 400) fade = static_cast<float>(divideReal(frameCounter, 100.0));
    if (frameCounter >= 400) {
      fade = static_cast<float>(divideReal(static_cast<std::int16_t>(500 - frameCounter), 100.0));
      // Set before drawFloor, so frame 400 already moves by 4. Nothing here puts the old speed
      // back.
      speed = 4;
    }
    setFloorPalette();
    drawFloor();
  } while (frameCounter <= 500);
}

void setFloorPalette() {
  if (compareReal(fade, 0.0) < 0) fade = 0.0f;
  if (compareReal(fade, 1.0) > 0) fade = 1.0f;
  writeFloorPalette(fade);
}

void drawFloor() {
  floorPhase = static_cast<std::int16_t>(floorPhase + speed);
  drawFloorPixelsFast(videoMemory, floorPhase);
}

}  // namespace peldo
