// What both interactive hosts do with POSIX: ending signals, raw terminal keys, whole writes.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace peldo {

using SteadyClock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Signals

// The signals that end a run: the host ends it at its next call with 128 + the signal's number,
// once it has closed its window or given its terminal back.
inline constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Records `signal` as the one that asked the run to end and wakes a wait on signalWakeFd. Gives
// the signal recorded before it, 0 when there was none. Safe in a signal handler on any thread:
// it only stores and writes.
int recordEndingSignal(int signal);
// The ending signal recorded, 0 while there is none; clearEndingSignal forgets it.
int pendingEndingSignal();
void clearEndingSignal();
// A signal handler that does nothing but recordEndingSignal.
extern "C" void onEndingSignal(int signal);

// A pipe that handlers write one byte to, so that a host waiting in poll on another thread than
// the one that took the signal wakes up. Opened by the first installSignalHandler and never
// closed: a handler on another thread may still be about to write to it when the host has gone.
// Gives -1 when it could not be opened (a signal is then seen at the next call into the host).
int signalWakeFd();
// Writes the wake byte; safe in a signal handler.
void wakeFromSignal();
// Takes every wake byte written so far, so that the next poll waits again.
void drainSignalWake();

// Installs `handler` for each of `signals`, keeping the actions it replaces. The handler runs
// with all of `signals` blocked (one at a time: a second waits until the first is recorded) and
// without SA_RESTART, so that a wait it interrupts is cut short and the run can end.
void installSignalHandler(std::span<const int> signals, void (*handler)(int));
// Puts back the actions that installSignalHandler replaced. Installing again after it is fine.
// An ending signal whose action was the default one instead ends the program at once with 128 +
// its number: one that comes while the program is on its way out, after the run has ended
// another way (a hang-up seen on the terminal and then the SIGHUP that a shell passes on, a
// second Ctrl+C), ends it with that exit code like any other ending signal, rather than by the
// default's death by the signal, which for SIGQUIT dumps core. An ignored one stays ignored.
void restoreSignalActions(std::span<const int> signals);
// Puts back the action of one signal that installSignalHandler replaced, as above. Safe in a
// handler (for a crash that should take its course once the terminal has been put back).
void restorePreviousAction(int signal);

// While it lives, a write to a standard output whose reader has gone (peldo | head) fails with
// EPIPE, so that the host can end the run with its window closed or its terminal given back;
// SIGPIPE itself would end the program on the spot. The previous action comes back at the end.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe();
  ~IgnoredSigpipe();
  IgnoredSigpipe(const IgnoredSigpipe&) = delete;
  IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
};

// ---------------------------------------------------------------------------------------------
// Keys from a terminal

// The modes `saved` with raw input: every byte as it is typed, no echo, no translation, no flow
// control. With `keepSignals` the terminal's Ctrl+C, Ctrl+\ and Ctrl+Z stay signals.
termios rawModes(const termios& saved, bool keepSignals);

// How long input must stay quiet after an Esc before the Esc counts as the key alone. Terminals
// send a key's sequence at once; 50 ms is far below the time between two keystrokes.
inline constexpr std::chrono::milliseconds EscWait{50};

// The bytes typed on a terminal in raw mode, read as they come and turned into keys.
class TerminalKeyReader {
 public:
  // Reads every byte typed on `fd` so far, waiting up to `waitMilliseconds` for the first (0:
  // not at all). Gives false when the terminal has gone: the end of its input, a hang-up, or a
  // read error such as EIO.
  bool read(int fd, int waitMilliseconds);
  // The keys the bytes read so far make, oldest first. An unfinished sequence at the end waits
  // for the rest, unless input has been quiet for EscWait: then it counts as it stands.
  std::vector<KeyEntry> takeKeys();
  // How long until an unfinished sequence counts as it stands; none when no bytes wait.
  std::optional<SteadyClock::duration> untilQuiet() const;

 private:
  std::vector<std::uint8_t> bytes_;
  SteadyClock::time_point lastInput_{};
};

// What readByte gives besides a byte.
inline constexpr int EndOfInput = -1;
inline constexpr int NoByteYet = -2;

// Reads one byte of `fd`, waiting up to `waitMilliseconds` (negative: as long as it takes) and
// no longer once `wakeFd` (when not negative) is readable. Gives the byte, EndOfInput at the end
// of the input or on a read error, or NoByteYet when the wait ended without one.
int readByte(int fd, int waitMilliseconds, int wakeFd = -1);

// ---------------------------------------------------------------------------------------------
// Output

// How writeAll waits while the file has no room for more.
struct WriteWait {
  // When to give up (ETIMEDOUT); none: as long as it takes.
  std::optional<SteadyClock::time_point> deadline{};
  // Watched for input beside the file (a signal's wake byte, keys typed); -1 for none. Input on
  // one of them ends a wait early, and `waited` is to take it.
  std::array<int, 2> watched{-1, -1};
  // The longest a wait lasts before `waited` is called again; negative: no limit.
  int sliceMilliseconds = -1;
  // Called after every wait that did not give room (input came, a signal interrupted it, a slice
  // passed). It may end the run by throwing; false stops the write (ECANCELED).
  std::function<bool()> waited{};
};

// Writes all of `bytes` to `fd`, in pieces of at most PIPE_BUF bytes, each once poll says the
// file has room, so that a full pipe holds the write in a wait that signals and input end
// rather than in write itself. Gives 0, or the error that stopped it: ETIMEDOUT and ECANCELED as
// above, EPIPE when the reader has gone, EIO on a terminal that has hung up, and so on.
int writeAll(int fd, std::string_view bytes, const WriteWait& wait = {});

// How the run ends after a write to its output failed with `error`.
struct WriteFailure {
  int exitCode;
  std::string message;  // for standard error; empty when the ending speaks for itself
};
// `output` names the file ("standard output", "the terminal") and `terminal` says whether it is
// a terminal. An ending signal already recorded (`endingSignal`, 0 for none) is what ended the
// run, the failure most likely its consequence (Ctrl+C ends the reader of a pipe too): its code,
// without a word. Else the reader gone (EPIPE) ends the run as SIGPIPE would have (141); EIO on
// a terminal is its hang-up and ends the run as SIGHUP would have (129); any other failure is
// named and gives exit code 1.
WriteFailure writeFailure(int error, std::string_view output, bool terminal, int endingSignal = 0);
// Writes the failure's message to standard error and ends the run with its exit code
// (ProgramExit), with the ending signal recorded so far. The host has given back its window or
// terminal first.
[[noreturn]] void endRunAfterWriteFailure(int error, std::string_view output, bool terminal);

// A host's write of `bytes` to its standard output (`fd`, a terminal where `terminal` says so).
// Gives true when `wait.waited` stopped it (ECANCELED: the run is to end at its next abort test),
// false when all of it went or the deadline came first (what did not fit is dropped). Any other
// failure ends the run: `giveBack` closes the window or gives the terminal back, and then
// endRunAfterWriteFailure.
bool writeStdoutOrEndRun(int fd, std::string_view bytes, const WriteWait& wait, bool terminal,
                         const std::function<void()>& giveBack);

}  // namespace peldo
