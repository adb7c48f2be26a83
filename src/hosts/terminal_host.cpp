// The terminal host: the picture in the terminal, raw keys, real time and the terminal's restore.
#include "hosts/terminal_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/posix_io.h"
#include "hosts/terminal_encoder.h"
#include "hosts/terminal_keys.h"
#include "hosts/terminal_query.h"
#include "hosts/terminal_settings.h"
#include "hosts/terminal_signals.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/program.h"

extern char** environ;

namespace peldo {

namespace {

// Abort tests come up to millions of times a second when unpaced; the terminal is looked at
// once a millisecond at most.
constexpr auto ServiceInterval = std::chrono::milliseconds(1);
// Output still in a real terminal device's queue beyond this means the terminal is behind.
constexpr int QueuedBytesLimit = 4096;
// How long the restore waits for the terminal to take the rest of a picture under way (on a
// slow line the rest is dropped rather than making the end wait for it), and then the restore.
constexpr auto PictureRestWait = std::chrono::milliseconds(100);
constexpr auto RestoreWait = std::chrono::milliseconds(1000);
// While standard output has no room, the terminal is looked after at least this often, so that
// a lone Esc counts once input has been quiet.
constexpr int StdoutWaitSliceMilliseconds = 20;

class TerminalHost final : public Host {
 public:
  TerminalHost() : start_(SteadyClock::now()) {
    stdinIsTerminal_ = isatty(STDIN_FILENO) == 1;
    stdoutIsTerminal_ = isatty(STDOUT_FILENO) == 1;
    if (const char* text = std::getenv("PELDO_TERMINAL"); text && *text) {
      graphicsSetting_ = parseTerminalGraphics(text);
      if (!graphicsSetting_) {
        std::fprintf(stderr,
                     "peldo: PELDO_TERMINAL must be symbols, sixels, kitty or iterm2, not '%s'; "
                     "detecting the terminal's graphics\n",
                     text);
      }
    }
    double fps = DefaultTerminalFps;
    if (const char* text = std::getenv("PELDO_TERMINAL_FPS"); text && *text) {
      if (std::optional<double> value = parseTerminalFps(text)) {
        fps = *value;
      } else {
        std::fprintf(stderr,
                     "peldo: PELDO_TERMINAL_FPS must be a number of pictures a second from "
                     "above 0 to 1000, not '%s'; using %g\n",
                     text, DefaultTerminalFps);
      }
    }
    cap_ = PresentationCap(fps);
  }

  ~TerminalHost() override { restoreStartupMode(); }

  bool openDisplay() override {
    if (displayOpen_) return true;
    ttyFd_ = controllingTerminal();
    if (ttyFd_ < 0 || tcgetattr(ttyFd_, &savedModes_) != 0) {
      std::fprintf(stderr,
                   "peldo: no terminal to draw in (/dev/tty: %s); PELDO_VIDEO=window plays the "
                   "intro in a window\n",
                   std::strerror(errno));
      return false;
    }
    // Standard input on another terminal than the one drawn in is put in raw mode too. It is
    // the same terminal when it is this session's controlling terminal (the device numbers
    // cannot tell: /dev/tty has its own).
    separateStdin_ = stdinIsTerminal_ && tcgetsid(STDIN_FILENO) != getsid(0) &&
                     tcgetattr(STDIN_FILENO, &savedStdinModes_) == 0;
    installTerminalSignalHandler();
    armEmergencyRestore(ttyFd_, savedModes_, separateStdin_ ? STDIN_FILENO : -1, savedStdinModes_);
    displayOpen_ = true;
    enterTerminal();
    askTerminal();
    size_ = querySize();
    encoder_ = std::make_unique<PictureEncoder>(graphics_, size_, environ, kittyMedium_);
    return true;
  }

  void present(const Picture& picture) override {
    latest_.store(picture);
    latestWaiting_ = true;
    service();
  }

  void abortTest() override {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now - lastService_ < ServiceInterval && pendingEndingSignal() == 0 && !resizePending()) {
      return;
    }
    service();
  }

  void deliverEvents() override { readKeys(); }

