// The timed pause: counted in PC timer ticks on the one clock, cut short by a key going down.
#include "platform/sleep.h"

#include "platform/clock.h"
#include "platform/host.h"

namespace peldo {

SleepState Sleep;

std::int32_t sleepTickCount(std::int32_t seconds) {
  if (seconds < 1 || seconds > 131071) return 0;
  const std::int32_t fifth = seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
  return 18 * seconds + fifth;
}

void timerTick() {
  if (!Sleep.counting) return;
  --Sleep.countdown;
  if (Sleep.countdown <= 0) {
    Sleep.counting = false;
    Sleep.sleeping = false;
  }
}

void keyWentDown() {
  if (!Sleep.sleeping) return;
  Sleep.counting = false;
  Sleep.sleeping = false;
}

void sleepSeconds(std::int32_t seconds) {
  Host& h = host();
  ++Sleep.sleepCount;
  // The timer ticks on real time; content never runs behind it.
  if (const std::optional<ClockTime> real = h.realTime()) {
    if (Clock.contentNow < *real) Clock.contentNow = *real;
  }
  // What was drawn just before the sleep shows from the next refresh on, even when that falls
  // within the interval that was presented last.
  bool shown = presentIfDue();
  // A key typed before the call goes into the buffer now, and so does not end the sleep.
  h.deliverEvents();
  const std::int32_t ticks = sleepTickCount(seconds);
  if (ticks > 0) {
    Sleep.countdown = ticks;
    Sleep.counting = true;
  }
  Sleep.sleeping = true;
  while (Sleep.sleeping) {
    const ClockTime tick = Sleep.counting ? nextTickAfter(Clock.contentNow) : Forever;
    const ClockTime refresh = refreshStart(Clock.presentedRefresh + 1);
    const ClockTime deadline = !shown && refresh < tick ? refresh : tick;
    const ClockTime reached = h.waitUntil(deadline, true);
    if (reached < deadline) {
      if (reached > Clock.contentNow) Clock.contentNow = reached;
      continue;  // a key went down and cleared the sleeping flag
    }
    Clock.contentNow = deadline;
    if (deadline == tick) {
      timerTick();
    } else {
      shown = presentIfDue();
    }
  }
}

void resetSleep() { Sleep = SleepState{}; }

}  // namespace peldo
