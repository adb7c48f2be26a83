// Tests of the PC's keymap: keys by their KeyboardEvent.code names and USB HID usages to BIOS
// keyboard entries and the key strings they give.
#include "hosts/bios_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

// The usage of a key named by its KeyboardEvent.code; every name these tests use is known.
int usage(const char* code) {
  // A name without a usage comes back as 0. EXPECT_NE records that and the function still returns,
  // since a fatal ASSERT cannot be used in a function that returns a value; the caller then goes
  // on with usage 0.
  const int found = usageForKeyCode(code);
  EXPECT_NE(found, 0) << code;
  return found;
}

constexpr KeyModifiers NoModifiers{};
constexpr KeyModifiers Shift{.shift = true};
constexpr KeyModifiers Ctrl{.ctrl = true};
constexpr KeyModifiers Alt{.alt = true};
constexpr KeyModifiers CapsLock{.capsLock = true};
constexpr KeyModifiers NumLock{.numLock = true};

// Unpacks a loop counter into modifiers, one bit each, so that a plain loop can visit every
// combination. For example 9 = 1 + 8 is Shift with Caps Lock, and 0 is no modifier.
KeyModifiers modifiersFromBits(int bits) {
  return {.shift = (bits & 1) != 0,
          .ctrl = (bits & 2) != 0,
          .alt = (bits & 4) != 0,
          .capsLock = (bits & 8) != 0,
          .numLock = (bits & 16) != 0};
}
// Two to the power of the five bits that modifiersFromBits reads, so loops run from 0 to 31. A
// sixth modifier needs a bit there and a doubling here, or half of the combinations go untested.
constexpr int ModifierCombinations = 32;

// The key string pollKey gives for one buffer entry typed into an empty buffer.
KeyString keyStringOf(KeyEntry entry) {
  // Emptied first, or pollKey could return a key left by an earlier call instead of this entry.
  // This works on the shared keyboard state, so the tests that call it use the RunStateTest
  // fixture.
  discardKeys();
  keyEvent(entry.charCode, entry.scanCode);
  return pollKey();
}

// Appends the values in order and counts them in length. A leading 0 is a counted byte and not a
// terminator: bytes({0, 59}) has length 2.
KeyString bytes(std::initializer_list<std::uint8_t> list) {
  KeyString s;
  for (std::uint8_t b : list) s.bytes[s.length++] = b;
  return s;
}

// Prints the bytes as decimal numbers, because key strings hold zeros and control codes that would
// not show as text: the bytes 0 and 72 give "[0,72]", and an empty string gives "[]".
std::string describe(const KeyString& s) {
  std::string out = "[";
  for (int i = 0; i < s.length; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(s.bytes[i]);
  }
  out += ']';
  return out;
}

// One key press with both of its expected results. The name becomes part of the GoogleTest test
// name, so it must be unique in its list and made of letters and digits.
struct KeyCase {
  const char* name;
  const char* code;  // KeyboardEvent.code
  KeyModifiers modifiers;
  // The character code, then the scan code, as biosKeyFor should return them.
  KeyEntry entry;
  // What pollKey should make of that entry. It can differ from the entry: the separate Up key
  // enters 0xE0, 72 and reads as 0, 72.
  KeyString keyString;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would print the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// RunStateTest is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BiosKeymapEntries : public RunStateTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(BiosKeymapEntries, GiveTheBiosEntryAndItsKeyString) {
  const KeyCase& c = GetParam();
  const KeyAction action = biosKeyFor(usage(c.code), c.modifiers);
  // Fatal, because the entry is compared only for an action that puts one into the buffer.
  ASSERT_EQ(action.kind, KeyActionKind::bufferEntry);
  EXPECT_EQ(action.entry.charCode, c.entry.charCode);
  EXPECT_EQ(action.entry.scanCode, c.entry.scanCode);
  // Feeds in the entry that biosKeyFor really returned, not the expected one, so the keymap and
  // the keyboard buffer are checked as a chain.
  const KeyString got = keyStringOf(action.entry);
  EXPECT_EQ(got, c.keyString) << "got " << describe(got) << ", want " << describe(c.keyString);
}