  std::optional<ClockTime> realTime() override { return realTimeNow(); }

  ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) override {
    // Only the fatal error's prompt waits for ever for a key while output is held back: the
    // report and the prompt go to the normal screen first, and the keys are still read raw.
    if (deadline == Forever && untilKeyDown && !heldStdout_.empty()) giveScreenBack();
    for (;;) {
      const bool keyDown = service();
      const ClockTime now = realTimeNow();
      if (untilKeyDown && keyDown) return std::min(now, deadline);
      if (now >= deadline) return deadline;
      waitForEvents(deadline - now);
    }
  }

  bool stdinIsConsole() override { return stdinIsTerminal_; }
  bool stdoutIsConsole() override { return stdoutIsTerminal_; }

  int readStdinByte() override {
    // The byte may be long in coming (a pipe nobody writes to): meanwhile the terminal is looked
    // after as in a pause, so that a signal, a stop, a resize or the terminal's hang-up is acted
    // on. A signal handled on another thread interrupts no read here; its byte in the wake pipe
    // ends the wait instead.
    for (;;) {
      service();
      const int byte = readByte(STDIN_FILENO, 0);
      if (byte != NoByteYet) return byte;
      waitForEvents(Forever, true);
    }
  }

  void writeStdout(std::string_view bytes) override {
    // Text written to the terminal would land in the picture and be gone with the alternate
    // screen; it waits until the terminal has been given back.
    if (displayOpen_ && !screenGivenBack_ && stdoutIsTerminal_) {
      heldStdout_.append(bytes);
      return;
    }
    // Once a key typed while standard output was full has asked the run to end (at its next
    // abort test), what is written until then goes only as far as it fits at once.
    const WriteWait wait = endingByKey_ ? WriteWait{.deadline = SteadyClock::now()} : stdoutWait();
    if (writeStdoutOrEndRun(STDOUT_FILENO, bytes, wait, stdoutIsTerminal_,
                            [this] { restoreStartupMode(); })) {
      endingByKey_ = true;
    }
  }

  void restoreStartupMode() override {
    if (displayOpen_) {
      disarmEmergencyRestore();
      leaveTerminal();
      restoreTerminalSignalActions();
      displayOpen_ = false;
      screenGivenBack_ = false;
      encoder_.reset();
    }
    if (!heldStdout_.empty()) writeHeldStdout();
  }

