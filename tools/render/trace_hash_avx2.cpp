// The AVX2 build of xxHash's XXH3-64, inlined: called only where the processor has AVX2.
#if defined(__x86_64__)

// What xxhash.h includes comes first, built for the baseline, so that only xxHash's own code
// (all of it static) is built for AVX2 below.
#include <assert.h>
#include <immintrin.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2")
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>
#pragma GCC pop_options

namespace peldo {

std::uint64_t traceHashAvx2(const void* data, std::size_t size);

__attribute__((target("avx2"))) std::uint64_t traceHashAvx2(const void* data, std::size_t size) {
  return XXH3_64bits(data, size);
}

}  // namespace peldo

#endif
