// The four scenes drawn on the text console.
#pragma once

#include <cstdint>

namespace peldo {

extern std::int16_t colourPick;
extern std::int16_t rainPass;  // the character rain's pass, 1 to 3
extern std::int16_t rotationPosition;

void runTitleCard();
void runCharacterRain();
void runRotatingLine();
void runGreetings();

void resetTextScenes();

}  // namespace peldo
