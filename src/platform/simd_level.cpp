// The choice of the hot loops' form: the processor's best, or the one PELDO_SIMD forces.
#include "platform/simd_level.h"

#include "platform/settings.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

#if defined(__x86_64__)

// The state components of XCR0 that the system saves and restores on a task switch: a register
// file the processor has is usable only if the system keeps it.
constexpr std::uint64_t SseState = 1u << 1;
constexpr std::uint64_t YmmState = 1u << 2;     // the upper halves of YMM0 to YMM15
constexpr std::uint64_t ZmmState = 7u << 5;     // opmask, upper halves of ZMM0 to 15, ZMM16 to 31
constexpr std::uint64_t OsXsave = bit_OSXSAVE;  // CPUID 1, ECX: XGETBV may be used

bool systemSavesState(std::uint64_t components) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & OsXsave) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  const std::uint64_t xcr0 = (std::uint64_t{high} << 32) | low;
  return (xcr0 & components) == components;
}

SimdLevel detectBestLevel() {
  if (!__builtin_cpu_supports("avx2") || !systemSavesState(SseState | YmmState)) {
    return SimdLevel::sse2;
  }
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && systemSavesState(SseState | YmmState | ZmmState)) {
    return SimdLevel::avx512;
  }
  return SimdLevel::avx2;
}

#endif

}  // namespace

SimdLevel bestSimdLevel() {
#if defined(__x86_64__)
  static const SimdLevel best = detectBestLevel();
  return best;
#else
  return SimdLevel::portable;
#endif
}

bool simdLevelAvailable(SimdLevel level) { return level <= bestSimdLevel(); }

bool avx512VbmiAvailable() {
#if defined(__x86_64__)
  static const bool available =
      simdLevelAvailable(SimdLevel::avx512) && __builtin_cpu_supports("avx512vbmi");
  return available;
#else
  return false;
#endif
}

SimdLevel simdLevel() { return activeLevel(); }

void setSimdLevel(SimdLevel level) { activeLevel() = capped(level); }

std::string_view simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::plain: return "plain";
    case SimdLevel::portable: return "portable";
    case SimdLevel::sse2: return "sse2";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::avx512: return "avx512";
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
  for (const SimdLevel level : AllSimdLevels) {
    if (text == simdLevelName(level)) return level;
  }
  return std::nullopt;
}

SimdLevel simdLevelFromSetting() {
  return capped(readSetting("PELDO_SIMD", parseSimdLevel,
                            "auto, baseline, plain, portable, sse2, avx2 or avx512",
                            bestSimdLevel()));
}

}  // namespace peldo
