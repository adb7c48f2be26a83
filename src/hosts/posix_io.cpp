// The ending signals, raw terminal keys and whole writes that both interactive hosts share.
#include "hosts/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "hosts/terminal_keys.h"
#include "platform/program.h"

namespace peldo {

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

// A handler may run on any thread (SDL's, chafa's), so what it shares with the host is atomic,
// and lock-free so that it never waits on a lock the thread it interrupted holds.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The latest signal wins: SIGINT followed by SIGTERM leaves 15 here, and the second
// recordEndingSignal returns 2. Zero can stand for none because no signal has that number.
std::atomic<int> recordedSignal{0};
std::atomic<int> wakeReadFd{-1};
std::atomic<int> wakeWriteFd{-1};

// `previous` holds a saved action only while `installed` is true; restorePreviousAction clears the
// flag to claim it.
struct SignalSlot {
  struct sigaction previous {};
  std::atomic<bool> installed{false};
};
// Indexed by the signal number itself, so callers must pass numbers below NSIG. Static storage
// lets a handler reach a slot without allocating.
SignalSlot slots[NSIG];

// Both ends are non-blocking: a full pipe makes the handler's write fail instead of stalling it,
// and an empty one ends drainSignalWake's loop.
void openSignalWake() {
  int fds[2];
  if (wakeReadFd.load() < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeReadFd = fds[0];
    wakeWriteFd = fds[1];
  }
}

}  // namespace

int recordEndingSignal(int signal) {
  // The signal is stored before the wake byte goes out, so a host woken by the byte already finds
  // it in pendingEndingSignal.
  const int before = recordedSignal.exchange(signal);
  wakeFromSignal();
  return before;
}

int pendingEndingSignal() { return recordedSignal.load(); }
void clearEndingSignal() { recordedSignal = 0; }

extern "C" void onEndingSignal(int signal) {
  // The write to the pipe may change errno, and the interrupted code may be just about to read the
  // value its own call left there.
  const int savedErrno = errno;
  recordEndingSignal(signal);
  errno = savedErrno;
}

int signalWakeFd() { return wakeReadFd.load(); }

void wakeFromSignal() {
  if (const int fd = wakeWriteFd.load(); fd >= 0) {
    // The value is never looked at. A write that fails on a full pipe loses nothing, since the
    // pipe is then readable anyway.
    const char byte = 0;
    (void)!write(fd, &byte, 1);
  }
}

void drainSignalWake() {
  if (const int fd = wakeReadFd.load(); fd >= 0) {
    char drain[64];
    while (read(fd, drain, sizeof drain) > 0) {
    }
  }
}

void installSignalHandler(std::span<const int> signals, void (*handler)(int)) {
  // The pipe comes before the handlers, so that the first signal caught already has somewhere to
  // write its wake byte.
  openSignalWake();
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int signal : signals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;
  for (const int signal : signals) {
    SignalSlot& slot = slots[signal];
    // Installed twice, the first action before is the one to keep.
    struct sigaction* previous = slot.installed.load() ? nullptr : &slot.previous;
    sigaction(signal, &action, previous);
    slot.installed = true;
  }
}

void restoreSignalActions(std::span<const int> signals) {
  for (const int signal : signals) restorePreviousAction(signal);
}

namespace {

// An ending signal that comes once the host has let the signals go, on the program's way out:
// the program ends at once with the code the signal gives, as it would have by the signal itself.
extern "C" void onLateEndingSignal(int signal) { _exit(128 + signal); }

bool isEndingSignal(int signal) {
  return std::find(std::begin(EndingSignals), std::end(EndingSignals), signal) !=
         std::end(EndingSignals);
}

}  // namespace

void restorePreviousAction(int signal) {
  SignalSlot& slot = slots[signal];
  // The exchange lets one caller alone restore the slot; a repeated call, or one for a signal
  // never installed, changes nothing.
  if (!slot.installed.exchange(false)) return;
  // sa_handler means something only without SA_SIGINFO, hence the flag test. A signal outside
  // EndingSignals gets its default action back below.
  if (isEndingSignal(signal) && slot.previous.sa_handler == SIG_DFL &&
      (slot.previous.sa_flags & SA_SIGINFO) == 0) {
    struct sigaction late {};
    late.sa_handler = onLateEndingSignal;
    sigemptyset(&late.sa_mask);
    sigaction(signal, &late, nullptr);
    return;
  }
  sigaction(signal, &slot.previous, nullptr);
}

IgnoredSigpipe::IgnoredSigpipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The action belongs to the whole process, so overlapping objects must end in reverse order for
  // the first action to come back.
  sigaction(SIGPIPE, &ignore, &previous_);
}

IgnoredSigpipe::~IgnoredSigpipe() { sigaction(SIGPIPE, &previous_, nullptr); }

// ---------------------------------------------------------------------------------------------
// Keys from a terminal

