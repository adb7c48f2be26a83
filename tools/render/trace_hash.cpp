// The baseline build of xxHash's XXH3-64, inlined, and the choice between it and the AVX2 and
// AVX-512 builds.
#include "render/trace_hash.h"

// Built for a processor with AVX-512 (-march=native), xxhash.h takes its AVX-512 path here too:
// its intrinsics come first, through the header that keeps GCC's false warnings about them off.
#include "platform/vector_intrinsics.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace peldo {

#if defined(__x86_64__)
std::uint64_t traceHashAvx2(const void* data, std::size_t size);    // trace_hash_avx2.cpp
std::uint64_t traceHashAvx512(const void* data, std::size_t size);  // trace_hash_avx512.cpp
#endif

std::uint64_t traceHashAt(SimdLevel level, const void* data, std::size_t size) {
#if defined(__x86_64__)
  if (level >= SimdLevel::avx512 && simdLevelAvailable(SimdLevel::avx512)) {
    return traceHashAvx512(data, size);
  }
  if (level >= SimdLevel::avx2 && simdLevelAvailable(SimdLevel::avx2)) {
    return traceHashAvx2(data, size);
  }
#else
  (void)level;
#endif
  return XXH3_64bits(data, size);
}

std::uint64_t traceHash(const void* data, std::size_t size) {
  return traceHashAt(simdLevel(), data, size);
}

}  // namespace peldo
