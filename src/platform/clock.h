// The one clock of the run: content time, the timer tick, the display refresh and the pass costs.
#pragma once

#include <cstdint>

namespace peldo {

// Content time counts in units of 1 / (70,086 x 1,193,182) s, so that both the display refresh
// (1,000 / 70,086 s) and the PC timer tick (65,536 / 1,193,182 s) are whole numbers of units and
// no period ever drifts against another.
using ClockTime = std::int64_t;
inline constexpr ClockTime UnitsPerSecond = 70086LL * 1193182LL;
inline constexpr ClockTime RefreshUnits = 1000LL * 1193182LL;
inline constexpr ClockTime TickUnits = 65536LL * 70086LL;
inline constexpr ClockTime Forever = INT64_MAX;
inline constexpr double RefreshHz = 70.086;

inline constexpr double clockSeconds(ClockTime t) {
  return static_cast<double>(t) / UnitsPerSecond;
}
ClockTime secondsToClock(double seconds);
// Real time read from a nanosecond clock, and back, to the nearest unit or nanosecond (the
// products are taken in 128 bits). Forever stays forever.
ClockTime clockFromNanos(std::int64_t nanos);
std::int64_t nanosFromClock(ClockTime t);

// How far content time may fall behind real time, on a host that has it, before it stops catching
// up: a short stall is made good, and a slow machine shows fewer pictures, not fewer passes.
inline constexpr ClockTime CatchUpUnits = UnitsPerSecond / 20;

// The latest content time the scene loops' passes take the run to, about 1.7 years: however slow
// the pace, the passes stop moving content time there, so that the sleeps after them (a few
// million ticks at most) and every next tick and refresh still fit in a ClockTime.
inline constexpr ClockTime LatestPassTime = Forever / 2;

struct ClockState {
  ClockTime contentNow = 0;            // the content time of the run
  std::int64_t presentedRefresh = -1;  // the refresh interval last presented
  ClockTime passCost = 0;              // one pass of the running scene loop, as the app sets it
  // How far content may fall behind real time: CatchUpUnits, or 0 in a run that goes as fast as
  // it can, whose content time is then real time itself.
  ClockTime allowedLag = CatchUpUnits;
};

// The pace of the scene loops is the app's to choose: it gives the clock the cost of one pass of
// the loop about to run (0 for a loop paced by its sleeps alone, or for a run as fast as it goes).
void setPassCost(ClockTime cost);

// The refresh interval that content time t falls into, and where it begins.
inline constexpr std::int64_t refreshIndex(ClockTime t) { return t / RefreshUnits; }
inline constexpr ClockTime refreshStart(std::int64_t index) { return index * RefreshUnits; }
// The timer tick that comes next strictly after content time t.
inline constexpr ClockTime nextTickAfter(ClockTime t) { return (t / TickUnits + 1) * TickUnits; }

// One pass of a scene loop: advances content time by the pass's cost and presents the picture
// when a refresh interval has begun since the last presentation. Called by pollKey.
void pacePass();
// Presents the picture when a refresh interval has begun since the last one, and says whether it
// did. Called by pacePass and by sleepSeconds.
bool presentIfDue();

}  // namespace peldo
