// The choice of the hot loops' form: the processor's best, or the one PELDO_SIMD forces.
#include "platform/simd_level.h"

#include "platform/settings.h"

namespace peldo {

namespace {

SimdLevel capped(SimdLevel level) {
  const SimdLevel best = bestSimdLevel();
  return level > best ? best : level;
}

SimdLevel& activeLevel() {
  static SimdLevel level = simdLevelFromSetting();
  return level;
}

}  // namespace

SimdLevel bestSimdLevel() {
#if defined(__x86_64__)
  static const SimdLevel best = __builtin_cpu_supports("avx2") ? SimdLevel::avx2 : SimdLevel::sse2;
  return best;
#else
  return SimdLevel::portable;
#endif
}

bool simdLevelAvailable(SimdLevel level) { return level <= bestSimdLevel(); }

SimdLevel simdLevel() { return activeLevel(); }

void setSimdLevel(SimdLevel level) { activeLevel() = capped(level); }

std::string_view simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::plain: return "plain";
    case SimdLevel::portable: return "portable";
    case SimdLevel::sse2: return "sse2";
    case SimdLevel::avx2: return "avx2";
  }
  return "?";
}

std::optional<SimdLevel> parseSimdLevel(std::string_view text) {
  if (text == "auto") return bestSimdLevel();
#if defined(__x86_64__)
  if (text == "baseline") return SimdLevel::sse2;
#else
  if (text == "baseline") return SimdLevel::portable;
#endif
  for (const SimdLevel level :
       {SimdLevel::plain, SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2}) {
    if (text == simdLevelName(level)) return level;
  }
  return std::nullopt;
}

SimdLevel simdLevelFromSetting() {
  return capped(readSetting("PELDO_SIMD", parseSimdLevel,
                            "auto, baseline, plain, portable, sse2 or avx2", bestSimdLevel()));
}

}  // namespace peldo
