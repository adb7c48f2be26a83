// The timed pause, counted in PC timer ticks, cut short by a key going down.
#pragma once

#include <cstdint>

namespace peldo {

// The sleep flags and the tick countdown, shared with the tick and key handlers; part of the
// run's state (platform/run_state.h).
struct SleepState {
  bool sleeping = false;
  bool counting = false;
  std::int32_t countdown = 0;
  std::uint64_t sleepCount = 0;  // sleepSeconds calls so far
};

// The tick count of a sleep of n seconds: 18.2 n rounded (18 for 1 s, 36 for 2 s); 0 when n is
// outside 1 to 131,071, which leaves only a key to end the wait.
std::int32_t sleepTickCount(std::int32_t seconds);

void sleepSeconds(std::int32_t seconds);

// The handlers: a timer tick, and a key going down while a sleep waits.
void timerTick();
void keyWentDown();

}  // namespace peldo
