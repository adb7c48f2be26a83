// The keyboard buffer, the key handler and pollKey.
#pragma once

#include <cstdint>

namespace peldo {

// What pollKey gives: 0, 1 or 2 bytes.
struct KeyString {
  std::uint8_t length = 0;
  std::uint8_t bytes[2] = {0, 0};
  friend bool operator==(const KeyString& a, const KeyString& b) {
    return a.length == b.length && (a.length < 1 || a.bytes[0] == b.bytes[0]) &&
           (a.length < 2 || a.bytes[1] == b.bytes[1]);
  }
};
inline constexpr KeyString EmptyKeyString{};

// One entry of the BIOS keyboard buffer.
struct KeyEntry {
  std::uint8_t charCode;
  std::uint8_t scanCode;
};

// The BIOS buffer holds 15 keys; a key typed into a full buffer is lost, as on the PC.
inline constexpr int KeyBufferCapacity = 15;
// The buffer as a ring of one entry more than it holds; part of the run's state
// (platform/run_state.h).
struct KeyboardState {
  KeyEntry entries[KeyBufferCapacity + 1] = {};
  int head = 0;  // the oldest entry
  int tail = 0;  // where the next key goes
};

// The key handler, called by the host for every key going down. keyEvent puts the entry into
// the keyboard buffer; modifierKeyDown is a Shift, Ctrl, Alt or lock key alone, which only ends a
// running sleep.
void keyEvent(std::uint8_t charCode, std::uint8_t scanCode);
void modifierKeyDown();

bool keyBufferEmpty();
void discardKeys();

// Takes the next key: from standard input when it is not the console (its end ends the program),
// else from the keyboard buffer without waiting.
KeyString pollKey();

}  // namespace peldo
