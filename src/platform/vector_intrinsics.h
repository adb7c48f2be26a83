// The x86 vector intrinsics (<immintrin.h>), for the fast forms that carry a target attribute.
#pragma once

#if defined(__x86_64__)
// GCC 12 takes the self-initialised "undefined" vectors of its AVX-512 intrinsics for
// uninitialised ones where they are inlined (its bug 105593); the warning is about its own
// header, so it is off for that header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif
