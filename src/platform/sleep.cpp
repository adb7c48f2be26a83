// The timed pause: counted in PC timer ticks on the one clock, cut short by a key going down.
#include "platform/sleep.h"

#include <optional>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/run_state.h"

namespace peldo {

std::int32_t sleepTickCount(std::int32_t seconds) {
  if (seconds < 1 || seconds > 131071) return 0;
  const std::int32_t fifth = seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
  return 18 * seconds + fifth;
}

void timerTick() {
  SleepState& sleep = runState.sleep;
  if (!sleep.counting) return;
  --sleep.countdown;
  if (sleep.countdown <= 0) {
    sleep.counting = false;
    sleep.sleeping = false;
  }
}

void keyWentDown() {
  SleepState& sleep = runState.sleep;
  if (!sleep.sleeping) return;
  sleep.counting = false;
  sleep.sleeping = false;
}

void sleepSeconds(std::int32_t seconds) {
  Host& h = host();
  SleepState& sleep = runState.sleep;
  ClockState& clock = runState.clock;
  const std::uint64_t number = ++sleep.sleepCount;
  // The timer ticks on real time; content never runs behind it.
  if (const std::optional<ClockTime> real = h.realTime()) {
    if (clock.contentNow < *real) clock.contentNow = *real;
  }
  if (RunHook* hook = runHook()) hook->sleepBegins(number, clock.contentNow);
  // What was drawn just before the sleep shows from the next refresh on, even when that falls
  // within the interval that was presented last.
  bool shown = presentIfDue();
  // A key typed before the call goes into the buffer now, and so does not end the sleep.
  h.deliverEvents();
  const std::int32_t ticks = sleepTickCount(seconds);
  if (ticks > 0) {
    sleep.countdown = ticks;
    sleep.counting = true;
  }
  sleep.sleeping = true;
  while (sleep.sleeping) {
    const ClockTime tick = sleep.counting ? nextTickAfter(clock.contentNow) : Forever;
    const ClockTime refresh = refreshStart(clock.presentedRefresh + 1);
    const ClockTime deadline = !shown && refresh < tick ? refresh : tick;
    const ClockTime reached = h.waitUntil(deadline, true);
    if (reached < deadline) {
      if (reached > clock.contentNow) clock.contentNow = reached;
      continue;  // a key went down and cleared the sleeping flag
    }
    clock.contentNow = deadline;
    if (deadline == tick) {
      timerTick();
    } else {
      shown = presentIfDue();
    }
  }
  if (RunHook* hook = runHook()) hook->sleepEnds(number, clock.contentNow);
}

}  // namespace peldo
