// TARNIX_VECTOR_KERNEL marks a small loop over samples that the compiler should vectorise: with GCC
// on x86-64 it is built twice, for AVX2 and for any x86-64 processor, and the program takes the one
// the machine runs when it starts; elsewhere it is an ordinary function.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARNIX_VECTOR_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define TARNIX_VECTOR_KERNEL
#endif
