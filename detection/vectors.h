// The vector forms of the detection and its drawing: SSE2 everywhere on x86-64, AVX-512 (with
// byte compares and byte permutes) in functions of their own, chosen at run time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TARNIX_WIDE_VECTORS 1
#define TARNIX_TARGET_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Whether the processor and the system support the AVX-512 forms.
inline bool WideVectorsAvailable() {
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return wide;
}
#else
#define TARNIX_WIDE_VECTORS 0
#endif
