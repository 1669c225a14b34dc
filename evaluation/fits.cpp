#include "evaluation/fits.h"

#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

// The slope step, an extended-precision constant: hs := double(hs - 0.01L).
constexpr long double kSlopeStep = 0.01L;

// Integer arithmetic of the levels is 32-bit and wraps, like the stored values it works on.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(v); }

// Powers 10^z, z = d * slope in extended precision, for the integer distances d = ec - x of the
// error sums, kept per slope value. Every cell walks the same ladder of slopes (1.0 stepped by
// 0.01 either way, or 0 stepped down), so the same (slope, d) pairs come back again and again.
// An entry is computed by the very powl call the plain sum makes, on its first use, and is then
// reused as it stands: the sums do not change in the last bit. NaN marks an entry not computed
// yet (powl of a finite exponent is never NaN; a NaN slope is never tabulated).
// Only the distances whose power a model may need are kept (see Model): a row spans a few dozen
// distances around 0 at usual slopes, however long the trace.
class PowerRows {
public:
    // The row of slope covering the distances of [lo, hi] that a model with this zHigh may need a
    // power for (entries may be NaN): lo and hi are narrowed to them, and the result points to the
    // entry of d = lo: the entry of d is at [d - lo]. nullptr when none is needed or the span is too
    // wide to keep (the caller then calls powl itself where it needs a power).
    long double* Row(double slope, long double zHigh, int64_t& lo, int64_t& hi) {
        if (hi < lo || std::isnan(slope)) return nullptr;
        NarrowToNeeded(slope, zHigh, lo, hi);
        if (hi < lo) return nullptr;
        const uint64_t key = std::bit_cast<uint64_t>(slope);
        if (last_ && lastKey_ == key && lo >= last_->lo && hi < last_->lo + int64_t(last_->p.size()))
            return last_->p.data() + (lo - last_->lo);
        auto it = rows_.find(key);
        const int64_t have = it == rows_.end() ? 0 : int64_t(it->second.p.size());
        const int64_t nlo = have ? std::min(lo, it->second.lo) : lo;
        const int64_t nend = have ? std::max(hi + 1, it->second.lo + have) : hi + 1;
        if (nend - nlo > kMaxSpan) {
            last_ = nullptr;
            return nullptr;
        }
        if (entries_ + (nend - nlo - have) > kMaxEntries) {
            // A pathological walk over slopes or distances: start afresh rather than grow on.
            rows_.clear();
            entries_ = 0;
            it = rows_.end();
        }
        if (it == rows_.end()) it = rows_.emplace(key, Entry{}).first;
        Entry& e = it->second;
        if (e.p.empty() || lo < e.lo || hi >= e.lo + int64_t(e.p.size())) {
            entries_ += (nend - nlo) - int64_t(e.p.size());
            std::vector<long double> grown(size_t(nend - nlo), std::numeric_limits<long double>::quiet_NaN());
            if (!e.p.empty()) std::copy(e.p.begin(), e.p.end(), grown.begin() + (e.lo - nlo));
            e.p = std::move(grown);
            e.lo = nlo;
        }
        last_ = &e;
        lastKey_ = key;
        return e.p.data() + (lo - e.lo);
    }

private:
    // A model takes a power only where -20 <= z = d * slope <= zHigh. The bounds of d are widened
    // by a margin for the rounding of the quotients; a distance left out would only cost a powl
    // call of its own, never a different value.
    static void NarrowToNeeded(double slope, long double zHigh, int64_t& lo, int64_t& hi) {
        const long double sl = static_cast<long double>(slope);
        if (sl == 0.0L) return;  // z = 0 for every distance
        long double a = -20.0L / sl, b = zHigh / sl;
        if (sl < 0) std::swap(a, b);
        const auto margin = [](long double q) { return std::isfinite(q) ? 1.0L + fabsl(q) * 1e-12L : 0.0L; };
        if (a - margin(a) > static_cast<long double>(lo))
            lo = a - margin(a) > static_cast<long double>(hi) ? hi + 1 : static_cast<int64_t>(floorl(a - margin(a)));
        if (b + margin(b) < static_cast<long double>(hi))
            hi = b + margin(b) < static_cast<long double>(lo) ? lo - 1 : static_cast<int64_t>(ceill(b + margin(b)));
    }

