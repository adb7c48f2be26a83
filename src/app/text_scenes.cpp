// The title card, the character rain, the rotating line and the greetings card.
#include "app/text_scenes.h"

#include <string_view>

#include "app/intro.h"
#include "platform/console.h"
#include "platform/numbers.h"
#include "platform/sleep.h"

namespace peldo {

std::int16_t colourPick;
std::int16_t rainPass;
std::int16_t rotationPosition;

namespace {

constexpr std::int16_t RainColours[3][4] = {{0, 2, 10, 0}, {0, 6, 14, 0}, {0, 4, 12, 0}};

// The empty counting loops of the rain and the rotating line set their pace; every value is
// stored, so an optimiser cannot leave them out.
volatile std::int16_t rainDelay;
volatile std::int16_t lineDelay;

// The rotating line's text: a string of code page 437 of up to 255 bytes.
struct LineText {
  char bytes[255];
  std::int16_t length;
};
LineText rotatingText;

void assignText(LineText& text, std::string_view value) {
  text.length = 0;
  for (const char c : value.substr(0, sizeof text.bytes)) text.bytes[text.length++] = c;
}

// The substring from a 1-based start, count characters long, cut at the end of the text.
std::string_view substring(const LineText& text, std::int16_t start, std::int16_t count) {
  if (count <= 0 || start > text.length) return {};
  const std::int16_t available = static_cast<std::int16_t>(text.length - start + 1);
  return std::string_view(text.bytes + start - 1,
                          static_cast<std::size_t>(count < available ? count : available));
}

}  // namespace

void runTitleCard() {
  do {
    quitIfKeyPressed();
    ++frameCounter;
    setForeground(14);
    moveCursor(9, 16);
    printLine("PeLdO :)");
    setForeground(15);
    moveCursor(11, 16);
    printLine("by Ramno");
    setForeground(4);
    moveCursor(15, 12);
    printLine("Zeb'01 64kt intro");
    sleepSeconds(1);
  } while (frameCounter != 5);
}

void runCharacterRain() {
  for (rainPass = 1; rainPass <= 3; ++rainPass) {
    frameCounter = 0;
    do {
      quitIfKeyPressed();
      ++frameCounter;
      colourPick = roundToInt16(floorReal(nextRandom() * 4.0));
      setForeground(RainColours[rainPass - 1][colourPick]);
      const char code = static_cast<char>(roundToInt16(nextRandom() * 100.0 + 36.0));
      printText(std::string_view(&code, 1));
      for (std::int16_t step = 0; step <= 1000; ++step) rainDelay = step;
    } while (frameCounter != 30000);
  }
}

void runRotatingLine() {
  assignText(rotatingText, "PeLdO viilt\x84\x84 rintaa...");
  if (rotatingText.length < 40) {
    while (rotatingText.length < 40) rotatingText.bytes[rotatingText.length++] = ' ';
  } else {
    rotatingText.length = 40;
  }
  do {
    ++frameCounter;
    quitIfKeyPressed();
    ++rotationPosition;
    if (rotationPosition > 40) rotationPosition = 1;
    moveCursor(12, 1);
    printText(substring(rotatingText, rotationPosition,
                        static_cast<std::int16_t>(40 - rotationPosition)));
    printText(substring(rotatingText, 1, rotationPosition));
    for (std::int16_t step = 0; step <= 1; ++step) lineDelay = step;
  } while (frameCounter != 271);
}

void runGreetings() {
  do {
    moveCursor(5, 10);
    printLine("Thanksit to");
    moveCursor(6, 25);
    printLine("Nurk");
    moveCursor(10, 10);
    printLine("Moit to");
    moveCursor(11, 25);
    printLine("Rombel");
    moveCursor(12, 25);
    printLine("Quilmer");
    moveCursor(13, 25);
    printLine("Falbo2");
    moveCursor(14, 25);
    printLine("Sorni :)");
    moveCursor(23, 1);
    printLine("Jeejeejee");
    ++frameCounter;
    quitIfKeyPressed();
    setForeground(1);
    sleepSeconds(1);
  } while (frameCounter != 7);
}

void resetTextScenes() {
  colourPick = 0;
  rainPass = 0;
  rotationPosition = 0;
  rotatingText = LineText{};
}

}  // namespace peldo
