// The terminal host's signals, and the terminal put back from within the handler.
#pragma once

#include <termios.h>

namespace peldo {

// Leaves every mode the host sets: synchronised output, colours, autowrap, the hidden cursor, the
// alternate screen. The string terminator first ends an image sequence cut off halfway.
inline constexpr char RestoreSequence[] = "\x1b\\\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// The same without its start, for when no picture was cut off: a terminal that is in no string
// and no synchronised update takes the string terminator and the update's end as errors.
inline constexpr const char* RestoreModesSequence = RestoreSequence + 10;
// The alternate screen, the cursor hidden, no autowrap (the bottom-right cell never scrolls).
inline constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";

// The controlling terminal (/dev/tty), read and written without blocking; -1 when there is none.
// Opened the first time and never closed: a handler on another thread may still be about to
// write to it after the host has given the terminal back.
int controllingTerminal();

// Installs the terminal host's handler, which records what came for the host to act on at its
// next call, between two pictures: SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run (the ending
// signal of hosts/posix_io.h); SIGWINCH is a resize; SIGTSTP asks for a stop and SIGCONT tells
// of a continuation. SIGSEGV, SIGABRT and SIGBUS, the crashes, end the program at once once the
// terminal is put back, as they would have without the host. Forgets what was recorded before.
void installTerminalSignalHandler();
void restoreTerminalSignalActions();

// What the handler recorded since the last call, each forgotten as it is taken; resizePending
// looks without taking.
bool resizePending();
bool takeResize();
bool takeSuspend();
bool takeContinue();

// The terminal as it was before the host took it, for the handler to put back when the program
// ends at once: after a crash, or when a second ending signal comes before the run got to its
// own restore. `stdinFd` is standard input when it is another terminal that the host set raw
// too, else -1. While armed, `screenShown` says whether the alternate screen is up.
void armEmergencyRestore(int terminalFd, const termios& modes, int stdinFd,
                         const termios& stdinModes);
void setEmergencyScreenShown(bool shown);
void disarmEmergencyRestore();

}  // namespace peldo
