// The headless host: virtual time, a scripted keyboard, and standard input and output in memory.
#include "hosts/headless_host.h"

#include <algorithm>
#include <charconv>

#include "platform/keyboard.h"

namespace peldo {

namespace {

bool parseByte(std::string_view text, std::uint8_t& value) {
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed > 255) return false;
  value = static_cast<std::uint8_t>(parsed);
  return true;
}

void press(const KeyPress& key) {
  if (key.modifierOnly) {
    modifierKeyDown();
  } else {
    keyEvent(key.charCode, key.scanCode);
  }
}

}  // namespace

std::optional<KeyPress> parseKeyPress(const std::string& text) {
  if (text == "shift" || text == "ctrl" || text == "alt") return KeyPress{true, 0, 0};
  if (text == "ctrl-break") return KeyPress{false, 0, 0};
  const std::size_t comma = text.find(',');
  if (comma != std::string::npos) {
    KeyPress key;
    if (!parseByte(std::string_view(text).substr(0, comma), key.charCode) || key.charCode != 0 ||
        !parseByte(std::string_view(text).substr(comma + 1), key.scanCode)) {
      return std::nullopt;
    }
    return key;
  }
  if (text.size() == 1 && (text[0] < '0' || text[0] > '9')) {
    return KeyPress{false, static_cast<std::uint8_t>(text[0]), 0};
  }
  KeyPress key;
  if (!parseByte(text, key.charCode) || key.charCode == 0) return std::nullopt;
  return key;
}

void HeadlessHost::pressBeforeAbortTest(std::uint64_t abortTest, KeyPress key) {
  beforeAbortTest_.emplace(abortTest, key);
}

void HeadlessHost::pressDuringSleep(std::uint64_t sleep, KeyPress key) {
  duringSleep_.emplace(sleep, key);
}

void HeadlessHost::setStdin(std::string bytes) {
  stdin_ = [bytes = std::move(bytes), position = std::size_t{0}]() mutable {
    return position < bytes.size() ? static_cast<unsigned char>(bytes[position++]) : -1;
  };
}

void HeadlessHost::setStdin(std::function<int()> nextByte) { stdin_ = std::move(nextByte); }

void HeadlessHost::redirectStdout() { stdoutRedirected_ = true; }

bool HeadlessHost::openDisplay() {
  displayOpened = displayAvailable_;
  return displayAvailable_;
}

void HeadlessHost::onAbortTest(const AbortTest& test) {
  const auto range = beforeAbortTest_.equal_range(test.number);
  for (auto it = range.first; it != range.second; ++it) press(it->second);
}

void HeadlessHost::onSleepBegins(std::uint64_t sleep, ClockTime now) {
  sleep_ = sleep;
  now_ = now;
}

void HeadlessHost::onSleepEnds(std::uint64_t, ClockTime) { sleep_ = 0; }

// In virtual time a wait returns at once: at its deadline, or, when a key goes down, at the time
// it began, which a sleep's wait knows from the sleep's start and the deadlines reached since.
ClockTime HeadlessHost::waitUntil(ClockTime deadline, bool untilKeyDown) {
  if (!untilKeyDown) return std::max(now_, deadline);
  // A key scripted for this sleep goes down as soon as its wait begins; one that has gone down
  // is not pressed again by the next tick's wait.
  const auto range = duringSleep_.equal_range(sleep_);
  if (sleep_ != 0 && range.first != range.second) {
    for (auto it = range.first; it != range.second; ++it) press(it->second);
    duringSleep_.erase(range.first, range.second);
    return now_;
  }
  if (deadline == Forever) {
    // Nothing else can happen in virtual time: the earliest key still in the script goes down.
    auto& script = !beforeAbortTest_.empty() ? beforeAbortTest_ : duringSleep_;
    if (script.empty()) throw NoKeyComing();
    press(script.begin()->second);
    script.erase(script.begin());
    return now_;
  }
  now_ = deadline;
  return deadline;
}

int HeadlessHost::readStdinByte() { return stdin_ ? stdin_() : -1; }

void HeadlessHost::writeStdout(std::string_view bytes) { stdoutBytes.append(bytes); }

void HeadlessHost::restoreStartupMode() { restored = true; }

}  // namespace peldo
