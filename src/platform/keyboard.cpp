// The keyboard buffer, the key handler and pollKey.
#include "platform/keyboard.h"

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/run_state.h"
#include "platform/sleep.h"

namespace peldo {

namespace {
constexpr int RingSize = KeyBufferCapacity + 1;
}

void keyEvent(std::uint8_t charCode, std::uint8_t scanCode) {
  keyWentDown();
  KeyboardState& keyboard = runState.keyboard;
  const int next = (keyboard.tail + 1) % RingSize;
  if (next == keyboard.head) return;  // full: the BIOS drops the key
  keyboard.entries[keyboard.tail] = KeyEntry{charCode, scanCode};
  keyboard.tail = next;
}

void modifierKeyDown() { keyWentDown(); }

bool keyBufferEmpty() { return runState.keyboard.head == runState.keyboard.tail; }

void discardKeys() { runState.keyboard.head = runState.keyboard.tail; }

KeyString pollKey() {
  Host& h = host();
  h.abortTest();
  pacePass();
  if (!runState.stdinIsConsole) {
    const int byte = h.readStdinByte();
    if (byte < 0) endProgram();
    return KeyString{1, {static_cast<std::uint8_t>(byte), 0}};
  }
  if (keyBufferEmpty()) return EmptyKeyString;
  KeyboardState& keyboard = runState.keyboard;
  const KeyEntry entry = keyboard.entries[keyboard.head];
  keyboard.head = (keyboard.head + 1) % RingSize;
  // The enhanced keyboard's separate cursor and editing keys carry 0xE0 (or 0xF0) in place of 0.
  if (entry.charCode != 0 &&
      !((entry.charCode == 0xE0 || entry.charCode == 0xF0) && entry.scanCode != 0)) {
    return KeyString{1, {entry.charCode, 0}};
  }
  return KeyString{2, {0, entry.scanCode}};
}

}  // namespace peldo
