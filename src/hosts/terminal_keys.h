// The bytes a terminal sends for its keys, turned into BIOS keyboard buffer entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/keyboard.h"

namespace peldo {

// The longest unfinished escape sequence kept waiting for its end. Key sequences are far
// shorter, so anything longer is noise and is dropped.
inline constexpr std::size_t MaxPendingKeyBytes = 32;
// The longest unfinished answer of kitty's graphics protocol kept waiting for its end.
inline constexpr std::size_t MaxPendingAnswerBytes = 256;

struct TerminalKeys {
  std::vector<KeyEntry> keys;  // oldest first
  std::size_t consumed = 0;    // bytes used up; the rest starts a sequence still arriving
};

// Reads the bytes of typed keys as a terminal sends them, as the PC's BIOS would have put those
// keys into its buffer:
// - printable and control bytes as themselves, with the scan code of their key on a US layout
//   (Ctrl+C is 3, Enter 13, Backspace 127, Ctrl+Space 0 and scan code 3, as on the PC);
// - the sequences of cursor, editing and function keys, with or without Shift, Ctrl or Alt,
//   as character code 0 and the PC's scan code (cursor up 0, 72; F1 0, 59; Ctrl+Left 0, 115);
// - Esc followed by a letter, digit or punctuation key (what Alt+key sends) as 0 and the scan
//   code of Alt with that key;
// - UTF-8 characters as their code page 437 byte; characters code page 437 lacks give no key;
// - sequences that are no key (unknown ones, terminal reports such as the device attributes,
//   the cell size and kitty's graphics answers, ESC _ G ... ESC \) give nothing.
// `inputPaused` tells that no further byte came during a short wait after the last one: an
// unfinished sequence at the end is then taken as it stands, so that a lone Esc is the Esc key.
// Without it such a tail is left unconsumed (shorter than MaxPendingKeyBytes, or than
// MaxPendingAnswerBytes for a graphics answer) to be read again
// with the bytes that follow. Parsing a stream in pieces gives the same keys as parsing it whole.
TerminalKeys parseTerminalKeys(std::span<const std::uint8_t> bytes, bool inputPaused);

}  // namespace peldo