// The rows pin down how an entry becomes a key string. A character code other than 0 and 0xE0
// gives that one byte, so both Enter keys read as 13 although their scan codes differ. A code of 0
// or 0xE0 gives two bytes, 0 and the scan code; Ctrl+Break, with 0 for both, still gives two
// bytes. The rows also fix which modifier wins: Shift and Caps Lock cancel out on a letter, Shift
// undoes Num Lock on the pad, and Alt goes before Ctrl.
INSTANTIATE_TEST_SUITE_P(
    Keys, BiosKeymapEntries,
    ::testing::Values(
        KeyCase{"a", "KeyA", NoModifiers, {97, 0x1E}, bytes({97})},
        KeyCase{"ShiftA", "KeyA", Shift, {65, 0x1E}, bytes({65})},
        KeyCase{"CapsLockA", "KeyA", CapsLock, {65, 0x1E}, bytes({65})},
        KeyCase{
            "ShiftCapsLockA", "KeyA", {.shift = true, .capsLock = true}, {97, 0x1E}, bytes({97})},
        KeyCase{"Enter", "Enter", NoModifiers, {13, 0x1C}, bytes({13})},
        KeyCase{"PadEnter", "NumpadEnter", NoModifiers, {13, 0xE0}, bytes({13})},
        KeyCase{"CtrlEnter", "Enter", Ctrl, {10, 0x1C}, bytes({10})},
        KeyCase{"Esc", "Escape", NoModifiers, {27, 0x01}, bytes({27})},
        KeyCase{"Space", "Space", NoModifiers, {32, 0x39}, bytes({32})},
        KeyCase{"F1", "F1", NoModifiers, {0, 59}, bytes({0, 59})},
        KeyCase{"ShiftF1", "F1", Shift, {0, 0x54}, bytes({0, 0x54})},
        KeyCase{"AltF10", "F10", Alt, {0, 0x71}, bytes({0, 0x71})},
        KeyCase{"F12", "F12", NoModifiers, {0, 0x86}, bytes({0, 0x86})},
        KeyCase{"PadUp", "Numpad8", NoModifiers, {0, 72}, bytes({0, 72})},
        KeyCase{"SeparateUp", "ArrowUp", NoModifiers, {0xE0, 72}, bytes({0, 72})},
        KeyCase{"ShiftSeparateUp", "ArrowUp", Shift, {0xE0, 72}, bytes({0, 72})},
        KeyCase{"CtrlSeparateLeft", "ArrowLeft", Ctrl, {0xE0, 0x73}, bytes({0, 0x73})},
        KeyCase{"AltSeparateDelete", "Delete", Alt, {0, 0xA3}, bytes({0, 0xA3})},
        KeyCase{"NumLockPad8", "Numpad8", NumLock, {'8', 72}, bytes({'8'})},
        KeyCase{"NumLockShiftPad8",
                "Numpad8",
                {.shift = true, .numLock = true},
                {0, 72},
                bytes({0, 72})},
        KeyCase{"PadSlash", "NumpadDivide", NoModifiers, {'/', 0xE0}, bytes({'/'})},
        KeyCase{"CtrlC", "KeyC", Ctrl, {3, 0x2E}, bytes({3})},
        KeyCase{"CtrlBreak", "Pause", Ctrl, {0, 0}, bytes({0, 0})},
        KeyCase{"CtrlScrollLock", "ScrollLock", Ctrl, {0, 0}, bytes({0, 0})},
        KeyCase{"AltX", "KeyX", Alt, {0, 0x2D}, bytes({0, 0x2D})},
        KeyCase{"CtrlAltX", "KeyX", {.ctrl = true, .alt = true}, {0, 0x2D}, bytes({0, 0x2D})},
        KeyCase{"Alt1", "Digit1", Alt, {0, 0x78}, bytes({0, 0x78})},
        KeyCase{"Ctrl2", "Digit2", Ctrl, {0, 0x03}, bytes({0, 0x03})},
        KeyCase{"ShiftDigit2", "Digit2", Shift, {'@', 0x03}, bytes({'@'})},
        KeyCase{"ShiftSlash", "Slash", Shift, {'?', 0x35}, bytes({'?'})},
        KeyCase{"Backspace", "Backspace", NoModifiers, {8, 0x0E}, bytes({8})},
        KeyCase{"ShiftTab", "Tab", Shift, {0, 0x0F}, bytes({0, 0x0F})},
        KeyCase{"CtrlPrintScreen", "PrintScreen", Ctrl, {0, 0x72}, bytes({0, 0x72})}),
    [](const ::testing::TestParamInfo<KeyCase>& test) { return test.param.name; });

