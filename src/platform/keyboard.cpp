// The keyboard buffer, the key handler and pollKey.
#include "platform/keyboard.h"

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/sleep.h"

namespace peldo {

KeyboardState Keyboard;

namespace {
constexpr int RingSize = KeyBufferCapacity + 1;
}

void keyEvent(std::uint8_t charCode, std::uint8_t scanCode) {
  keyWentDown();
  const int next = (Keyboard.tail + 1) % RingSize;
  if (next == Keyboard.head) return;  // full: the BIOS drops the key
  Keyboard.entries[Keyboard.tail] = KeyEntry{charCode, scanCode};
  Keyboard.tail = next;
}

void modifierKeyDown() { keyWentDown(); }

bool keyBufferEmpty() { return Keyboard.head == Keyboard.tail; }

void discardKeys() { Keyboard.head = Keyboard.tail; }

KeyString pollKey() {
  ++Keyboard.abortTestCount;
  Host& h = host();
  h.abortTest();
  pacePass();
  if (!Keyboard.stdinIsConsole) {
    const int byte = h.readStdinByte();
    if (byte < 0) endProgram();
    return KeyString{1, {static_cast<std::uint8_t>(byte), 0}};
  }
  if (keyBufferEmpty()) return EmptyKeyString;
  const KeyEntry entry = Keyboard.entries[Keyboard.head];
  Keyboard.head = (Keyboard.head + 1) % RingSize;
  // The enhanced keyboard's separate cursor and editing keys carry 0xE0 (or 0xF0) in place of 0.
  if (entry.charCode != 0 &&
      !((entry.charCode == 0xE0 || entry.charCode == 0xF0) && entry.scanCode != 0)) {
    return KeyString{1, {entry.charCode, 0}};
  }
  return KeyString{2, {0, entry.scanCode}};
}

void resetKeyboard(bool stdinIsConsole) {
  Keyboard = KeyboardState{};
  Keyboard.stdinIsConsole = stdinIsConsole;
}

}  // namespace peldo
