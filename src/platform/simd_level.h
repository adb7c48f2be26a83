// Which form of the hot loops runs: the plain loops, or a fast form chosen for the processor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace peldo {

// From the plain loops up. Every level gives the same bytes; they differ only in speed.
enum class SimdLevel : std::uint8_t {
  plain,     // the per-pixel loops as written
  portable,  // the fast forms' structure in standard C++, for processors without a vector path
  sse2,      // the x86-64 baseline
  avx2,      // taken at run time when the processor and the system have it
  avx512,    // AVX-512 F, BW and VL; taken at run time when the processor and the system have it
};

// Every level, from the plain loops up.
inline constexpr SimdLevel AllSimdLevels[] = {SimdLevel::plain, SimdLevel::portable,
                                              SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512};

// The highest level this processor runs.
SimdLevel bestSimdLevel();
bool simdLevelAvailable(SimdLevel level);
// Whether the level avx512 is available and the processor also has AVX-512 VBMI (the byte
// permutes), as most with AVX-512 BW do (not Skylake's and Cascade Lake's). The plasma's and the
// floor's avx512 forms need it; without it they draw as at avx2.
bool avx512VbmiAvailable();

// The level in use. At first use it comes from the setting PELDO_SIMD (simdLevelFromSetting).
SimdLevel simdLevel();
// Sets the level in use, capped at the best level; for tests and benchmarks.
void setSimdLevel(SimdLevel level);

std::string_view simdLevelName(SimdLevel level);
// Reads a PELDO_SIMD value: "plain", "portable", "sse2", "avx2", "avx512", "baseline" (sse2 on
// x86-64, portable elsewhere) or "auto" (the best level). Anything else gives no value.
std::optional<SimdLevel> parseSimdLevel(std::string_view text);
// The level that the setting PELDO_SIMD selects on this processor (see parseSimdLevel), capped
// at the best level; without the setting, the best level. A value parseSimdLevel does not read
// is a BadSetting (platform/settings.h).
SimdLevel simdLevelFromSetting();

}  // namespace peldo
