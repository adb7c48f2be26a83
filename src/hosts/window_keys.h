// The window's keymap: a key going down, as SDL names it, to what the PC's BIOS makes of it.
#pragma once

#include <cstdint>

#include "platform/keyboard.h"

namespace peldo {

// The shift and lock states that decide a key's codes.
struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool capsLock = false;
  bool numLock = false;
};

enum class KeyActionKind : std::uint8_t {
  bufferEntry,       // the BIOS puts `entry` into the keyboard buffer
  keyDownOnly,       // a modifier or lock key alone, or a combination the BIOS gives no code:
                     // it ends a running sleep and leaves nothing in the buffer
  withheld,          // Ctrl+NumLock (the Pause key sends it): withheld from the BIOS, so that,
                     // like a modifier, it only ends a running sleep
  toggleFullscreen,  // Alt+Enter: withheld like Ctrl+NumLock; the window leaves or enters
                     // fullscreen
};

struct KeyAction {
  KeyActionKind kind = KeyActionKind::keyDownOnly;
  KeyEntry entry{0, 0};
  friend bool operator==(const KeyAction& a, const KeyAction& b) {
    return a.kind == b.kind &&
           (a.kind != KeyActionKind::bufferEntry ||
            (a.entry.charCode == b.entry.charCode && a.entry.scanCode == b.entry.scanCode));
  }
};

// What the BIOS of a PC with an enhanced (101/102-key) US keyboard does with the key at SDL
// scancode `sdlScancode` (an SDL_Scancode value: the key's place on the keyboard, whatever the
// layout) going down under `modifiers`. Alt takes precedence over Ctrl, and Ctrl over Shift, as
// in the BIOS; Caps Lock turns letters round and Num Lock the numeric pad. The separate cursor
// and editing keys give character code 0xE0, the numeric pad's Enter and / scan code 0xE0.
// Alt with a numeric pad digit composes a character code on the PC; here it gives no entry.
KeyAction biosKeyFor(int sdlScancode, const KeyModifiers& modifiers);

}  // namespace peldo