struct NoEntryCase {
  const char* name;
  // A number and not a code name, so that the list can hold values that no key name gives, such as
  // -1 or 0xE8.
  int usage;
  KeyModifiers modifiers;
  KeyActionKind kind;
};
void PrintTo(const NoEntryCase& c, std::ostream* os) { *os << c.name; }

// Needs no RunStateTest: only biosKeyFor is called here, and the keyboard buffer is not touched.
class BiosKeymapNoEntry : public ::testing::TestWithParam<NoEntryCase> {};

TEST_P(BiosKeymapNoEntry, PutsNothingIntoTheBuffer) {
  const NoEntryCase& c = GetParam();
  EXPECT_EQ(biosKeyFor(c.usage, c.modifiers).kind, c.kind);
}

// Modifiers decide between this list and the one above: Pause alone is withheld while Ctrl+Pause
// makes an entry, and Enter makes an entry until Alt turns it into the fullscreen switch. The last
// rows are usages outside the keymap, among them a negative and a very large one; biosKeyFor must
// answer them with keyDownOnly and not index past its data.
INSTANTIATE_TEST_SUITE_P(
    Keys, BiosKeymapNoEntry,
    ::testing::Values(
        NoEntryCase{"Pause", usage("Pause"), NoModifiers, KeyActionKind::withheld},
        NoEntryCase{"CtrlNumLock", usage("NumLock"), Ctrl, KeyActionKind::withheld},
        NoEntryCase{"CtrlAltNumLock",
                    usage("NumLock"),
                    {.ctrl = true, .alt = true},
                    KeyActionKind::withheld},
        NoEntryCase{"AltEnter", usage("Enter"), Alt, KeyActionKind::toggleFullscreen},
        NoEntryCase{"AltPadEnter", usage("NumpadEnter"), Alt, KeyActionKind::toggleFullscreen},
        NoEntryCase{"NumLock", usage("NumLock"), NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"ScrollLock", usage("ScrollLock"), NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"PrintScreen", usage("PrintScreen"), NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"Ctrl1", usage("Digit1"), Ctrl, KeyActionKind::keyDownOnly},
        NoEntryCase{"AltPad5", usage("Numpad5"), Alt, KeyActionKind::keyDownOnly},
        NoEntryCase{"Menu", 0x65, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"VolumeUp", 0x80, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"NoKey", 0, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"PastTheKeyboardPage", 0xE8, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"Negative", -1, NoModifiers, KeyActionKind::keyDownOnly},
        NoEntryCase{"Huge", 1 << 20, NoModifiers, KeyActionKind::keyDownOnly}),
    [](const ::testing::TestParamInfo<NoEntryCase>& test) { return test.param.name; });

TEST(BiosKeymap, ModifierKeysAloneOnlyGoDown) {
  // The eight modifiers (0xE0 to 0xE7), Caps Lock and Num Lock.
  constexpr int NumLockUsage = 0x53;
  // Ten keys with 32 modifier combinations each make 320 checks. Only Num Lock in the 16
  // combinations that include Ctrl expects withheld.
  const std::vector<int> modifiers = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4,
                                      0xE5, 0xE6, 0xE7, 0x39, NumLockUsage};
  for (const int key : modifiers) {
    for (int bits = 0; bits < ModifierCombinations; ++bits) {
      const KeyModifiers m = modifiersFromBits(bits);
      // Ctrl held turns Num Lock into the withheld pause combination.
      const KeyActionKind want =
          key == NumLockUsage && m.ctrl ? KeyActionKind::withheld : KeyActionKind::keyDownOnly;
      EXPECT_EQ(biosKeyFor(key, m).kind, want) << "usage " << key << " modifiers " << bits;
    }
  }
}

using BiosKeymapTest = RunStateTest;

TEST_F(BiosKeymapTest, EveryEntryGivesAKeyString) {
  // Whatever goes into the buffer must end the intro at the next abort test.
  int entries = 0;
  // Walks 256 usages with 32 combinations each, 8,192 calls in all, so a key added to the keymap
  // is covered without a change here.
  for (int key = 0; key < 0x100; ++key) {
    for (int bits = 0; bits < ModifierCombinations; ++bits) {
      const KeyAction action = biosKeyFor(key, modifiersFromBits(bits));
      if (action.kind != KeyActionKind::bufferEntry) continue;
      ++entries;
      // Not fatal, so one run lists every failing combination; the bits in the message can be read
      // back with modifiersFromBits.
      EXPECT_NE(keyStringOf(action.entry), EmptyKeyString)
          << "usage " << key << " modifiers " << bits;
    }
  }
  // Guards against a loop that checks nothing: if biosKeyFor stopped making entries, every pass
  // would be skipped and the test would succeed. The bound is 100 x 32 / 2 = 1,600 entries.
  EXPECT_GT(entries, 100 * ModifierCombinations / 2);
}