 private:
  ClockTime realTimeNow() const {
    return clockFromNanos(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start_).count());
  }

  double secondsNow() const {
    return std::chrono::duration<double>(SteadyClock::now() - start_).count();
  }

  // The terminal's size, in pixels too where it tells it: in the size itself, or else as the
  // cell size it answered times the cells.
  TerminalSize querySize() const {
    winsize ws{};
    TerminalSize size{80, 24, 0, 0};
    if (ioctl(ttyFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      size = TerminalSize{ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel};
    }
    if ((size.widthPixels <= 0 || size.heightPixels <= 0) && cellWidth_ > 0 && cellHeight_ > 0) {
      size.widthPixels = size.columns * cellWidth_;
      size.heightPixels = size.rows * cellHeight_;
    }
    return size;
  }

  // Asks the terminal what it offers, once it is in raw mode on the alternate screen (where a
  // terminal that shows a query it does not know shows it out of sight, and the first picture
  // clears it). The graphics setting, where given, holds; the answers still give the cell size
  // and how kitty takes images. Keys typed meanwhile are the intro's; the answers are not.
  void askTerminal() {
    sendRestOfOutput(AnswerWait);
    // The Linux console shows the strings it does not know, kitty's queries among them.
    const char* term = std::getenv("TERM");
    const bool askKitty = !(term && std::string_view(term) == "linux");
    // In the background the answers could not be read here, and would go to whoever reads the
    // terminal: nothing is asked.
    std::string typed;
    const TerminalAnswers answers = tcgetpgrp(ttyFd_) == getpgrp()
                                        ? queryTerminal(ttyFd_, askKitty, AnswerWait, typed)
                                        : TerminalAnswers{};
    graphics_ = graphicsSetting_ ? *graphicsSetting_ : chooseTerminalGraphics(answers, environ);
    cellWidth_ = answers.cellWidth;
    cellHeight_ = answers.cellHeight;
    kittyMedium_ = answers.kittySharedMemory ? KittyMedium::sharedMemory
                   : answers.kittyTempFile   ? KittyMedium::tempFile
                                             : KittyMedium::direct;
    needClear_ = true;
    // Typed on the terminal: keys only where keys are read from it.
    if (!stdinIsTerminal_ || separateStdin_) return;
    const TerminalKeys keys = parseTerminalKeys(
        std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()), true);
    for (const KeyEntry& key : keys.keys) keyEvent(key.charCode, key.scanCode);
  }

  // Takes the terminal: raw mode, and unless the screen has been given back to a prompt, the
  // alternate screen with the picture drawn afresh.
  void enterTerminal() {
    // Where keys are not read from the terminal, its Ctrl+C, Ctrl+\ and Ctrl+Z stay signals,
    // since nothing else would ever see them.
    const termios raw = rawModes(savedModes_, !stdinIsTerminal_ || separateStdin_);
    tcsetattr(ttyFd_, TCSANOW, &raw);
    if (separateStdin_) {
      const termios rawStdin = rawModes(savedStdinModes_, false);
      tcsetattr(STDIN_FILENO, TCSANOW, &rawStdin);
    }
    if (screenGivenBack_) return;
    // A picture cut off by a stop is ended first, so that the terminal reads what follows.
    const bool cutOff = outputSent_ > 0 && outputSent_ < pendingOutput_.size();
    pendingOutput_.clear();
    if (cutOff) pendingOutput_.append("\x1b\\");
    pendingOutput_.append(EnterSequence);
    outputSent_ = 0;
    setEmergencyScreenShown(true);
    needClear_ = false;
    forceRedraw_ = true;
    if (encoder_) encoder_->forget();
    flushOutput();
  }

  // Leaves the alternate screen, restoring every mode the picture needed but raw mode.
  void leaveScreen() {
    // The rest of a picture under way goes first, so that the restore is not read as part of
    // an image; when the terminal does not take it in time the restore starts with a string
    // terminator, which ends any image sequence.
    const bool cutOff = sendRestOfOutput(PictureRestWait);
    std::string restore;
    if (cutOff) restore.append(RestoreSequence, RestoreModesSequence);
    if (graphics_ == TerminalGraphics::kitty) restore.append("\x1b_Ga=d,d=A,q=2\x1b\\");
    restore.append(RestoreModesSequence);
    writeAll(ttyFd_, restore, {.deadline = SteadyClock::now() + RestoreWait});
    setEmergencyScreenShown(false);
  }

  void leaveTerminal() {
    // Once given back, the screen is left alone: leaving the alternate screen again would put
    // the cursor back where it was before the run, and the prompt's lines would be written over.
    if (!screenGivenBack_) leaveScreen();
    // Not TCSADRAIN: a stalled line must not hold the end of the program.
    tcsetattr(ttyFd_, TCSANOW, &savedModes_);
    if (separateStdin_) tcsetattr(STDIN_FILENO, TCSANOW, &savedStdinModes_);
  }

  // Shows the normal screen with the output held back on it, for a prompt that waits for a key.
  void giveScreenBack() {
    if (!displayOpen_ || screenGivenBack_) return;
    leaveScreen();
    screenGivenBack_ = true;
    writeHeldStdout();
  }

  // Writes the output held back while the picture had the screen, and forgets it.
  void writeHeldStdout() {
    std::string text;
    text.swap(heldStdout_);
    writeAll(STDOUT_FILENO, text);
  }

  void checkEndingSignal() {
    if (const int signal = pendingEndingSignal(); signal != 0) {
      restoreStartupMode();
      throw ProgramExit{128 + signal};
    }
  }

  // Looks after the terminal: signals, typed keys, the output under way and the next picture.
  // Gives whether a key went down.
  bool service() {
    lastService_ = SteadyClock::now();
    drainSignalWake();
    checkEndingSignal();
    if (terminalHungUp()) hangUp();
    if (takeSuspend()) suspend();
    if (takeContinue()) resume();
    if (takeResize()) resize();
    const bool keyDown = readKeys();
    if (displayOpen_ && !screenGivenBack_) {
      flushOutput();
      showLatest();
    }
    return keyDown;
  }

  // Reads the key bytes typed so far and puts their keys into the keyboard buffer. Gives whether
  // a key went down.
  bool readKeys() {
    if (!stdinIsTerminal_) return false;
    // The end of input, or a read error (EIO): the terminal is gone.
    if (!keyReader_.read(STDIN_FILENO, 0)) hangUp();
    const std::vector<KeyEntry> keys = keyReader_.takeKeys();
    for (const KeyEntry& key : keys) keyEvent(key.charCode, key.scanCode);
    return !keys.empty();
  }

  // How a write to standard output waits while it has no room: looking after the terminal
  // meanwhile, so that a signal, a stop, a resize or a key is acted on. A key typed (read from
  // the terminal) ends the run at its next abort test, which the write would hold off: the
  // write stops waiting.
  WriteWait stdoutWait() {
    return WriteWait{
        .watched = {signalWakeFd(), stdinIsTerminal_ ? STDIN_FILENO : -1},
        .sliceMilliseconds = StdoutWaitSliceMilliseconds,
        .waited =
            [this] {
              service();
              return !(stdinIsTerminal_ && !keyBufferEmpty());
            },
    };
  }

  // Whether the terminal drawn in has hung up (its window closed, its pane killed), which poll
  // tells even where nothing is read from it: with standard input not the terminal, and no
  // SIGHUP from a shell that passes it on, nothing else would tell it before the next write.
  bool terminalHungUp() const {
    if (!displayOpen_) return false;
    pollfd tty{ttyFd_, 0, 0};
    return poll(&tty, 1, 0) == 1 && (tty.revents & POLLHUP) != 0;
  }

  // The terminal has gone: the run ends as if it had been told so by SIGHUP.
  [[noreturn]] void hangUp() {
    restoreStartupMode();
    throw ProgramExit{128 + SIGHUP};
  }

  // A write to the terminal failed: its hang-up (EIO) ends the run as SIGHUP would, anything
  // else is named.
  [[noreturn]] void writeFailed(int error) {
    restoreStartupMode();
    endRunAfterWriteFailure(error, "the terminal", true);
  }

  // Hands the rest of the output under way to the terminal, waiting up to `wait` for it to take
  // it, and forgets it. Gives whether some of it did not go (the wait ran out, or the write
  // failed).
  bool sendRestOfOutput(SteadyClock::duration wait) {
    std::string_view rest(pendingOutput_);
    rest.remove_prefix(outputSent_);
    const bool cutOff = writeAll(ttyFd_, rest, {.deadline = SteadyClock::now() + wait}) != 0;
    pendingOutput_.clear();
    outputSent_ = 0;
    return cutOff;
  }

  // Hands the output under way to the terminal as far as it takes it without waiting. Gives
  // whether all of it has gone.
  bool flushOutput() {
    while (outputSent_ < pendingOutput_.size()) {
      const ssize_t n =
          write(ttyFd_, pendingOutput_.data() + outputSent_, pendingOutput_.size() - outputSent_);
      if (n > 0) {
        outputSent_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        return false;
      } else if (n < 0 && errno != EINTR) {
        writeFailed(errno);
      }
    }
    pendingOutput_.clear();
    outputSent_ = 0;
    return true;
  }

  // Whether the terminal is still busy with earlier output: ours not yet taken, or, on a
  // terminal device that tells it, bytes still queued for the line.
  bool terminalBehind() {
    if (!flushOutput()) return true;
    int queued = 0;
    return ioctl(ttyFd_, TIOCOUTQ, &queued) == 0 && queued > QueuedBytesLimit;
  }

  // Draws the newest presented picture when the cap allows and the terminal has taken the last
  // one. Pictures presented meanwhile are skipped: only the newest is ever drawn.
  void showLatest() {
    if (!latestWaiting_ && !forceRedraw_) return;
    if (secondsNow() < cap_.nextDue() || terminalBehind()) return;
    if (!forceRedraw_ && latest_.showsSameAs(shown_)) {
      latestWaiting_ = false;  // the terminal shows it already
      return;
    }
    if (!cap_.admit(secondsNow())) return;
    encoder_->encodePresentation(latest_.view(), needClear_, pendingOutput_);
    shown_ = latest_;
    latestWaiting_ = false;
    forceRedraw_ = false;
    needClear_ = false;
    flushOutput();
  }

  void resize() {
    if (!displayOpen_) return;
    const TerminalSize size = querySize();
    if (size == size_) return;
    size_ = size;
    encoder_ = std::make_unique<PictureEncoder>(graphics_, size_, environ, kittyMedium_);
    needClear_ = true;
    forceRedraw_ = true;
  }

  // SIGTSTP: the terminal is given back while the program is stopped, and taken again after.
  void suspend() {
    if (!displayOpen_) return;
    leaveTerminal();
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    // Continued: the SIGCONT that did it needs no second taking of the terminal.
    takeContinue();
    resume();
  }

  // After a stop (SIGTSTP, or SIGSTOP from outside, which gives no warning) whoever had the
  // terminal meanwhile, a shell most likely, may have changed its modes and its screen: both are
  // set again and the picture drawn afresh, in a new size if it changed.
  void resume() {
    if (!displayOpen_) return;
    enterTerminal();
    resize();
  }

  // Waits in poll for typed keys (or with `stdinByte` a byte of standard input that is not the
  // terminal), a signal, room for output, the terminal's hang-up, or the time the next thing is
  // due.
  void waitForEvents(ClockTime untilDeadline, bool stdinByte = false) {
    double seconds = std::min(clockSeconds(untilDeadline), 1.0);
    const double now = secondsNow();
    if (displayOpen_ && !screenGivenBack_ && (latestWaiting_ || forceRedraw_)) {
      // Past the due time the terminal is behind; it is looked at again a millisecond later.
      seconds = std::min(seconds, std::max(cap_.nextDue() - now, 0.001));
    }
    if (const std::optional<SteadyClock::duration> quiet = keyReader_.untilQuiet()) {
      seconds = std::min(seconds, std::max(std::chrono::duration<double>(*quiet).count(), 0.0005));
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (stdinIsTerminal_ || stdinByte) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
    if (const int wake = signalWakeFd(); wake >= 0) fds[count++] = pollfd{wake, POLLIN, 0};
    // The terminal is watched for room when output is under way, else for its hang-up alone.
    if (displayOpen_) {
      const bool outputWaiting = outputSent_ < pendingOutput_.size();
      fds[count++] = pollfd{ttyFd_, static_cast<short>(outputWaiting ? POLLOUT : 0), 0};
    }
    const auto ns = static_cast<std::int64_t>(std::ceil(seconds * 1e9));
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    ppoll(fds, count, &timeout, nullptr);
  }

  SteadyClock::time_point start_;
  SteadyClock::time_point lastService_{};
  bool stdinIsTerminal_ = false;
  bool stdoutIsTerminal_ = false;
  std::optional<TerminalGraphics> graphicsSetting_;
  TerminalGraphics graphics_ = TerminalGraphics::symbols;
  int cellWidth_ = 0;  // as the terminal answered, 0 where it did not
  int cellHeight_ = 0;
  KittyMedium kittyMedium_ = KittyMedium::direct;
  PresentationCap cap_{DefaultTerminalFps};

  bool displayOpen_ = false;
  int ttyFd_ = -1;  // controllingTerminal(), never closed
  struct termios savedModes_ {};
  bool separateStdin_ = false;
  struct termios savedStdinModes_ {};
  bool screenGivenBack_ = false;  // to the fatal error's prompt
  IgnoredSigpipe ignoredSigpipe_;

  TerminalSize size_{};
  std::unique_ptr<PictureEncoder> encoder_;
  bool needClear_ = false;
  bool forceRedraw_ = false;

  StoredPicture latest_;  // the picture presented last
  bool latestWaiting_ = false;
  StoredPicture shown_;  // the picture the terminal shows

  std::string pendingOutput_;
  std::size_t outputSent_ = 0;

  TerminalKeyReader keyReader_;
  bool endingByKey_ = false;  // a key came while standard output was full

  std::string heldStdout_;
};

}  // namespace

std::unique_ptr<Host> makeTerminalHost() { return std::make_unique<TerminalHost>(); }

}  // namespace peldo
