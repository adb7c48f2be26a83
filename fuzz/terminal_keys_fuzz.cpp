// A libFuzzer target for the terminal key parser: no crash, and the promises it makes hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "hosts/terminal_keys.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool sameKeys(const std::vector<peldo::KeyEntry>& a, const std::vector<peldo::KeyEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].charCode != b[i].charCode || a[i].scanCode != b[i].scanCode) return false;
  }
  return true;
}

}  // namespace

// The first byte picks where the stream is split; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  std::size_t split = stream.empty() ? 0 : data[0] % (stream.size() + 1);

  peldo::TerminalKeys whole = peldo::parseTerminalKeys(stream, true);
  require(whole.consumed == stream.size());
  // Ctrl+Break's two zero codes cannot be typed in a terminal.
  for (const peldo::KeyEntry& key : whole.keys) require(key.charCode != 0 || key.scanCode != 0);

  peldo::TerminalKeys flowing = peldo::parseTerminalKeys(stream, false);
  require(flowing.consumed <= stream.size());
  require(stream.size() - flowing.consumed < peldo::MaxPendingAnswerBytes);

  // Read in two pieces, the kept-back tail of the first going in front of the second.
  peldo::TerminalKeys head = peldo::parseTerminalKeys(stream.first(split), false);
  require(head.consumed <= split);
  std::vector<std::uint8_t> rest(stream.begin() + static_cast<std::ptrdiff_t>(head.consumed),
                                 stream.end());
  peldo::TerminalKeys tail = peldo::parseTerminalKeys(rest, true);
  std::vector<peldo::KeyEntry> joined = head.keys;
  joined.insert(joined.end(), tail.keys.begin(), tail.keys.end());
  require(sameKeys(joined, whole.keys));
  return 0;
}
