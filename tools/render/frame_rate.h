// A video's frame rate as a fraction, and where its output frames fall in content time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace peldo {

// Output frames per second as a fraction, num / den.
struct FrameRate {
  std::int64_t num;
  std::int64_t den;
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};
// The display's own rate: 70.086 pictures a second.
inline constexpr FrameRate ContentRate{35043, 500};

// Reads a rate written as a whole or decimal number ("60", "70.086") or a fraction
// ("30000/1001"), between 1 and 1,000 frames a second. Anything else gives no value.
std::optional<FrameRate> parseFrameRate(std::string_view text);

// The content time of output frame k of a video whose first frame shows content time `start`.
ClockTime outputFrameTime(ClockTime start, FrameRate rate, std::uint64_t k);
// How many output frames a video from `start` up to (not including) `end` has.
std::uint64_t outputFrameCount(ClockTime start, ClockTime end, FrameRate rate);

}  // namespace peldo
