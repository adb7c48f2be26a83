// What the terminal says of itself: its answers to the host's queries, and how they are asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hosts/terminal_settings.h"

namespace peldo {

// What the terminal answered.
struct TerminalAnswers {
  bool answered = false;  // its primary device attributes came, so every answer before them did
  bool sixels = false;    // those attributes include 4
  bool kitty = false;     // kitty's graphics protocol answered its query
  bool kittySharedMemory = false;  // it read an image from a shared-memory object of ours
  bool kittyTempFile = false;      // it read an image from a temporary file of ours
  int cellWidth = 0;               // a cell in pixels (CSI 16 t), 0 where not told
  int cellHeight = 0;
};

// The image ids of the kitty queries: plain, from shared memory, from a temporary file.
inline constexpr int KittyQueryId = 31;
inline constexpr int KittySharedMemoryQueryId = 32;
inline constexpr int KittyTempFileQueryId = 33;

// Takes the terminal's answers out of `bytes`, as far as they are complete: the primary device
// attributes (CSI ? ... c), the cell size (CSI 6 ; height ; width t) and kitty's graphics
// answers (ESC _ G i=ID;OK ESC \), recorded in `answers`. Every other byte (the keys typed
// meanwhile) is appended to `typed` as it came. Gives how many bytes were used up; the rest
// starts a sequence still arriving, unless `complete` says no more will come.
std::size_t takeTerminalAnswers(std::span<const std::uint8_t> bytes, bool complete,
                                TerminalAnswers& answers, std::string& typed);

// The graphics the answers show, best first: kitty's, sixels, else what the environment
// (NAME=value strings ended by a null pointer) tells of the terminal for iTerm2 images, else
// symbols. Without an answer, detectTerminalGraphics's guess from the environment alone.
// Inside tmux or screen it is always symbols.
TerminalGraphics chooseTerminalGraphics(const TerminalAnswers& answers, char** environment);

// How long the host waits for the answers before it goes by the environment alone. A terminal
// answers at once; over a slow link the answers come later and are then dropped as they come.
inline constexpr std::chrono::milliseconds AnswerWait{250};

// Asks the terminal on `fd` (in raw mode, read without blocking) what it offers, and waits up to
// `wait` for the answers: the device attributes are asked last, so that their answer ends the
// wait. With `askKitty` it also asks kitty's graphics protocol whether it takes images, images
// in shared memory and images in a temporary file (which it can read only when it runs on this
// machine). Bytes typed meanwhile go to `typed`.
TerminalAnswers queryTerminal(int fd, bool askKitty, std::chrono::milliseconds wait,
                              std::string& typed);

}  // namespace peldo
