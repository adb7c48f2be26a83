// WHEN: a moment of the run as the capture verbs name it, a time in seconds or a scene's pass.
#pragma once

#include <optional>
#include <string>

#include "app/scene_loops.h"
#include "platform/clock.h"

namespace peldo {

// What WHEN says: a content time (`time`), or the picture right after a pass has drawn (`pass`).
struct When {
  std::string text;
  std::optional<ClockTime> time;
  ScenePass pass;
};

// Reads WHEN: a number of seconds from 0 to 1,000,000 in digits with an optional point and
// exponent ("12.5", ".5", "1e3"; no sign, no hexadecimal, nothing that underflows), or a scene
// loop's short name with its pass, title[:PASS], rain[:PASS[:CHARACTER]], line[:PASS],
// plasma[:FRAME], floor[:FRAME], greetings[:PASS], each number 1 or more and 1 when left out.
// Throws CaptureError, naming what is wrong, for anything else. Whether the run has that pass is
// found out only by running it.
When parseWhen(const std::string& text);

}  // namespace peldo
