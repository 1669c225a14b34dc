#include "analysis/transfer.h"

#include <algorithm>
#include <cmath>

namespace {

// The stretch between black and full: T[k] := RoundTrunc((T[k] - T[lo]) * f) for lo < k < hi.
[[gnu::always_inline]] inline void StretchBody(tt& T, int lo, int hi, double f) {
    for (int k = lo + 1; k <= hi - 1; ++k)
        T[k] = static_cast<int32_t>(RoundTrunc(static_cast<long double>(T[k] - T[lo]) * static_cast<long double>(f)));
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SSE3__)
// With SSE3 the truncation of a long double is one instruction (fisttp) instead of switching the
// rounding mode of the x87 unit for each entry, which costs more than the rest of a refresh's
// table; the results are the same.
[[gnu::target("sse3")]] void StretchSse3(tt& T, int lo, int hi, double f) { StretchBody(T, lo, hi, f); }
#endif

void Stretch(tt& T, int lo, int hi, double f) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SSE3__)
    static const bool sse3 = __builtin_cpu_supports("sse3");
    if (sse3) {
        StretchSse3(T, lo, hi, f);
        return;
    }
#endif
    StretchBody(T, lo, hi, f);
}

}  // namespace

tt BuildTransferTable(const CurveSettings& s) {
    // The controls keep 0 <= lo < hi <= 255 and 2 <= pow <= 6; hold the table inside its bounds
    // for any other caller as well.
    const int lo = std::clamp(s.lo, 0, 255);
    const int hi = std::clamp(s.hi, 0, 255);
    tt T{};
    for (int i = 0; i < 256; ++i) T[i] = i;

    if (s.nonl) {
        const int p = std::clamp(s.pow, 2, 6);
        const long double denom = powl(255.0L, p - 1);
        for (int i = 0; i < 256; ++i) {
            const float ip = static_cast<float>(powl(static_cast<long double>(i), p));
            T[i] = static_cast<int32_t>(RoundTrunc(static_cast<long double>(ip) / denom));
        }
    }
    if (s.Atang) {
        const long double pi = acosl(-1.0L);
        for (int i = 0; i < 256; ++i) {
            const long double a =
                atanl(static_cast<long double>(s.slope) * (i - 128 - s.point) / 256.0L);
            T[i] = static_cast<int32_t>(a * 255.0L / pi + 128.5L);
        }
    }
    if (s.inv) {
        // Each value v gets the largest j with T[j] = v; gaps take the entry below.
        tt U{};
        for (int v = 0; v < 256; ++v) U[v] = -5;
        for (int j = 0; j < 256; ++j) U[std::clamp(T[j], 0, 255)] = j;
        for (int v = 0; v < 256; ++v)
            if (U[v] == -5) U[v] = v == 0 ? 0 : U[v - 1];
        T = U;
    }
    if (s.rev) {
        tt U{};
        for (int i = 0; i < 256; ++i) U[255 - i] = 255 - T[i];
        T = U;
    }
    if (s.exp) {
        const int32_t d = T[hi] - T[lo];
        if (d != 0) {  // a flat curve between black and full has nothing to stretch
            const double f = static_cast<double>(255.0L / d);  // quotient stored as a double
            Stretch(T, lo, hi, f);
        }
    }
    for (int k = 0; k <= lo; ++k) T[k] = 0;
    for (int k = hi; k <= 255; ++k) T[k] = 255;
    T[256] = 255;
    return T;
}
