// The PC's keymap: the BIOS codes of an enhanced US keyboard, looked up by USB HID usage.
#include "hosts/bios_keys.h"

#include <array>

namespace peldo {

namespace {

// A key's code in one shift state: scan code << 8 | character code, as INT 16h gives it.
using Code = std::uint16_t;
constexpr Code None = 0xFFFF;

// Which lock key turns a key's normal and shifted codes round.
enum class Lock : std::uint8_t { none, caps, num };

struct KeyRow {
  std::uint8_t usage;
  const char* code;  // its KeyboardEvent.code name
  Code normal, shift, ctrl, alt;
  Lock lock;
};

// clang-format off
constexpr KeyRow KeyRows[] = {
  // The letters: Ctrl gives the control code, Alt the scan code alone.
  {0x04, "KeyA",           0x1E61, 0x1E41, 0x1E01, 0x1E00, Lock::caps},
  {0x05, "KeyB",           0x3062, 0x3042, 0x3002, 0x3000, Lock::caps},
  {0x06, "KeyC",           0x2E63, 0x2E43, 0x2E03, 0x2E00, Lock::caps},
  {0x07, "KeyD",           0x2064, 0x2044, 0x2004, 0x2000, Lock::caps},
  {0x08, "KeyE",           0x1265, 0x1245, 0x1205, 0x1200, Lock::caps},
  {0x09, "KeyF",           0x2166, 0x2146, 0x2106, 0x2100, Lock::caps},
  {0x0A, "KeyG",           0x2267, 0x2247, 0x2207, 0x2200, Lock::caps},
  {0x0B, "KeyH",           0x2368, 0x2348, 0x2308, 0x2300, Lock::caps},
  {0x0C, "KeyI",           0x1769, 0x1749, 0x1709, 0x1700, Lock::caps},
  {0x0D, "KeyJ",           0x246A, 0x244A, 0x240A, 0x2400, Lock::caps},
  {0x0E, "KeyK",           0x256B, 0x254B, 0x250B, 0x2500, Lock::caps},
  {0x0F, "KeyL",           0x266C, 0x264C, 0x260C, 0x2600, Lock::caps},
  {0x10, "KeyM",           0x326D, 0x324D, 0x320D, 0x3200, Lock::caps},
  {0x11, "KeyN",           0x316E, 0x314E, 0x310E, 0x3100, Lock::caps},
  {0x12, "KeyO",           0x186F, 0x184F, 0x180F, 0x1800, Lock::caps},
  {0x13, "KeyP",           0x1970, 0x1950, 0x1910, 0x1900, Lock::caps},
  {0x14, "KeyQ",           0x1071, 0x1051, 0x1011, 0x1000, Lock::caps},
  {0x15, "KeyR",           0x1372, 0x1352, 0x1312, 0x1300, Lock::caps},
  {0x16, "KeyS",           0x1F73, 0x1F53, 0x1F13, 0x1F00, Lock::caps},
  {0x17, "KeyT",           0x1474, 0x1454, 0x1414, 0x1400, Lock::caps},
  {0x18, "KeyU",           0x1675, 0x1655, 0x1615, 0x1600, Lock::caps},
  {0x19, "KeyV",           0x2F76, 0x2F56, 0x2F16, 0x2F00, Lock::caps},
  {0x1A, "KeyW",           0x1177, 0x1157, 0x1117, 0x1100, Lock::caps},
  {0x1B, "KeyX",           0x2D78, 0x2D58, 0x2D18, 0x2D00, Lock::caps},
  {0x1C, "KeyY",           0x1579, 0x1559, 0x1519, 0x1500, Lock::caps},
  {0x1D, "KeyZ",           0x2C7A, 0x2C5A, 0x2C1A, 0x2C00, Lock::caps},
  // The digit row: Alt gives scan codes 0x78 to 0x83; Ctrl has codes only for 2, 6 and -.
  {0x1E, "Digit1",         0x0231, 0x0221, None,   0x7800, Lock::none},
  {0x1F, "Digit2",         0x0332, 0x0340, 0x0300, 0x7900, Lock::none},
  {0x20, "Digit3",         0x0433, 0x0423, None,   0x7A00, Lock::none},
  {0x21, "Digit4",         0x0534, 0x0524, None,   0x7B00, Lock::none},
  {0x22, "Digit5",         0x0635, 0x0625, None,   0x7C00, Lock::none},
  {0x23, "Digit6",         0x0736, 0x075E, 0x071E, 0x7D00, Lock::none},
  {0x24, "Digit7",         0x0837, 0x0826, None,   0x7E00, Lock::none},
  {0x25, "Digit8",         0x0938, 0x092A, None,   0x7F00, Lock::none},
  {0x26, "Digit9",         0x0A39, 0x0A28, None,   0x8000, Lock::none},
  {0x27, "Digit0",         0x0B30, 0x0B29, None,   0x8100, Lock::none},
  {0x2D, "Minus",          0x0C2D, 0x0C5F, 0x0C1F, 0x8200, Lock::none},
  {0x2E, "Equal",          0x0D3D, 0x0D2B, None,   0x8300, Lock::none},
  // Punctuation.
  {0x2F, "BracketLeft",    0x1A5B, 0x1A7B, 0x1A1B, 0x1A00, Lock::none},
  {0x30, "BracketRight",   0x1B5D, 0x1B7D, 0x1B1D, 0x1B00, Lock::none},
  {0x33, "Semicolon",      0x273B, 0x273A, None,   0x2700, Lock::none},
  {0x34, "Quote",          0x2827, 0x2822, None,   0x2800, Lock::none},
  {0x35, "Backquote",      0x2960, 0x297E, None,   0x2900, Lock::none},
  {0x31, "Backslash",      0x2B5C, 0x2B7C, 0x2B1C, 0x2B00, Lock::none},
  // The key beside Enter on a 102-key keyboard; browsers name it Backslash too.
  {0x32, nullptr,          0x2B5C, 0x2B7C, 0x2B1C, 0x2B00, Lock::none},
  {0x64, "IntlBackslash",  0x565C, 0x567C, None,   None,   Lock::none},
  {0x36, "Comma",          0x332C, 0x333C, None,   0x3300, Lock::none},
  {0x37, "Period",         0x342E, 0x343E, None,   0x3400, Lock::none},
  {0x38, "Slash",          0x352F, 0x353F, None,   0x3500, Lock::none},
  // Control keys.
  {0x29, "Escape",         0x011B, 0x011B, 0x011B, 0x0100, Lock::none},
  {0x2A, "Backspace",      0x0E08, 0x0E08, 0x0E7F, 0x0E00, Lock::none},
  {0x2B, "Tab",            0x0F09, 0x0F00, 0x9400, 0xA500, Lock::none},
  {0x28, "Enter",          0x1C0D, 0x1C0D, 0x1C0A, 0x1C00, Lock::none},
  {0x2C, "Space",          0x3920, 0x3920, 0x3920, 0x3920, Lock::none},
  // Function keys.
  {0x3A, "F1",             0x3B00, 0x5400, 0x5E00, 0x6800, Lock::none},
  {0x3B, "F2",             0x3C00, 0x5500, 0x5F00, 0x6900, Lock::none},
  {0x3C, "F3",             0x3D00, 0x5600, 0x6000, 0x6A00, Lock::none},
  {0x3D, "F4",             0x3E00, 0x5700, 0x6100, 0x6B00, Lock::none},
  {0x3E, "F5",             0x3F00, 0x5800, 0x6200, 0x6C00, Lock::none},
  {0x3F, "F6",             0x4000, 0x5900, 0x6300, 0x6D00, Lock::none},
  {0x40, "F7",             0x4100, 0x5A00, 0x6400, 0x6E00, Lock::none},
  {0x41, "F8",             0x4200, 0x5B00, 0x6500, 0x6F00, Lock::none},
  {0x42, "F9",             0x4300, 0x5C00, 0x6600, 0x7000, Lock::none},
  {0x43, "F10",            0x4400, 0x5D00, 0x6700, 0x7100, Lock::none},
  {0x44, "F11",            0x8500, 0x8700, 0x8900, 0x8B00, Lock::none},
  {0x45, "F12",            0x8600, 0x8800, 0x8A00, 0x8C00, Lock::none},
  // The numeric pad: the normal column is the cursor key, the shifted column the digit; Num Lock
  // turns them round. Alt with a digit composes a code, which this keymap leaves out.
  {0x5F, "Numpad7",        0x4700, 0x4737, 0x7700, None,   Lock::num},
  {0x60, "Numpad8",        0x4800, 0x4838, 0x8D00, None,   Lock::num},
  {0x61, "Numpad9",        0x4900, 0x4939, 0x8400, None,   Lock::num},
  {0x5C, "Numpad4",        0x4B00, 0x4B34, 0x7300, None,   Lock::num},
  {0x5D, "Numpad5",        0x4C00, 0x4C35, 0x8F00, None,   Lock::num},
  {0x5E, "Numpad6",        0x4D00, 0x4D36, 0x7400, None,   Lock::num},
  {0x59, "Numpad1",        0x4F00, 0x4F31, 0x7500, None,   Lock::num},
  {0x5A, "Numpad2",        0x5000, 0x5032, 0x9100, None,   Lock::num},
  {0x5B, "Numpad3",        0x5100, 0x5133, 0x7600, None,   Lock::num},
  {0x62, "Numpad0",        0x5200, 0x5230, 0x9200, None,   Lock::num},
  {0x63, "NumpadDecimal",  0x5300, 0x532E, 0x9300, None,   Lock::num},
  {0x55, "NumpadMultiply", 0x372A, 0x372A, 0x9600, 0x3700, Lock::none},
  {0x56, "NumpadSubtract", 0x4A2D, 0x4A2D, 0x8E00, 0x4A00, Lock::none},
  {0x57, "NumpadAdd",      0x4E2B, 0x4E2B, 0x9000, 0x4E00, Lock::none},
  {0x54, "NumpadDivide",   0xE02F, 0xE02F, 0x9500, 0xA400, Lock::none},
  {0x58, "NumpadEnter",    0xE00D, 0xE00D, 0xE00A, 0xA600, Lock::none},
  // The separate cursor and editing keys of the enhanced keyboard.
  {0x49, "Insert",         0x52E0, 0x52E0, 0x92E0, 0xA200, Lock::none},
  {0x4C, "Delete",         0x53E0, 0x53E0, 0x93E0, 0xA300, Lock::none},
  {0x4A, "Home",           0x47E0, 0x47E0, 0x77E0, 0x9700, Lock::none},
  {0x4D, "End",            0x4FE0, 0x4FE0, 0x75E0, 0x9F00, Lock::none},
  {0x4B, "PageUp",         0x49E0, 0x49E0, 0x84E0, 0x9900, Lock::none},
  {0x4E, "PageDown",       0x51E0, 0x51E0, 0x76E0, 0xA100, Lock::none},
  {0x52, "ArrowUp",        0x48E0, 0x48E0, 0x8DE0, 0x9800, Lock::none},
  {0x51, "ArrowDown",      0x50E0, 0x50E0, 0x91E0, 0xA000, Lock::none},
  {0x50, "ArrowLeft",      0x4BE0, 0x4BE0, 0x73E0, 0x9B00, Lock::none},
  {0x4F, "ArrowRight",     0x4DE0, 0x4DE0, 0x74E0, 0x9D00, Lock::none},
  // Print Screen prints the screen on the PC; only Ctrl+Print Screen reaches the buffer.
  {0x46, "PrintScreen",    None,   None,   0x7200, None,   Lock::none},
};
// clang-format on

// The keys that have a rule of their own rather than a row: the lock keys, Pause and Enter.
enum Usage : std::uint8_t {
  Enter = 0x28,
  ScrollLock = 0x47,
  Pause = 0x48,
  NumLock = 0x53,
  NumpadEnter = 0x58,
};

// The keyboard page's usages run from 0 to 0xE7 (the modifiers are the last eight).
constexpr int UsageCount = 0xE8;

// The rows by usage, for a look-up in one step.
constexpr auto RowIndex = [] {
  std::array<std::int16_t, UsageCount> index{};
  index.fill(-1);
  for (std::size_t i = 0; i < std::size(KeyRows); ++i) {
    index[KeyRows[i].usage] = static_cast<std::int16_t>(i);
  }
  return index;
}();

// The names of the keys with a rule of their own, besides those of the rows.
struct NamedUsage {
  const char* code;
  std::uint8_t usage;
};
constexpr NamedUsage RuleKeys[] = {
    {"ScrollLock", ScrollLock}, {"Pause", Pause}, {"NumLock", NumLock}};

// Ctrl+Break leaves the entry whose codes are both 0.
constexpr Code CtrlBreak = 0x0000;

KeyAction entryFor(Code code) {
  if (code == None) return {KeyActionKind::keyDownOnly, {0, 0}};
  return {KeyActionKind::bufferEntry,
          {static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)}};
}

}  // namespace