TEST(BiosKeymap, LettersFollowTheirScanCodes) {
  // Scan codes of a to z on the PC keyboard.
  constexpr std::uint8_t LetterScanCodes[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) {
    // Letter usages run on from KeyA in alphabetical order, 0x04 to 0x1D, whereas the scan codes
    // follow the keyboard's rows and so need the table.
    const int key = usage("KeyA") + i;
    const std::uint8_t scan = LetterScanCodes[i];
    const std::uint8_t lower = static_cast<std::uint8_t>('a' + i);
    const std::uint8_t upper = static_cast<std::uint8_t>('A' + i);
    SCOPED_TRACE(std::string(1, static_cast<char>(lower)));
    // The scan code stays the same in every row and only the character changes. Ctrl gives the
    // letter's place in the alphabet whatever Shift and Caps Lock say, so C (i = 2) gives 3; Alt
    // gives 0.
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

TEST(BiosKeymap, NumericPadDigitsFollowNumLock) {
  const char* const pad[10] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                               "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
  // The PC's scan codes of the pad's 0 to 9.
  constexpr std::uint8_t PadScanCodes[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                             0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int digit = 0; digit < 10; ++digit) {
    SCOPED_TRACE(digit);
    const KeyAction withLock = biosKeyFor(usage(pad[digit]), NumLock);
    ASSERT_EQ(withLock.kind, KeyActionKind::bufferEntry);
    // The digit's ASCII code: pad 7 gives 48 + 7 = 55.
    EXPECT_EQ(withLock.entry.charCode, '0' + digit);
    EXPECT_EQ(withLock.entry.scanCode, PadScanCodes[digit]);
    // Without Num Lock the same scan code comes with character 0. That includes the 5 in the
    // middle, which makes no entry once Alt is held.
    const KeyAction without = biosKeyFor(usage(pad[digit]), NoModifiers);
    ASSERT_EQ(without.kind, KeyActionKind::bufferEntry);
    EXPECT_EQ(without.entry.charCode, 0);
    EXPECT_EQ(without.entry.scanCode, PadScanCodes[digit]);
  }
}

TEST(BiosKeymap, KeyCodeNamesAreTheirUsages) {
  // A browser's KeyboardEvent.code names and the USB HID usages they stand for.
  const struct {
    const char* code;
    int usage;
  } names[] = {
      {"KeyA", 0x04},    {"KeyZ", 0x1D},          {"Digit1", 0x1E},       {"Digit0", 0x27},
      {"Enter", 0x28},   {"Escape", 0x29},        {"Backspace", 0x2A},    {"Tab", 0x2B},
      {"Space", 0x2C},   {"Backslash", 0x31},     {"Backquote", 0x35},    {"Slash", 0x38},
      {"F1", 0x3A},      {"F12", 0x45},           {"PrintScreen", 0x46},  {"ScrollLock", 0x47},
      {"Pause", 0x48},   {"Insert", 0x49},        {"ArrowRight", 0x4F},   {"ArrowUp", 0x52},
      {"NumLock", 0x53}, {"NumpadDivide", 0x54},  {"NumpadEnter", 0x58},  {"Numpad1", 0x59},
      {"Numpad0", 0x62}, {"NumpadDecimal", 0x63}, {"IntlBackslash", 0x64}};
  // Checks both ends of several runs of usages, such as KeyA and KeyZ or F1 and F12, so a run that
  // is shifted or cut short shows up.
  for (const auto& n : names) EXPECT_EQ(usageForKeyCode(n.code), n.usage) << n.code;
  // Names of keys the PC keyboard lacks, or of nothing, give no usage; names are exact.
  for (const char* unknown : {"ShiftLeft", "MetaLeft", "ContextMenu", "AudioVolumeUp", "", "keya",
                              "KeyA ", "Key", "F13"}) {
    // The lookup must not ignore case, trim spaces or accept a prefix. ShiftLeft gives 0 too,
    // although biosKeyFor knows modifier usages from 0xE0 up; both routes end in keyDownOnly.
    EXPECT_EQ(usageForKeyCode(unknown), 0) << unknown;
  }
}

}  // namespace
}  // namespace peldo::testing
