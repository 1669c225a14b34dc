/*
 * Computes the sigmoid fits the plain way. Each error sum calls powl once per frame and rounds the
 * extended-precision running sum to double after every addition. ReferenceBestFit scans the range
 * for top, bottom and steepest rise. It then searches EC50 at slope 1.0, next the bottom and top
 * levels by halving steps, and last the slope in 0.01 steps, each search moving only while the
 * error strictly drops. ReferenceExtendTheCurve needs that single fit: it finds the relaxed level
 * after the top, fills the error of every candidate midpoint, takes the earliest lowest, then
 * steps the falling slope the same way.
 */
#include "evaluation/fitsreference.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {
// Level arithmetic is 32-bit and wraps, like the stored values.
int32_t W(int64_t v) { return static_cast<int32_t>(v); }
}  // namespace

double ReferenceRiseError(const AOI& v, int32_t x0, int32_t x1, int32_t bot, int32_t top, int32_t ec, double hs) {
    double sum = 0;
    for (int32_t x = x0; x <= x1; ++x) {
        // ec - x is formed in 64 bits, so it cannot overflow before the conversion to long double.
        const long double p = powl(10.0L, static_cast<long double>(int64_t(ec) - x) * static_cast<long double>(hs));
        const long double y = static_cast<long double>(bot) + static_cast<long double>(W(int64_t(top) - bot)) / (1 + p);
        const long double d = static_cast<long double>(v[x]) - y;
        // sum is promoted to long double for the addition and rounded back to double each time;
        // this per-step rounding is what the cached sums must reproduce.
        sum = static_cast<double>(sum + d * d);
    }
    return sum;
}

double ReferenceFallError(const AOI& v, int32_t first, int32_t last, int32_t low, int32_t top, int32_t ec,
                          double slope) {
    double sum = 0;
    for (int32_t x = first; x <= last; ++x) {
        const long double p =
            powl(10.0L, static_cast<long double>(int64_t(ec) - x) * static_cast<long double>(slope));
        const long double y = static_cast<long double>(top) - static_cast<long double>(W(int64_t(top) - low)) / (1 + p);
        const long double d = static_cast<long double>(v[x]) - y;
        sum = static_cast<double>(sum + d * d);
    }
    return sum;
}

slopedata ReferenceBestFit(const AOI& t, int32_t ud1, int32_t ud2) {
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > t.size())
        throw std::out_of_range("ReferenceBestFit: frame range outside the trace");
    auto v = [&](int32_t f) { return t[f - 1]; };
    auto g = [&](int32_t b, int32_t tp, int32_t ec, double hs) {
        return ReferenceRiseError(t, ud1 - 1, ud2 - 1, b, tp, ec, hs);
    };
    // topPos stays 0 when no later frame beats the first; a tie keeps the earlier frame.
    int32_t top = W(v(ud1)), topPos = 0;
    for (int32_t f = ud1 + 1; f <= ud2; ++f)
        if (v(f) > top) top = W(v(f)), topPos = f;
    const slopedata flat{top, top, 0, 0, 0};
    // A range whose first frame is already the highest gives the flat result: both levels top, the
    // rest 0.
    if (v(ud1) == top) return flat;
    int32_t bottom = W(v(ud1)), botPos = 0;
    for (int32_t f = ud1 + 1; f <= topPos; ++f)
        if (v(f) < bottom) bottom = W(v(f)), botPos = f;
    int32_t rise = 0, risePos = ud1 - 1;
    for (int32_t f = ud1 + 1; f <= topPos; ++f)
        if (v(f) - v(f - 1) > rise) rise = W(v(f) - v(f - 1)), risePos = f;
    // A fit needs a real rise whose bottom comes before the steepest step, and that step no later
    // than the top.
    if (rise == 0 || !(topPos > botPos && botPos < risePos && risePos <= topPos)) return flat;

    int32_t ec = risePos;
    double E = g(bottom, top, ec, 1.0);
    // The upward EC50 search runs only when the downward one moved nothing.
    const int32_t ec0 = ec;
    while (g(bottom, top, ec - 1, 1.0) < E) E = g(bottom, top, --ec, 1.0);
    if (ec == ec0)
        while (g(bottom, top, ec + 1, 1.0) < E) E = g(bottom, top, ++ec, 1.0);

    // Example: bottom 100, top 180 gives steps 40, 20, 10, 5, 2, 1; a first step of 0 tests bot
    // itself, which cannot be strictly lower.
    int32_t bot = bottom, step = W(int64_t(top) - bottom) / 2;
    E = g(bot, top, ec, 1.0);
    do {
        if (g(W(int64_t(bot) + step), top, ec, 1.0) < E) bot = W(int64_t(bot) + step), E = g(bot, top, ec, 1.0);
        else if (g(W(int64_t(bot) - step), top, ec, 1.0) < E) bot = W(int64_t(bot) - step), E = g(bot, top, ec, 1.0);
        step /= 2;
    } while (step != 0);

    int32_t tp = top;
    step = W(int64_t(top) - bot) / 2;
    E = g(bot, tp, ec, 1.0);
    do {
        if (g(bot, W(int64_t(tp) - step), ec, 1.0) < E) tp = W(int64_t(tp) - step), E = g(bot, tp, ec, 1.0);
        else if (g(bot, W(int64_t(tp) + step), ec, 1.0) < E) tp = W(int64_t(tp) + step), E = g(bot, tp, ec, 1.0);
        step /= 2;
    } while (step != 0);

    double hs = 1.0;
    E = g(bot, tp, ec, 1.0);
    while (g(bot, tp, ec, static_cast<double>(hs - 0.01L)) < E) hs = static_cast<double>(hs - 0.01L), E = g(bot, tp, ec, hs);
    if (hs == 1.0)
        while (g(bot, tp, ec, static_cast<double>(hs + 0.01L)) < E)
            hs = static_cast<double>(hs + 0.01L), E = g(bot, tp, ec, hs);
    return {bot, tp, ec, hs, g(bot, tp, ec, hs)};
}

