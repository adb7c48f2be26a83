// The trace's hash, XXH3-64 with seed 0, in the fastest form of xxHash's code this processor runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/simd_level.h"

namespace peldo {

// XXH3-64 (seed 0) of `size` bytes: xxHash's own code, inlined, built for AVX-512, for AVX2 and
// for the baseline (SSE2 on x86-64); the AVX-512 build at the level avx512, the AVX2 build at
// avx2 (each capped at the best level of the processor), the baseline build below. Every form
// gives the same hash.
std::uint64_t traceHashAt(SimdLevel level, const void* data, std::size_t size);
// The same at the level in use.
std::uint64_t traceHash(const void* data, std::size_t size);

}  // namespace peldo