    // A row covers at most kMaxSpan distances; all rows hold at most kMaxEntries powers (8 MiB).
    // A fit of a few hundred frames needs a few hundred rows of a few hundred entries.
    static constexpr int64_t kMaxSpan = int64_t{1} << 16;
    static constexpr int64_t kMaxEntries = int64_t{1} << 19;
    struct Entry {
        int64_t lo = 0;
        std::vector<long double> p;
    };
    std::unordered_map<uint64_t, Entry> rows_;
    int64_t entries_ = 0;
    Entry* last_ = nullptr;  // the row used last; unordered_map keeps its address until cleared
    uint64_t lastKey_ = 0;
};

// One table per thread: fits of different cells may run on several threads at once.
PowerRows& Powers() {
    thread_local PowerRows rows;
    return rows;
}

// A model value base + span / (1 + 10^z), z = d * slope, d = ec - x, in extended precision; the
// rising model has base = bottom, span = top - bottom, the falling one base = top, span = low - top.
// Saturated terms skip the power where the result is provably the same:
// - z < -20: 10^z < 2^-64, so 1 + 10^z rounds to 1 and the value is base + span;
// - z > zHigh = log10(|span| / |base|) + 21 (base != 0): the quotient is below 2^-69 |base|, less
//   than half the spacing of long doubles around base, so the sum rounds to base (with span 0 the
//   value is base for every z). With base 0 the tiny quotient itself is the value: no shortcut.
// An exponent that overflows gives inf and the value base; nothing becomes NaN.
struct Model {
    long double base, span, zHigh;
    Model(long double b, long double s) : base(b), span(s) {
        if (b == 0.0L) zHigh = std::numeric_limits<long double>::infinity();
        else if (s == 0.0L) zHigh = -std::numeric_limits<long double>::infinity();
        else zHigh = log10l(fabsl(s) / fabsl(b)) + 21.0L;
    }
    // slot: the entry of this power in its PowerRows row, or nullptr.
    long double Value(int64_t d, double slope, long double* slot) const {
        const long double z = static_cast<long double>(d) * static_cast<long double>(slope);
        if (z < -20.0L) return base + span;
        if (z > zHigh) return base;
        long double p;
        if (slot) {
            if (std::isnan(*slot)) *slot = powl(10.0L, z);
            p = *slot;
        } else {
            p = powl(10.0L, z);
        }
        return base + span / (1.0L + p);
    }
};

// Sum of squared differences of a model over x = x0..x1 (indices valid, may be empty). Each sum
// is stored as a double after the addition in extended precision.
// The partial sums never decrease (each term is >= 0 and rounding is monotonic), so a search that
// only asks "is the error below limit?" may stop as soon as a partial sum reaches limit: the
// value returned then is >= limit, and the answer is the same as with the whole sum.
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
double ErrorSum(const int64_t* v, int64_t x0, int64_t x1, const Model& m, int32_t ec, double slope,
                double limit = kNoLimit) {
    int64_t lo = int64_t(ec) - x1, hi = int64_t(ec) - x0;
    long double* row = Powers().Row(slope, m.zHigh, lo, hi);  // at d = lo
    double sum = 0;
    for (int64_t x = x0; x <= x1; ++x) {
        const int64_t dist = int64_t(ec) - x;
        long double* slot = row && dist >= lo && dist <= hi ? row + (dist - lo) : nullptr;
        const long double d = static_cast<long double>(v[x]) - m.Value(dist, slope, slot);
        sum = static_cast<double>(static_cast<long double>(sum) + d * d);
        if (sum >= limit) break;
    }
    return sum;
}

// Rising model y = bot + (top - bot) / (1 + 10^((ec - x) * hs)).
double RiseError(const int64_t* v, int64_t x0, int64_t x1, int32_t bot, int32_t top, int32_t ec, double hs,
                 double limit = kNoLimit) {
    const Model m(static_cast<long double>(bot), static_cast<long double>(Wrap32(int64_t(top) - bot)));
    return ErrorSum(v, x0, x1, m, ec, hs, limit);
}

// Falling model y = top - (top - low) / (1 + 10^((ec - x) * slope)), written as top + (-(top - low)) / (...):
// negating the numerator is exact and so is the quotient's sign, so the value is the same.
double FallError(const int64_t* v, int64_t x0, int64_t x1, int32_t low, int32_t top, int32_t ec, double slope,
                 double limit = kNoLimit) {
    const Model m(static_cast<long double>(top), -static_cast<long double>(Wrap32(int64_t(top) - low)));
    return ErrorSum(v, x0, x1, m, ec, slope, limit);
}

void CheckRange(const AOI& FPF, int32_t ud1, int32_t ud2, const char* who) {
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > FPF.size())
        throw std::out_of_range(std::string(who) + ": frame range " + std::to_string(ud1) + ".." +
                                std::to_string(ud2) + " does not lie within the trace of " +
                                std::to_string(FPF.size()) + " frames");
}

