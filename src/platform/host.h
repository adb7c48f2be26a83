// The host interface: the one narrow layer that supplies what the PC's platform did.
//
// A host shows the picture, delivers key events, keeps real time (or none), and gives standard
// input and output. The platform layer calls it; no scene ever does. Three hosts exist: headless
// (virtual time, the reference), window (SDL2) and terminal (its own pictures; chafa for iTerm2).
#pragma once

#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/picture.h"

namespace peldo {

class Host {
 public:
  virtual ~Host() = default;

  // Prepares the 320 x 200 picture with 256 colours (opens the window, takes over the terminal).
  // Gives false when this host cannot show it; setGraphicsMode then reports the fatal error.
  virtual bool openDisplay() = 0;

  // Shows the picture as it stands. Called at most once per refresh interval, only from within
  // pollKey and sleepSeconds. The host copies what it needs before it returns; it may leave a
  // picture unshown when a newer one comes before the display could take it.
  virtual void present(const Picture& picture) = 0;

  // Called at the start of every abort test, before the keyboard buffer is read. A host delivers
  // its pending key events here (to keyEvent and modifierKeyDown), as often as it can afford in a
  // loop that may pass 90,000 times a second; the headless host also runs its input script and
  // its observers.
  virtual void abortTest() {}

  // Delivers every key event that has come so far (to keyEvent and modifierKeyDown), at once and
  // without any other work. Called before a sleep begins, so that a key typed before the call
  // goes into the buffer without ending the sleep, and before the fatal error's wait discards
  // the keys typed so far.
  virtual void deliverEvents() {}

  // Real time elapsed since the host started, in clock units; no value on a host whose time is
  // virtual. Content time never runs behind real time on a host that has it.
  virtual std::optional<ClockTime> realTime() = 0;

  // Waits until real time reaches `deadline` (content time), delivering key events meanwhile.
  // With `untilKeyDown`, returns as soon as a key goes down (a modifier alone included). Gives the
  // content time at which it returned: the deadline, or the time of the key. A virtual host
  // returns at once.
  virtual ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) = 0;

  // Whether standard input and standard output are the console (a terminal, or the host's own).
  virtual bool stdinIsConsole() = 0;
  virtual bool stdoutIsConsole() = 0;
  // Reads one byte of standard input, waiting for it; -1 at its end.
  virtual int readStdinByte() = 0;
  // Writes bytes to standard output.
  virtual void writeStdout(std::string_view bytes) = 0;

  // Gives back whatever openDisplay took over (closes the window, restores the terminal). Called
  // once at the end of every run that opened the display, and safe to call again.
  virtual void restoreStartupMode() = 0;
};

// The host of the current run. Set once, before the run starts.
void setHost(Host* host);
Host& host();

}  // namespace peldo
