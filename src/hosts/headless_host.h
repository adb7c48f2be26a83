// The headless host: no window and no waiting; sleeps and refreshes advance virtual time only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/run_observer.h"
#include "platform/host.h"

namespace peldo {

// A key as the script presses it: an entry for the keyboard buffer, or a modifier alone.
struct KeyPress {
  bool modifierOnly = false;
  std::uint8_t charCode = 0;
  std::uint8_t scanCode = 0;
};

// Reads a key as the command line writes it: "a" (one character), "97" or "0,59" (the key
// string's bytes), "shift", "ctrl" or "alt" (a modifier alone), "ctrl-break" (0, 0).
std::optional<KeyPress> parseKeyPress(const std::string& text);

// What the headless host throws when the run waits for a key and nothing is left in the script
// to press: in virtual time it would wait for ever.
struct NoKeyComing : std::runtime_error {
  NoKeyComing() : std::runtime_error("headless host: waits for a key that never comes") {}
};

// The reference host: it shows nothing and keeps no clock; a sleep or a refresh passes at once.
// It follows the run's reports (as a RunObserver, which runIntro tells after the observer it is
// given) to play its input script and to know the content time in a sleep.
class HeadlessHost final : public Host, public RunObserver {
 public:
  // The input script: a key pressed just before the N-th abort test, or at the start of the
  // wait of the K-th sleep (both counted from 1).
  void pressBeforeAbortTest(std::uint64_t abortTest, KeyPress key);
  void pressDuringSleep(std::uint64_t sleep, KeyPress key);

  // Standard input from these bytes instead of the console.
  void setStdin(std::string bytes);
  // Standard input from a stream instead of the console: `nextByte` gives the next byte, or -1
  // at its end, and is asked only when the intro reads one.
  void setStdin(std::function<int()> nextByte);
  // Standard output to a file or pipe (not the console): written bytes are kept in stdoutBytes.
  void redirectStdout();
  // Whether openDisplay succeeds (a display that has the 320 x 200 mode).
  void setDisplayAvailable(bool available) { displayAvailable_ = available; }

  std::string stdoutBytes;
  bool displayOpened = false;
  bool restored = false;

  bool openDisplay() override;
  void present(const Picture&) override {}
  std::optional<ClockTime> realTime() override { return std::nullopt; }
  ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) override;
  bool stdinIsConsole() override { return !stdin_; }
  bool stdoutIsConsole() override { return !stdoutRedirected_; }
  int readStdinByte() override;
  void writeStdout(std::string_view bytes) override;
  void restoreStartupMode() override;

  void onAbortTest(const AbortTest& test) override;
  void onSleepBegins(std::uint64_t sleep, ClockTime now) override;
  void onSleepEnds(std::uint64_t sleep, ClockTime now) override;

 private:
  std::multimap<std::uint64_t, KeyPress> beforeAbortTest_;
  std::multimap<std::uint64_t, KeyPress> duringSleep_;
  std::function<int()> stdin_;
  bool stdoutRedirected_ = false;
  bool displayAvailable_ = true;
  std::uint64_t sleep_ = 0;  // the sleep under way, 0 outside one
  ClockTime now_ = 0;        // the content time of the wait under way
};

}  // namespace peldo