slopedata FlatResult(int32_t top) {
    slopedata s;
    s.bottom = top;
    s.top = top;
    return s;  // EC50, HillSlope and Diff 0
}

// Rising fit on a validated range.
struct RiseFit {
    const int64_t* v;
    int64_t x0, x1;
    // With a limit the result is exact only when below it (see ErrorSum).
    double operator()(int32_t bot, int32_t top, int32_t ec, double hs, double limit = kNoLimit) const {
        return RiseError(v, x0, x1, bot, top, ec, hs, limit);
    }
};

}  // namespace

double getval(const AOI& FPF, int32_t ud1, int32_t ud2, int32_t bot, int32_t top, int32_t ec, double hs) {
    if (ud2 < ud1) return 0;
    CheckRange(FPF, ud1, ud2, "getval");
    return RiseError(FPF.data(), ud1 - 1, ud2 - 1, bot, top, ec, hs);
}

double getdownval(const AOI& FPF, int32_t first, int32_t last, int32_t low, int32_t top, int32_t ec, double slope) {
    if (last < first) return 0;
    if (first < 0 || static_cast<size_t>(last) >= FPF.size())
        throw std::out_of_range("getdownval: frames " + std::to_string(first) + ".." + std::to_string(last) +
                                " do not lie within the trace of " + std::to_string(FPF.size()) + " frames");
    return FallError(FPF.data(), first, last, low, top, ec, slope);
}

TraceScan ScanTrace(const AOI& FPF, int32_t ud1, int32_t ud2) {
    CheckRange(FPF, ud1, ud2, "ScanTrace");
    auto v = [&](int32_t f) { return FPF[static_cast<size_t>(f) - 1]; };
    TraceScan s;
    s.top = Wrap32(v(ud1));
    s.topPos = 0;
    for (int32_t f = ud1 + 1; f <= ud2; ++f)
        if (v(f) > s.top) {
            s.top = Wrap32(v(f));
            s.topPos = f;
        }
    s.bottom = Wrap32(v(ud1));
    s.botPos = 0;
    for (int32_t f = ud1 + 1; f <= s.topPos; ++f)
        if (v(f) < s.bottom) {
            s.bottom = Wrap32(v(f));
            s.botPos = f;
        }
    s.rise = 0;
    s.risePos = ud1 - 1;
    for (int32_t f = ud1 + 1; f <= s.topPos; ++f) {
        const int64_t d = v(f) - v(f - 1);
        if (d > s.rise) {
            s.rise = Wrap32(d);
            s.risePos = f;
        }
    }
    return s;
}

slopedata Getthebestfit(const AOI& FPF, int32_t ud1, int32_t ud2) {
    const TraceScan s = ScanTrace(FPF, ud1, ud2);
    if (FPF[ud1 - 1] == s.top) return FlatResult(s.top);
    if (s.rise == 0 || !(s.topPos > s.botPos && s.botPos < s.risePos && s.risePos <= s.topPos))
        return FlatResult(s.top);

    const RiseFit err{FPF.data(), ud1 - 1, ud2 - 1};
    const int32_t bottom = s.bottom, top = s.top;

    // EC50 at slope 1.0 and the levels of the scan: first downwards, upwards only if that failed.
    // The searches have no bounds; far outside the range the model saturates, the error stops
    // changing and the strict comparison ends them.
    int32_t ec = s.risePos;
    double E = err(bottom, top, ec, 1.0);
    bool moved = false;
    for (;;) {
        const double e = err(bottom, top, ec - 1, 1.0, E);
        if (!(e < E)) break;
        --ec;
        E = e;
        moved = true;
    }
    if (!moved)
        for (;;) {
            const double e = err(bottom, top, ec + 1, 1.0, E);
            if (!(e < E)) break;
            ++ec;
            E = e;
        }

    // Bottom level by halving steps; E already is the error at (bottom, top, ec, 1.0). A step of 0
    // could not lower E, so the loop body is skipped then.
    int32_t bot = bottom;
    for (int32_t step = Wrap32(int64_t(top) - bottom) / 2; step != 0; step /= 2) {
        const int32_t up = Wrap32(int64_t(bot) + step);
        const double eUp = err(up, top, ec, 1.0, E);
        if (eUp < E) {
            bot = up;
            E = eUp;
            continue;
        }
        const int32_t down = Wrap32(int64_t(bot) - step);
        const double eDown = err(down, top, ec, 1.0, E);
        if (eDown < E) {
            bot = down;
            E = eDown;
        }
    }

    // Top level: down first, then up. E is the error at (bot, top, ec, 1.0).
    int32_t tp = top;
    for (int32_t step = Wrap32(int64_t(top) - bot) / 2; step != 0; step /= 2) {
        const int32_t down = Wrap32(int64_t(tp) - step);
        const double eDown = err(bot, down, ec, 1.0, E);
        if (eDown < E) {
            tp = down;
            E = eDown;
            continue;
        }
        const int32_t up = Wrap32(int64_t(tp) + step);
        const double eUp = err(bot, up, ec, 1.0, E);
        if (eUp < E) {
            tp = up;
            E = eUp;
        }
    }

    // Slope in steps of 0.01 from 1.0: downwards, upwards only if that failed. Unbounded; may pass 0.
    double hs = 1.0;
    for (;;) {
        const double cand = static_cast<double>(static_cast<long double>(hs) - kSlopeStep);
        const double e = err(bot, tp, ec, cand, E);
        if (!(e < E)) break;
        hs = cand;
        E = e;
    }
    if (hs == 1.0)
        for (;;) {
            const double cand = static_cast<double>(static_cast<long double>(hs) + kSlopeStep);
            const double e = err(bot, tp, ec, cand, E);
            if (!(e < E)) break;
            hs = cand;
            E = e;
        }

    slopedata r;
    r.bottom = bot;
    r.top = tp;
    r.EC50 = ec;
    r.HillSlope = hs;
    r.Diff = E;  // E always is the error of the current (bot, tp, ec, hs)
    return r;
}

