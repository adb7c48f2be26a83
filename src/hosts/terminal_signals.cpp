// The terminal host's signal handler and its emergency restore of the terminal.
#include "hosts/terminal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "hosts/posix_io.h"

namespace peldo {

namespace {

constexpr int HandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGWINCH,
                                  SIGTSTP, SIGCONT, SIGSEGV, SIGABRT, SIGBUS};

// What the handler shares with the host is atomic and lock-free (see hosts/posix_io.cpp).
std::atomic<bool> pendingResize{false};
std::atomic<bool> pendingSuspend{false};
std::atomic<bool> pendingContinue{false};
std::atomic<int> terminalFd{-1};

termios emergencyModes;
termios emergencyStdinModes;
std::atomic<int> emergencyStdinFd{-1};
std::atomic<bool> emergencyScreenShown{false};
std::atomic<bool> emergencyArmed{false};

void emergencyRestore() {
  if (!emergencyArmed.load()) return;
  const int tty = terminalFd.load();
  if (emergencyScreenShown.load()) (void)!write(tty, RestoreSequence, sizeof RestoreSequence - 1);
  tcsetattr(tty, TCSANOW, &emergencyModes);
  if (const int in = emergencyStdinFd.load(); in >= 0) tcsetattr(in, TCSANOW, &emergencyStdinModes);
}

extern "C" void onTerminalSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS) {
    // The program cannot go on. With the terminal put back, the signal does what it would have
    // done without the host (a core dump by default): raised again, it waits until this handler
    // returns; a fault comes back by itself when the instruction runs again.
    emergencyRestore();
    restorePreviousAction(signal);
    raise(signal);
    errno = savedErrno;
    return;
  }
  if (signal == SIGWINCH) {
    pendingResize = true;
  } else if (signal == SIGTSTP) {
    pendingSuspend = true;
  } else if (signal == SIGCONT) {
    pendingContinue = true;
  } else if (recordEndingSignal(signal) != 0 && emergencyArmed.load()) {
    emergencyRestore();
    _exit(128 + signal);
  }
  wakeFromSignal();
  errno = savedErrno;
}

}  // namespace

int controllingTerminal() {
  if (terminalFd.load() < 0) {
    terminalFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  return terminalFd.load();
}

void installTerminalSignalHandler() {
  drainSignalWake();
  clearEndingSignal();
  pendingResize = false;
  pendingSuspend = false;
  pendingContinue = false;
  installSignalHandler(HandledSignals, onTerminalSignal);
}

void restoreTerminalSignalActions() { restoreSignalActions(HandledSignals); }

bool resizePending() { return pendingResize.load(); }
bool takeResize() { return pendingResize.exchange(false); }
bool takeSuspend() { return pendingSuspend.exchange(false); }
bool takeContinue() { return pendingContinue.exchange(false); }

void armEmergencyRestore(int tty, const termios& modes, int stdinFd, const termios& stdinModes) {
  terminalFd = tty;
  emergencyModes = modes;
  emergencyStdinModes = stdinModes;
  emergencyStdinFd = stdinFd;
  emergencyArmed = true;
}

void setEmergencyScreenShown(bool shown) { emergencyScreenShown = shown; }

void disarmEmergencyRestore() { emergencyArmed = false; }

}  // namespace peldo
