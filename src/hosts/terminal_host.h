// The terminal host: the picture drawn with terminal graphics (symbols, sixels, kitty or iTerm2
// images), keys read from the terminal, real time from a monotonic clock.
#pragma once

#include <memory>

#include "platform/host.h"

namespace peldo {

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
// a second such signal ends the program at once); a hang-up of the terminal, a read error on it
// or EIO on a write to it (as SIGHUP); any other write error on the terminal or on standard
// output (exit code 1, named on standard error); standard output closed by its reader (EPIPE:
// exit code 141, as SIGPIPE, ignored meanwhile, would give); and SIGSEGV, SIGABRT or SIGBUS,
// which then take their course. SIGTSTP gives the terminal back until the program is continued;
// after any stop, SIGSTOP's too, the terminal is taken again and the picture drawn afresh.
// While standard output has no room (a slow reader), the terminal is still looked after: the
// signals above end the run, and a key typed ends it at the next abort test, the text still to
// be written then going only as far as it fits at once.
// Keys typed during the run are read from the terminal (when it is standard input), and so are
// not left for the shell afterwards.
std::unique_ptr<Host> makeTerminalHost();

}  // namespace peldo