namespace {

// The candidate midpoints c = first..last of the falling fit at slope 1.0, the error of each over
// the frames first..L: the lowest error, and *ec50 = c + 1 of the earliest candidate that has it
// (as when each later candidate counts only when its error is below the best so far).
// The error of the likely winner, where the trace first falls to half-way, is taken first as a
// bound: a candidate above it cannot win, so each error may stop once it passes the bound or the
// best so far; every error at or below that comes out whole, and only a strictly lower one
// replaces the best, so the earliest of the lowest still wins.
double LowestFallCandidate(const int64_t* v, int32_t first, int32_t L, int32_t last, int32_t low, int32_t top,
                           int32_t* ec50) {
    const long double half = (static_cast<long double>(top) + low) / 2;
    int32_t guess = last;
    for (int32_t x = first + 1; x <= last; ++x)
        if (static_cast<long double>(v[x]) <= half) {
            guess = x;
            break;
        }
    const double bound = FallError(v, first, L, low, top, guess, 1.0);
    if (std::isnan(bound)) {
        // No order among the errors to rely on: every candidate in turn.
        double best = FallError(v, first, L, low, top, first, 1.0);
        *ec50 = first + 1;
        for (int32_t c = first + 1; c <= last; ++c) {
            const double err = FallError(v, first, L, low, top, c, 1.0, best);
            if (err < best) {
                best = err;
                *ec50 = c + 1;
            }
        }
        return best;
    }
    double cut = bound, best = bound;
    bool found = false;
    for (int32_t c = first; c <= last; ++c) {
        // Below nextafter(cut) the sum runs to its end: err <= cut exactly when the error is.
        const double err = c == guess ? bound
                                      : FallError(v, first, L, low, top, c, 1.0,
                                                  std::nextafter(cut, std::numeric_limits<double>::infinity()));
        if (err <= cut && (!found || err < best)) {
            best = cut = err;
            *ec50 = c + 1;
            found = true;
        }
    }
    return best;
}

}  // namespace

