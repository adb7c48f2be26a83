// The headless host: no window and no waiting; sleeps and refreshes advance virtual time only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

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

class HeadlessHost final : public Host {
 public:
  // Observers: every abort test (before the script's keys go in), every presentation.
  std::function<void()> onAbortTest;
  std::function<void(const Picture&)> onPresent;
  // Once at the start of every sleep, before its first presentation or wait: a sleep shows what
  // was drawn before it, so this comes before that picture is presented.
  std::function<void()> onSleep;

  // The input script: a key pressed just before the N-th abort test, or at the start of the
  // wait of the K-th sleep (both counted from 1).
  void pressBeforeAbortTest(std::uint64_t abortTest, KeyPress key);
  void pressDuringSleep(std::uint64_t sleep, KeyPress key);

  // Standard input from these bytes instead of the console.
  void setStdin(std::string bytes);
  // Standard output to a file or pipe (not the console): written bytes are kept in stdoutBytes.
  void redirectStdout();
  // Whether openDisplay succeeds (a display that has the 320 x 200 mode).
  void setDisplayAvailable(bool available) { displayAvailable_ = available; }

  std::string stdoutBytes;
  bool displayOpened = false;
  bool restored = false;

  bool openDisplay() override;
  void present(const Picture& picture) override;
  void abortTest() override;
  std::optional<ClockTime> realTime() override { return std::nullopt; }
  ClockTime waitUntil(ClockTime deadline, bool untilKeyDown) override;
  bool stdinIsConsole() override { return !stdin_.has_value(); }
  bool stdoutIsConsole() override { return !stdoutRedirected_; }
  int readStdinByte() override;
  void writeStdout(std::string_view bytes) override;
  void restoreStartupMode() override;

 private:
  std::multimap<std::uint64_t, KeyPress> beforeAbortTest_;
  std::multimap<std::uint64_t, KeyPress> duringSleep_;
  std::optional<std::string> stdin_;
  std::size_t stdinPosition_ = 0;
  bool stdoutRedirected_ = false;
  bool displayAvailable_ = true;
  std::uint64_t sleepsSeen_ = 0;

  void noticeSleep();
};

}  // namespace peldo
