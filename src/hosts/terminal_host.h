// The terminal host: the picture drawn with terminal graphics (libchafa), keys read from the
// terminal, real time from a monotonic clock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace peldo {

// The ways a terminal can show a picture, in the order detection prefers them.
enum class TerminalGraphics : std::uint8_t { kitty, sixels, iterm2, symbols };

// Reads a PELDO_TERMINAL value: symbols, sixels, kitty or iterm2.
std::optional<TerminalGraphics> parseTerminalGraphics(std::string_view text);
std::string_view terminalGraphicsName(TerminalGraphics graphics);

// The best graphics that the terminal described by `environment` (NAME=value strings, ended by a
// null pointer) offers, from chafa's terminal database. Inside tmux or screen it is symbols,
// since they do not pass pictures through to the terminal around them.
TerminalGraphics detectTerminalGraphics(char** environment);

// Reads a PELDO_TERMINAL_FPS value: a positive number of pictures a second, at most 1000.
std::optional<double> parseTerminalFps(std::string_view text);
inline constexpr double DefaultTerminalFps = 30;

// The terminal's size in cells, and in pixels where the terminal tells it (else 0).
struct TerminalSize {
  int columns;
  int rows;
  int widthPixels;
  int heightPixels;
};

// Where the picture goes: its top-left cell (counted from 0) and its size in cells.
struct PictureArea {
  int column;
  int row;
  int columns;
  int rows;
  friend bool operator==(const PictureArea&, const PictureArea&) = default;
};

// The largest area of the 4:3 shape of the VGA screen that fits the terminal, centred. The cell
// shape comes from the pixel size where the terminal tells it, else a cell is taken to be twice
// as tall as wide. Pictures drawn as images leave the bottom row free, so that the cursor left
// below an image never scrolls the screen.
PictureArea pictureArea(const TerminalSize& size, TerminalGraphics graphics);

// Decides which pictures a presentation capped at `fps` pictures a second shows: the first one
// at or after each due time. Due times follow each other by one period, so that pictures coming
// at 70 a second give 30 a second on average; after a gap they start afresh.
class PresentationCap {
 public:
  explicit PresentationCap(double fps) : period_(1.0 / fps) {}
  bool admit(double seconds);
  // When the next picture may be shown, in seconds.
  double nextDue() const { return next_; }

 private:
  double period_;
  double next_ = 0;
  bool started_ = false;
};

// Turns pictures into the bytes that draw them, through libchafa, in the picture area of a
// terminal of a given size.
class PictureEncoder {
 public:
  PictureEncoder(TerminalGraphics graphics, const TerminalSize& size, char** environment);
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  const PictureArea& area() const;
  TerminalGraphics graphics() const;

  // Appends to `out` the bytes that draw `picture` into the area, placing the cursor at the
  // area's cells itself, so that the output does not depend on where the cursor was. Nothing
  // is cleared.
  void encode(const Picture& picture, std::string& out);
  // One presentation as the terminal host writes it: the picture wrapped in synchronised output
  // (ESC [ ? 2026 h ... l), so the terminal shows it whole, after a clear of the screen when
  // `clearFirst` (the area moved).
  void encodePresentation(const Picture& picture, bool clearFirst, std::string& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A host that plays the intro in the terminal it runs in (its controlling terminal). Standard
// input and output are the console when they are terminals: the text scenes then draw into the
// picture, and pollKey takes keys typed into the terminal. It reads PELDO_TERMINAL (the graphics,
// detected when unset) and PELDO_TERMINAL_FPS (the most pictures a second, 30 when unset); a
// value it cannot read is named on standard error and left at its default.
//
// While the picture is shown the terminal is in raw mode, on its alternate screen, with the
// cursor hidden; its Ctrl+C, Ctrl+\ and Ctrl+Z stay signals when keys are not read from it
// (standard input is no terminal, or another one). Every way out puts it back as it was: the end
// of the run; a fatal error (its report, held back while the picture is shown, goes to the
// normal screen before the prompt waits for a key, still read raw); SIGINT, SIGTERM, SIGHUP or
// SIGQUIT (the run ends at its next call into the host with exit code 128 + the signal's number;
// a second such signal ends the program at once); a hang-up of the terminal or a read error on
// it (as SIGHUP); a write error on the terminal (exit code 1, named on standard error); standard
// output closed by its reader (EPIPE: exit code 141, as SIGPIPE, ignored meanwhile, would give);
// and SIGSEGV, SIGABRT or SIGBUS, which then take their course. SIGTSTP gives the terminal back
// until the program is continued; after any stop, SIGSTOP's too, the terminal is taken again and
// the picture drawn afresh.
// Keys typed during the run are read from the terminal (when it is standard input), and so are
// not left for the shell afterwards.
std::unique_ptr<Host> makeTerminalHost();

}  // namespace peldo