ExtSD ExtendTheCurve(const AOI& FPF, const slopedata& sl, int32_t ud1, int32_t ud2) {
    const TraceScan s = ScanTrace(FPF, ud1, ud2);
    const int32_t L = static_cast<int32_t>(FPF.size()) - 1;

    ExtSD e;
    e.Upbottom = sl.bottom;
    if (sl.EC50 == 0) {
        e.top = sl.top;
        e.UpEC50 = 0;
        e.UpHillSlope = 0;
        e.Border = 0;
        e.DownHillSlope = 0;
        e.Diff = 0;
    } else {
        e.top = s.top;
        e.UpEC50 = sl.EC50;
        e.UpHillSlope = sl.HillSlope;
        e.Border = s.topPos;
        e.DownHillSlope = 1.0;
        e.Diff = 1.0;
    }
    const int32_t border = e.Border;

    // Relaxed level: the lowest value from the second frame after the top to the end of the range.
    e.Downbottom = e.top;
    for (int32_t x = border + 1; x <= ud2 - 1; ++x)
        if (FPF[x] < e.Downbottom) e.Downbottom = Wrap32(FPF[x]);

    // Candidate midpoints c = Border .. ud2 - 1 at slope 1.0; each error runs from the frame after
    // the top to the last frame of the movie. The first candidate is the starting best, a later one
    // only counts when it is lower, so each later error may stop once it reaches the best so far.
    const int64_t* v = FPF.data();
    double best;
    if (L < border + 1) {
        // Top at one of the last two frames of the movie: no candidate is looked at; the slope
        // search starts from the error at the initial slope.
        e.DownEC50 = L;
        best = FallError(v, border, L, e.Downbottom, e.top, e.DownEC50 - 1, e.DownHillSlope);
    } else {
        // Without candidates (top at the end of the range) best stays at the initial 0 of the
        // error list.
        best = 0.0;
        e.DownEC50 = border + 1;
        if (border <= ud2 - 1) best = LowestFallCandidate(v, border, L, ud2 - 1, e.Downbottom, e.top, &e.DownEC50);
    }

    // Falling slope at ec = DownEC50 - 1: downwards, then upwards only if still exactly 1.0.
    const int32_t ec = e.DownEC50 - 1;
    for (;;) {
        const double cand = static_cast<double>(static_cast<long double>(e.DownHillSlope) - kSlopeStep);
        const double err = FallError(v, border, L, e.Downbottom, e.top, ec, cand, best);
        if (!(err < best)) break;
        e.DownHillSlope = cand;
        best = err;
    }
    if (e.DownHillSlope == 1.0)
        for (;;) {
            const double cand = static_cast<double>(static_cast<long double>(e.DownHillSlope) + kSlopeStep);
            const double err = FallError(v, border, L, e.Downbottom, e.top, ec, cand, best);
            if (!(err < best)) break;
            e.DownHillSlope = cand;
            best = err;
        }
    return e;
}

void GetSigP(const nf& cell, int32_t ud1, int32_t ud2, bool doubleShape, std::vector<int32_t>& SigValues) {
    const int32_t n = static_cast<int32_t>(cell.FPF.size());
    SigValues.assign(cell.FPF.size(), 0);
    if (ud2 < ud1) return;
    CheckRange(cell.FPF, ud1, ud2, "GetSigP");
    // The model values of the error sums: the same powers (shared between the cells of a graph,
    // which walk the same slope ladder) and the same saturated terms, so the same bits.
    const auto curve = [&](const Model& m, int32_t ec, double slope, int32_t first, int32_t last) {
        if (last < first) return;
        const int64_t x0 = first - 1, x1 = last - 1;
        int64_t lo = int64_t(ec) - x1, hi = int64_t(ec) - x0;
        long double* row = Powers().Row(slope, m.zHigh, lo, hi);  // at d = lo
        for (int64_t x = x0; x <= x1; ++x) {
            const int64_t dist = int64_t(ec) - x;
            long double* slot = row && dist >= lo && dist <= hi ? row + (dist - lo) : nullptr;
            SigValues[x] = static_cast<int32_t>(RoundTrunc(m.Value(dist, slope, slot)));
        }
    };
    if (!doubleShape) {
        const slopedata& s = cell.sl;
        curve(Model(s.bottom, Wrap32(int64_t(s.top) - s.bottom)), s.EC50, s.HillSlope, ud1, ud2);
        return;
    }
    const ExtSD& e = cell.esl;
    // Loops are kept inside the trace in case the record belongs to a longer movie.
    curve(Model(e.Upbottom, Wrap32(int64_t(e.top) - e.Upbottom)), e.UpEC50, e.UpHillSlope, ud1,
          std::min(e.Border, n));
    // top - (top - low) / (...), written as the falling model of the error sums (FallError).
    curve(Model(e.top, -static_cast<long double>(Wrap32(int64_t(e.top) - e.Downbottom))), e.DownEC50,
          e.DownHillSlope, std::max(e.Border + 1, 1), std::min(ud2, n));
}

void FitOneCell(nf& cell, int32_t ud1, int32_t ud2) {
    cell.sl = Getthebestfit(cell.FPF, ud1, ud2);
    cell.esl = ExtendTheCurve(cell.FPF, cell.sl, ud1, ud2);
}

void FitAllCells(nfa& cells, int32_t ud1, int32_t ud2, const std::function<void(int done)>& progress, int threads) {
    for (const nf& c : cells) CheckRange(c.FPF, ud1, ud2, "FitAllCells");
    ParallelFor(cells.size(), threads, [&](size_t i, int) { FitOneCell(cells[i], ud1, ud2); },
                [&](size_t done) {
                    if (progress) progress(static_cast<int>(done));
                });
}
