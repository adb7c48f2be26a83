// The pace of the scene loops: what one pass of each costs in content time.
#pragma once

#include <optional>
#include <string_view>

#include "app/scene_loops.h"
#include "platform/clock.h"

namespace peldo {

// How fast the passes of the scene loops go: the default pace scaled by `speed`, or, with
// `unpaced`, every pass as fast as the machine computes it. Sleeps always count real timer ticks.
struct Pacing {
  bool unpaced = false;
  double speed = 1.0;
};

// The slowest pace a run may be given: a whole run at it lasts about a year of content time, which
// the clock still holds with room to spare.
inline constexpr double MinSpeed = 1e-6;
// What parseSpeed takes, in the words of an error message.
inline constexpr const char* SpeedForm = "a number from 0.000001 up, or max";

// Reads a PELDO_SPEED value: a number from MinSpeed up, or "max". Anything else gives no value.
std::optional<Pacing> parseSpeed(std::string_view text);

// The cost in content time of one pass of a scene loop under a pacing.
ClockTime passCost(SceneLoop loop, const Pacing& pacing);

// How far content time may fall behind real time under a pacing: none when unpaced, where
// content time is real time.
ClockTime allowedLag(const Pacing& pacing);

}  // namespace peldo
