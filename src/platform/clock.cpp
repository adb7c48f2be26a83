// The one clock: content time, the cost of a pass and presentation at the refresh rate.
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/run_state.h"

namespace peldo {

ClockTime secondsToClock(double seconds) {
  return static_cast<ClockTime>(std::llround(seconds * static_cast<double>(UnitsPerSecond)));
}

// The products of nanoseconds and units per second need more than 64 bits.
__extension__ typedef __int128 WideInt;

ClockTime clockFromNanos(std::int64_t nanos) {
  const WideInt units = static_cast<WideInt>(nanos) * UnitsPerSecond;
  return static_cast<ClockTime>((units + (units >= 0 ? 500'000'000 : -500'000'000)) /
                                1'000'000'000);
}

std::int64_t nanosFromClock(ClockTime t) {
  if (t == Forever) return INT64_MAX;
  const WideInt nanos = static_cast<WideInt>(t) * 1'000'000'000;
  return static_cast<std::int64_t>(
      (nanos + (nanos >= 0 ? UnitsPerSecond / 2 : -UnitsPerSecond / 2)) / UnitsPerSecond);
}

void setPassCost(ClockTime cost) { runState.clock.passCost = cost; }

bool presentIfDue() {
  ClockState& clock = runState.clock;
  const std::int64_t index = refreshIndex(clock.contentNow);
  if (index <= clock.presentedRefresh) return false;
  clock.presentedRefresh = index;
  const Picture picture{videoMemory, PaletteDac.entries, refreshStart(index)};
  host().present(picture);
  if (RunHook* hook = runHook()) hook->presented(picture);
  return true;
}

void pacePass() {
  Host& h = host();
  ClockState& clock = runState.clock;
  // Saturating: a pace slow enough to pass LatestPassTime leaves content time where it is.
  if (clock.contentNow < LatestPassTime) {
    clock.contentNow = clock.passCost > LatestPassTime - clock.contentNow
                           ? LatestPassTime
                           : clock.contentNow + clock.passCost;
  }
  const std::optional<ClockTime> real = h.realTime();
  if (real) clock.contentNow = std::max(clock.contentNow, *real - clock.allowedLag);
  const std::int64_t index = refreshIndex(clock.contentNow);
  if (index <= clock.presentedRefresh) return;
  // A new refresh interval has begun in content time: a real display reaches it first.
  if (real) h.waitUntil(refreshStart(index), false);
  presentIfDue();
}

}  // namespace peldo
