// Tests of the window's keymap: SDL keys to BIOS keyboard entries and the key strings they give.
#include "hosts/window_keys.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

constexpr KeyModifiers NoModifiers{};
constexpr KeyModifiers Shift{.shift = true};
constexpr KeyModifiers Ctrl{.ctrl = true};
constexpr KeyModifiers Alt{.alt = true};
constexpr KeyModifiers CapsLock{.capsLock = true};
constexpr KeyModifiers NumLock{.numLock = true};

KeyModifiers modifiersFromBits(int bits) {
  return {.shift = (bits & 1) != 0,
          .ctrl = (bits & 2) != 0,
          .alt = (bits & 4) != 0,
          .capsLock = (bits & 8) != 0,
          .numLock = (bits & 16) != 0};
}
constexpr int ModifierCombinations = 32;

// The key string pollKey gives for one buffer entry typed into an empty buffer.
KeyString keyStringOf(KeyEntry entry) {
  discardKeys();
  keyEvent(entry.charCode, entry.scanCode);
  return pollKey();
}

KeyString bytes(std::initializer_list<std::uint8_t> list) {
  KeyString s;
  for (std::uint8_t b : list) s.bytes[s.length++] = b;
  return s;
}

std::string describe(const KeyString& s) {
  std::string out = "[";
  for (int i = 0; i < s.length; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(s.bytes[i]);
  }
  out += ']';
  return out;
}

