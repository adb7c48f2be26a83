// The PC's keymap: a key going down, by its place on the keyboard, to what the BIOS makes of it.
//
// A key is named by its USB HID usage (keyboard page 0x07): the key's place on the keyboard,
// whatever the layout. SDL's scancodes are these usages, and a browser's KeyboardEvent.code names
// them ("KeyA" is usage 0x04), so the window and the web page share this one table.
#pragma once

#include <cstdint>
#include <string_view>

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
  toggleFullscreen,  // Alt+Enter: withheld like Ctrl+NumLock; the picture leaves or enters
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

// What the BIOS of a PC with an enhanced (101/102-key) US keyboard does with the key at USB HID
// usage `usage` going down under `modifiers`. Alt takes precedence over Ctrl, and Ctrl over Shift,
// as in the BIOS; Caps Lock turns letters round and Num Lock the numeric pad. The separate cursor
// and editing keys give character code 0xE0, the numeric pad's Enter and / scan code 0xE0.
// Alt with a numeric pad digit composes a character code on the PC; here it gives no entry. A
// usage the PC keyboard lacks (a modifier, a media key, anything out of range) only goes down.
KeyAction biosKeyFor(int usage, const KeyModifiers& modifiers);

// The USB HID usage of the key that a KeyboardEvent.code value names ("KeyA", "ArrowUp",
// "NumpadEnter"), for the keys this keymap gives a code or a rule; 0 for any other name.
int usageForKeyCode(std::string_view code);

}  // namespace peldo