termios rawModes(const termios& saved, bool keepSignals) {
  termios raw = saved;
  // With ICRNL off, Enter arrives as 13 rather than 10; with IXON off, Ctrl+S arrives as byte 19
  // instead of stopping output.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  if (!keepSignals) raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  raw.c_cflag |= CS8;
  // A read returns as soon as one byte is there, with no timer of its own; time limits come from
  // poll.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool TerminalKeyReader::read(int fd, int waitMilliseconds) {
  // Only the first poll may wait. Later rounds use 0, collecting what has already arrived and
  // returning once nothing is left.
  for (int wait = waitMilliseconds;; wait = 0) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, wait) <= 0) return true;
    // Bytes still queued at a hang-up set POLLIN too, so they are read before the terminal counts
    // as gone.
    if ((in.revents & POLLIN) == 0) return false;  // hung up, or not open at all
    std::uint8_t bytes[256];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n > 0) {
      bytes_.insert(bytes_.end(), bytes, bytes + n);
      lastInput_ = SteadyClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

std::vector<KeyEntry> TerminalKeyReader::takeKeys() {
  if (bytes_.empty()) return {};
  // A lone Esc read 20 ms ago passes false here and stays in bytes_ if not consumed; after 50 ms
  // of quiet it passes true.
  const TerminalKeys parsed = parseTerminalKeys(bytes_, SteadyClock::now() - lastInput_ >= EscWait);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
  return parsed.keys;
}

std::optional<SteadyClock::duration> TerminalKeyReader::untilQuiet() const {
  if (bytes_.empty()) return std::nullopt;
  const SteadyClock::duration quietFor = SteadyClock::now() - lastInput_;
  // After 20 ms of quiet this gives 30 ms; after 70 ms it gives 0, not -20, as poll takes a
  // negative timeout for an endless wait.
  return std::max(SteadyClock::duration(EscWait) - quietFor, SteadyClock::duration::zero());
}

int readByte(int fd, int waitMilliseconds, int wakeFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const nfds_t count = wakeFd >= 0 ? 2 : 1;
  // When only wakeFd is readable, fds[0].revents is 0 and no read is tried. The wake byte stays in
  // the pipe until drainSignalWake takes it.
  if (poll(fds, count, waitMilliseconds) <= 0 || fds[0].revents == 0) return NoByteYet;
  std::uint8_t byte = 0;
  const ssize_t n = ::read(fd, &byte, 1);
  if (n == 1) return byte;
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return NoByteYet;
  return EndOfInput;
}

// ---------------------------------------------------------------------------------------------
// Output

int writeAll(int fd, std::string_view bytes, const WriteWait& wait) {
  while (!bytes.empty()) {
    int timeout = wait.sliceMilliseconds;
    if (wait.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*wait.deadline - SteadyClock::now());
      // A passed deadline still allows a poll without waiting, so a file that has room goes on
      // taking bytes; only a lack of room gives ETIMEDOUT.
      if (left.count() <= 0) {
        timeout = 0;
      } else if (timeout < 0 || left.count() < timeout) {
        // The shorter limit holds: a slice of 100 ms with 30 ms left waits 30. Rounding up above
        // keeps a last fraction of a millisecond from becoming a busy loop of zero waits.
        timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
      }
    }
    pollfd fds[3] = {{fd, POLLOUT, 0}};
    nfds_t count = 1;
    for (const int watched : wait.watched) {
      if (watched >= 0) fds[count++] = pollfd{watched, POLLIN, 0};
    }
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return errno;
    if ((fds[0].revents & POLLNVAL) != 0) return EBADF;
    // Input on a watched descriptor alone lands here. POLLERR and POLLHUP go on to write instead,
    // whose errno names the failure.
    if (ready <= 0 || (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
      if (wait.deadline && SteadyClock::now() >= *wait.deadline) return ETIMEDOUT;
      if (wait.waited && !wait.waited()) return ECANCELED;
      continue;
    }
    // No more than a pipe takes at once once poll has seen room: a blocking write then never
    // waits in the kernel, where a signal taken by another thread would not end it.
    const ssize_t n = write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // EAGAIN matches neither branch, so the loop returns to poll with the same bytes.
      if (wait.waited && !wait.waited()) return ECANCELED;
    } else if (n < 0 && errno != EAGAIN) {
      return errno;
    }
  }
  return 0;
}

WriteFailure writeFailure(int error, std::string_view output, bool terminal, int endingSignal) {
  // Tested first, so a Ctrl+C that also ended the pipe's reader gives 130 for SIGINT, not 141 for
  // EPIPE.
  if (endingSignal != 0) return {128 + endingSignal, ""};
  if (error == EPIPE) return {128 + SIGPIPE, ""};
  if (error == EIO && terminal) return {128 + SIGHUP, ""};
  return {1, "peldo: cannot write to " + std::string(output) + ": " + std::strerror(error)};
}

void endRunAfterWriteFailure(int error, std::string_view output, bool terminal) {
  const WriteFailure failure = writeFailure(error, output, terminal, pendingEndingSignal());
  if (!failure.message.empty()) std::fprintf(stderr, "%s\n", failure.message.c_str());
  throw ProgramExit{failure.exitCode};
}

bool writeStdoutOrEndRun(int fd, std::string_view bytes, const WriteWait& wait, bool terminal,
                         const std::function<void()>& giveBack) {
  const int error = writeAll(fd, bytes, wait);
  if (error == 0 || error == ETIMEDOUT) return false;
  if (error == ECANCELED) return true;
  // Runs before the failure is reported, so that the message reaches a terminal already given
  // back.
  giveBack();
  endRunAfterWriteFailure(error, "standard output", terminal);
}

}  // namespace peldo