ExtSD ReferenceExtendTheCurve(const AOI& t, const slopedata& sl, int32_t ud1, int32_t ud2) {
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > t.size())
        throw std::out_of_range("ReferenceExtendTheCurve: frame range outside the trace");
    const int32_t L = static_cast<int32_t>(t.size()) - 1;
    int32_t top = W(t[ud1 - 1]), topPos = 0;
    for (int32_t f = ud1 + 1; f <= ud2; ++f)
        if (t[f - 1] > top) top = W(t[f - 1]), topPos = f;
    ExtSD e;
    // A flat single fit (EC50 0) leaves positions and slopes at 0; otherwise the falling part
    // starts at the rescanned top, with the border at its frame.
    if (sl.EC50 == 0) e = {sl.bottom, sl.top, 0, 0, 0, 0, 0, 0, 0};
    else e = {sl.bottom, top, sl.EC50, sl.HillSlope, topPos, 0, 0, 1.0, 1.0};
    e.Downbottom = e.top;
    // x is a 0-based index, so this runs from the second frame after the top to frame ud2.
    for (int32_t x = e.Border + 1; x <= ud2 - 1; ++x)
        if (t[x] < e.Downbottom) e.Downbottom = W(t[x]);
    auto g = [&](int32_t ec, double s) { return ReferenceFallError(t, e.Border, L, e.Downbottom, e.top, ec, s); };
    // The list starts at 0, so with no candidates best reads error[Border] = 0.
    std::vector<double> error(t.size(), 0.0);
    for (int32_t c = e.Border; c <= ud2 - 1; ++c) error[c] = g(c, 1.0);
    double best;
    // Top at one of the last two frames: no candidate is used and DownEC50 is L.
    if (L < e.Border + 1) {
        e.DownEC50 = L;
        best = g(L - 1, e.DownHillSlope);
    } else {
        best = error[e.Border];
        e.DownEC50 = e.Border + 1;
        // The strict comparison keeps the earliest of equal errors; DownEC50 = c + 1, so ec below
        // is the chosen c.
        for (int32_t c = e.Border + 1; c <= ud2 - 1; ++c)
            if (error[c] < best) best = error[c], e.DownEC50 = c + 1;
    }
    const int32_t ec = e.DownEC50 - 1;
    while (g(ec, static_cast<double>(e.DownHillSlope - 0.01L)) < best)
        e.DownHillSlope = static_cast<double>(e.DownHillSlope - 0.01L), best = g(ec, e.DownHillSlope);
    if (e.DownHillSlope == 1.0)
        while (g(ec, static_cast<double>(e.DownHillSlope + 0.01L)) < best)
            e.DownHillSlope = static_cast<double>(e.DownHillSlope + 0.01L), best = g(ec, e.DownHillSlope);
    return e;
}
