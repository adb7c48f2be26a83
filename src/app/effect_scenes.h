// The two effect scenes: the plasma's 801 frames and the floor's 501, each a loop over the shared
// scene state that builds its palette and draws its frame with the effects' functions.
#pragma once

namespace peldo {

void runPlasmaScene();
// Clamps fade to 0 to 1, stores it back, and writes the plasma palette for it.
void setPlasmaPalette();
// Advances both plasma phases by speed and draws one frame into videoMemory.
void drawPlasma();

void runFloorScene();
// Clamps fade to 0 to 1, stores it back, and writes the floor palette for it.
void setFloorPalette();
// Advances floorPhase by speed and draws one frame into videoMemory.
void drawFloor();

}  // namespace peldo
