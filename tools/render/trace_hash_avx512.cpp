// The AVX-512 build of xxHash's XXH3-64, inlined: called only where the processor has AVX-512.
#if defined(__x86_64__)

// What xxhash.h includes comes first, built for the baseline, so that only xxHash's own code
// (all of it static) is built for AVX-512 below.
#include <assert.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "platform/vector_intrinsics.h"

// GCC takes the target for a stretch of code by its own pragma, clang as an attribute it applies.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#endif
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX512
#include <xxhash.h>
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace peldo {

std::uint64_t traceHashAvx512(const void* data, std::size_t size);

__attribute__((target("avx512f,avx512bw,avx512vl"))) std::uint64_t traceHashAvx512(
    const void* data, std::size_t size) {
  return XXH3_64bits(data, size);
}

}  // namespace peldo

#endif
