/*
 * Splits BGR24 pixels into separate blue and green planes and drops the red byte. SplitBgr24
 * checks once per process whether the CPU has SSSE3. The SSSE3 path handles 16 pixels per step and
 * finishes each row one pixel at a time; the fallback does every pixel that way. Both paths fill
 * destination row r from source row h-1-r, so the planes come out bottom row first.
 */
#include "formats/planesplit.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// BGR24 rows with SSSE3 byte shuffles: 16 pixels (48 bytes) per step.
__attribute__((target("ssse3"))) void SplitBgr24Ssse3(const uint8_t* top, ptrdiff_t stride, int w, int h,
                                                      uint8_t* __restrict green, uint8_t* __restrict blue) {
    // Each mask entry picks a source byte, and -1 yields zero. The blue bytes of 16 pixels lie at
    // offsets 0, 3 … 45. v0 supplies six of them (0–15), v1 five (18–30, lanes 2–14) and v2 five
    // (33–45, lanes 1–13). The three ORs merge them.
    const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    // Green lies at offsets 1 … 46: v0 supplies 1–13, v1 supplies 16–31 (lanes 0–15), and v2
    // supplies 34–46 (lanes 2–14).
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    // Fresh planes are not read again soon: aligned rows bypass the cache.
    const bool stream = w % 16 == 0 && reinterpret_cast<uintptr_t>(green) % 16 == 0 &&
                        reinterpret_cast<uintptr_t>(blue) % 16 == 0;
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = top + (h - 1 - r) * stride;
        uint8_t* g = green + static_cast<size_t>(r) * w;
        uint8_t* b = blue + static_cast<size_t>(r) * w;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x + 16));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x + 32));
            const __m128i vb = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)),
                                            _mm_shuffle_epi8(v2, b2));
            const __m128i vg = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)),
                                            _mm_shuffle_epi8(v2, g2));
            if (stream) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(b + x), vb);
                _mm_stream_si128(reinterpret_cast<__m128i*>(g + x), vg);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), vb);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), vg);
            }
        }
        for (; x < w; ++x) {
            b[x] = s[3 * x];
            g[x] = s[3 * x + 1];
        }
    }
    // Orders the non-temporal stores before any later stores.
    if (stream) _mm_sfence();
}
#endif

}  // namespace

void SplitBgr24(const uint8_t* top, ptrdiff_t stride, int w, int h, uint8_t* green, uint8_t* blue) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        SplitBgr24Ssse3(top, stride, w, h, green, blue);
        return;
    }
#endif
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = top + (h - 1 - r) * stride;
        uint8_t* g = green + static_cast<size_t>(r) * w;
        uint8_t* b = blue + static_cast<size_t>(r) * w;
        for (int x = 0; x < w; ++x) {
            b[x] = s[3 * x];
            g[x] = s[3 * x + 1];
        }
    }
}