KeyAction biosKeyFor(int usage, const KeyModifiers& modifiers) {
  switch (usage) {
    // The Pause key sends Ctrl+NumLock, which the key handler withholds; with Ctrl it is Break.
    case Pause:
      return modifiers.ctrl ? entryFor(CtrlBreak) : KeyAction{KeyActionKind::withheld, {0, 0}};
    case NumLock:
      if (modifiers.ctrl) return {KeyActionKind::withheld, {0, 0}};
      return {KeyActionKind::keyDownOnly, {0, 0}};
    // The BIOS takes Ctrl+Scroll Lock for Break too, for keyboards without a Break key.
    case ScrollLock:
      if (modifiers.ctrl) return entryFor(CtrlBreak);
      return {KeyActionKind::keyDownOnly, {0, 0}};
    case Enter:
    case NumpadEnter:
      if (modifiers.alt) return {KeyActionKind::toggleFullscreen, {0, 0}};
      break;
    default: break;
  }
  if (usage < 0 || usage >= UsageCount) return entryFor(None);
  const std::int16_t index = RowIndex[static_cast<std::size_t>(usage)];
  // Modifiers, lock keys and every key the PC keyboard lacks go down without a code.
  if (index < 0) return entryFor(None);
  const KeyRow& row = KeyRows[index];
  if (modifiers.alt) return entryFor(row.alt);
  if (modifiers.ctrl) return entryFor(row.ctrl);
  bool shifted = modifiers.shift;
  if (row.lock == Lock::caps && modifiers.capsLock) shifted = !shifted;
  if (row.lock == Lock::num && modifiers.numLock) shifted = !shifted;
  return entryFor(shifted ? row.shift : row.normal);
}

int usageForKeyCode(std::string_view code) {
  for (const KeyRow& row : KeyRows) {
    if (row.code != nullptr && code == row.code) return row.usage;
  }
  for (const NamedUsage& key : RuleKeys) {
    if (code == key.code) return key.usage;
  }
  return 0;
}

}  // namespace peldo
