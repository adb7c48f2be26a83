// The window's keys: SDL's scancodes are the USB HID usages by which the PC's keymap looks keys up.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "hosts/bios_keys.h"

namespace peldo::testing {
namespace {

TEST(WindowKeys, SdlScancodesAreTheUsagesTheKeyCodesName) {
  const struct {
    SDL_Scancode scancode;
    const char* code;
  } keys[] = {{SDL_SCANCODE_A, "KeyA"},
              {SDL_SCANCODE_Z, "KeyZ"},
              {SDL_SCANCODE_1, "Digit1"},
              {SDL_SCANCODE_0, "Digit0"},
              {SDL_SCANCODE_RETURN, "Enter"},
              {SDL_SCANCODE_ESCAPE, "Escape"},
              {SDL_SCANCODE_GRAVE, "Backquote"},
              {SDL_SCANCODE_APOSTROPHE, "Quote"},
              {SDL_SCANCODE_F1, "F1"},
              {SDL_SCANCODE_F12, "F12"},
              {SDL_SCANCODE_PRINTSCREEN, "PrintScreen"},
              {SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
              {SDL_SCANCODE_PAUSE, "Pause"},
              {SDL_SCANCODE_UP, "ArrowUp"},
              {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
              {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
              {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
              {SDL_SCANCODE_KP_1, "Numpad1"},
              {SDL_SCANCODE_KP_0, "Numpad0"},
              {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
              {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"}};
  for (const auto& k : keys) EXPECT_EQ(usageForKeyCode(k.code), k.scancode) << k.code;
  // The keys the keymap gives no code keep their place too: the modifiers come last.
  EXPECT_EQ(SDL_SCANCODE_LCTRL, 0xE0);
  EXPECT_EQ(SDL_SCANCODE_RGUI, 0xE7);
  EXPECT_EQ(biosKeyFor(SDL_SCANCODE_LSHIFT, KeyModifiers{}).kind, KeyActionKind::keyDownOnly);
}

}  // namespace
}  // namespace peldo::testing