struct KeyCase {
  const char* name;
  SDL_Scancode scancode;
  KeyModifiers modifiers;
  KeyEntry entry;
  KeyString keyString;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WindowKeymapEntries : public RunStateTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(WindowKeymapEntries, GiveTheBiosEntryAndItsKeyString) {
  const KeyCase& c = GetParam();
  const KeyAction action = biosKeyFor(c.scancode, c.modifiers);
  ASSERT_EQ(action.kind, KeyActionKind::bufferEntry);
  EXPECT_EQ(action.entry.charCode, c.entry.charCode);
  EXPECT_EQ(action.entry.scanCode, c.entry.scanCode);
  const KeyString got = keyStringOf(action.entry);
  EXPECT_EQ(got, c.keyString) << "got " << describe(got) << ", want " << describe(c.keyString);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKeymapEntries,
    ::testing::Values(
        KeyCase{"a", SDL_SCANCODE_A, NoModifiers, {97, 0x1E}, bytes({97})},
        KeyCase{"ShiftA", SDL_SCANCODE_A, Shift, {65, 0x1E}, bytes({65})},
        KeyCase{"CapsLockA", SDL_SCANCODE_A, CapsLock, {65, 0x1E}, bytes({65})},
        KeyCase{"ShiftCapsLockA",
                SDL_SCANCODE_A,
                {.shift = true, .capsLock = true},
                {97, 0x1E},
                bytes({97})},
        KeyCase{"Enter", SDL_SCANCODE_RETURN, NoModifiers, {13, 0x1C}, bytes({13})},
        KeyCase{"PadEnter", SDL_SCANCODE_KP_ENTER, NoModifiers, {13, 0xE0}, bytes({13})},
        KeyCase{"CtrlEnter", SDL_SCANCODE_RETURN, Ctrl, {10, 0x1C}, bytes({10})},
        KeyCase{"Esc", SDL_SCANCODE_ESCAPE, NoModifiers, {27, 0x01}, bytes({27})},
        KeyCase{"Space", SDL_SCANCODE_SPACE, NoModifiers, {32, 0x39}, bytes({32})},
        KeyCase{"F1", SDL_SCANCODE_F1, NoModifiers, {0, 59}, bytes({0, 59})},
        KeyCase{"ShiftF1", SDL_SCANCODE_F1, Shift, {0, 0x54}, bytes({0, 0x54})},
        KeyCase{"AltF10", SDL_SCANCODE_F10, Alt, {0, 0x71}, bytes({0, 0x71})},
        KeyCase{"F12", SDL_SCANCODE_F12, NoModifiers, {0, 0x86}, bytes({0, 0x86})},
        KeyCase{"PadUp", SDL_SCANCODE_KP_8, NoModifiers, {0, 72}, bytes({0, 72})},
        KeyCase{"SeparateUp", SDL_SCANCODE_UP, NoModifiers, {0xE0, 72}, bytes({0, 72})},
        KeyCase{"ShiftSeparateUp", SDL_SCANCODE_UP, Shift, {0xE0, 72}, bytes({0, 72})},
        KeyCase{"CtrlSeparateLeft", SDL_SCANCODE_LEFT, Ctrl, {0xE0, 0x73}, bytes({0, 0x73})},
        KeyCase{"AltSeparateDelete", SDL_SCANCODE_DELETE, Alt, {0, 0xA3}, bytes({0, 0xA3})},
        KeyCase{"NumLockPad8", SDL_SCANCODE_KP_8, NumLock, {'8', 72}, bytes({'8'})},
        KeyCase{"NumLockShiftPad8",
                SDL_SCANCODE_KP_8,
                {.shift = true, .numLock = true},
                {0, 72},
                bytes({0, 72})},
        KeyCase{"PadSlash", SDL_SCANCODE_KP_DIVIDE, NoModifiers, {'/', 0xE0}, bytes({'/'})},
        KeyCase{"CtrlC", SDL_SCANCODE_C, Ctrl, {3, 0x2E}, bytes({3})},
        KeyCase{"CtrlBreak", SDL_SCANCODE_PAUSE, Ctrl, {0, 0}, bytes({0, 0})},
        KeyCase{"CtrlScrollLock", SDL_SCANCODE_SCROLLLOCK, Ctrl, {0, 0}, bytes({0, 0})},
        KeyCase{"AltX", SDL_SCANCODE_X, Alt, {0, 0x2D}, bytes({0, 0x2D})},
        KeyCase{
            "CtrlAltX", SDL_SCANCODE_X, {.ctrl = true, .alt = true}, {0, 0x2D}, bytes({0, 0x2D})},
        KeyCase{"Alt1", SDL_SCANCODE_1, Alt, {0, 0x78}, bytes({0, 0x78})},
        KeyCase{"Ctrl2", SDL_SCANCODE_2, Ctrl, {0, 0x03}, bytes({0, 0x03})},
        KeyCase{"ShiftDigit2", SDL_SCANCODE_2, Shift, {'@', 0x03}, bytes({'@'})},
        KeyCase{"ShiftSlash", SDL_SCANCODE_SLASH, Shift, {'?', 0x35}, bytes({'?'})},
        KeyCase{"Backspace", SDL_SCANCODE_BACKSPACE, NoModifiers, {8, 0x0E}, bytes({8})},
        KeyCase{"ShiftTab", SDL_SCANCODE_TAB, Shift, {0, 0x0F}, bytes({0, 0x0F})},
        KeyCase{"CtrlPrintScreen", SDL_SCANCODE_PRINTSCREEN, Ctrl, {0, 0x72}, bytes({0, 0x72})}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

struct NoEntryCase {
  const char* name;
  SDL_Scancode scancode;
  KeyModifiers modifiers;
  KeyActionKind kind;
};
void PrintTo(const NoEntryCase& c, std::ostream* os) { *os << c.name; }

class WindowKeymapNoEntry : public ::testing::TestWithParam<NoEntryCase> {};

TEST_P(WindowKeymapNoEntry, PutsNothingIntoTheBuffer) {
  const NoEntryCase& c = GetParam();
  EXPECT_EQ(biosKeyFor(c.scancode, c.modifiers).kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKeymapNoEntry,
    ::testing::Values(
        NoEntryCase{"Pause", SDL_SCANCODE_PAUSE, NoModifiers, KeyActionKind::withheld},
        NoEntryCase{"CtrlNumLock", SDL_SCANCODE_NUMLOCKCLEAR, Ctrl, KeyActionKind::withheld},
        NoEntryCase{"CtrlAltNumLock",
                    SDL_SCANCODE_NUMLOCKCLEAR,
                    {.ctrl = true, .alt = true},
                    KeyActionKind::withheld},
        NoEntryCase{"AltEnter", SDL_SCANCODE_RETURN, Alt, KeyActionKind::toggleFullscreen},
        NoEntryCase{"AltPadEnter", SDL_SCANCODE_KP_ENTER, Alt, KeyActionKind::toggleFullscreen},
        NoEntryCase{"NumLock", SDL_SCANCODE_NUMLOCKCLEAR, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"ScrollLock", SDL_SCANCODE_SCROLLLOCK, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"PrintScreen", SDL_SCANCODE_PRINTSCREEN, NoModifiers,
                    KeyActionKind::keyDownOnly},
        NoEntryCase{"Ctrl1", SDL_SCANCODE_1, Ctrl, KeyActionKind::keyDownOnly},
        NoEntryCase{"AltPad5", SDL_SCANCODE_KP_5, Alt, KeyActionKind::keyDownOnly},
        NoEntryCase{"Menu", SDL_SCANCODE_APPLICATION, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"VolumeUp", SDL_SCANCODE_VOLUMEUP, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"OutOfRange", static_cast<SDL_Scancode>(SDL_NUM_SCANCODES), NoModifiers,
                    KeyActionKind::keyDownOnly}),
    [](const ::testing::TestParamInfo<NoEntryCase>& info) { return info.param.name; });

TEST(WindowKeymap, ModifierKeysAloneOnlyGoDown) {
  const std::vector<SDL_Scancode> modifiers = {
      SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT,   SDL_SCANCODE_LCTRL,       SDL_SCANCODE_RCTRL,
      SDL_SCANCODE_LALT,   SDL_SCANCODE_RALT,     SDL_SCANCODE_LGUI,        SDL_SCANCODE_RGUI,
      SDL_SCANCODE_MODE,   SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_NUMLOCKCLEAR};
  for (SDL_Scancode key : modifiers) {
    for (int bits = 0; bits < ModifierCombinations; ++bits) {
      const KeyModifiers m = modifiersFromBits(bits);
      // Ctrl held turns Num Lock into the withheld pause combination.
      const KeyActionKind want = key == SDL_SCANCODE_NUMLOCKCLEAR && m.ctrl
                                     ? KeyActionKind::withheld
                                     : KeyActionKind::keyDownOnly;
      EXPECT_EQ(biosKeyFor(key, m).kind, want) << "scancode " << key << " modifiers " << bits;
    }
  }
}

using WindowKeymapTest = RunStateTest;

TEST_F(WindowKeymapTest, EveryEntryGivesAKeyString) {
  // Whatever goes into the buffer must end the intro at the next abort test.
  int entries = 0;
  for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
    for (int bits = 0; bits < ModifierCombinations; ++bits) {
      const KeyAction action = biosKeyFor(scancode, modifiersFromBits(bits));
      if (action.kind != KeyActionKind::bufferEntry) continue;
      ++entries;
      EXPECT_NE(keyStringOf(action.entry), EmptyKeyString)
          << "scancode " << scancode << " modifiers " << bits;
    }
  }
  EXPECT_GT(entries, 100 * ModifierCombinations / 2);
}

TEST(WindowKeymap, LettersFollowTheirScanCodes) {
  // Scan codes of a to z on the PC keyboard.
  constexpr std::uint8_t LetterScanCodes[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) {
    const int key = SDL_SCANCODE_A + i;
    const std::uint8_t scan = LetterScanCodes[i];
    const std::uint8_t lower = static_cast<std::uint8_t>('a' + i);
    const std::uint8_t upper = static_cast<std::uint8_t>('A' + i);
    SCOPED_TRACE(std::string(1, static_cast<char>(lower)));
    const struct {
      KeyModifiers modifiers;
      KeyEntry entry;
    } expected[] = {
        {NoModifiers, {lower, scan}},
        {Shift, {upper, scan}},
        {CapsLock, {upper, scan}},
        {{.shift = true, .capsLock = true}, {lower, scan}},
        {Ctrl, {static_cast<std::uint8_t>(i + 1), scan}},
        {{.shift = true, .ctrl = true, .capsLock = true}, {static_cast<std::uint8_t>(i + 1), scan}},
        {Alt, {0, scan}},
        {{.shift = true, .alt = true}, {0, scan}},
    };
    for (const auto& e : expected) {
      const KeyAction action = biosKeyFor(key, e.modifiers);
      ASSERT_EQ(action.kind, KeyActionKind::bufferEntry);
      EXPECT_EQ(action.entry.charCode, e.entry.charCode);
      EXPECT_EQ(action.entry.scanCode, e.entry.scanCode);
    }
  }
}

TEST(WindowKeymap, NumericPadDigitsFollowNumLock) {
  const SDL_Scancode pad[10] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2,
                                SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5,
                                SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7, SDL_SCANCODE_KP_8,
                                SDL_SCANCODE_KP_9};
  // The PC's scan codes of the pad's 0 to 9.
  constexpr std::uint8_t PadScanCodes[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                             0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int digit = 0; digit < 10; ++digit) {
    SCOPED_TRACE(digit);
    const KeyAction withLock = biosKeyFor(pad[digit], NumLock);
    ASSERT_EQ(withLock.kind, KeyActionKind::bufferEntry);
    EXPECT_EQ(withLock.entry.charCode, '0' + digit);
    EXPECT_EQ(withLock.entry.scanCode, PadScanCodes[digit]);
    const KeyAction without = biosKeyFor(pad[digit], NoModifiers);
    ASSERT_EQ(without.kind, KeyActionKind::bufferEntry);
    EXPECT_EQ(without.entry.charCode, 0);
    EXPECT_EQ(without.entry.scanCode, PadScanCodes[digit]);
  }
}

}  // namespace
}  // namespace peldo::testing
