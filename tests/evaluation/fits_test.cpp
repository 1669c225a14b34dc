// Sigmoid fits: error sums, the trace scan, the single and double fits on small traces, the drawn
// curves and the parallel fit of many cells.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "evaluation/fits.h"
#include "evaluation/fitsreference.h"

namespace {

AOI Trace(std::initializer_list<int64_t> v) { return AOI(v); }

// Bitwise equality of two fit records, doubles included.
void ExpectSameBits(const nf& a, const nf& b, size_t cell) {
    SCOPED_TRACE(testing::Message() << "cell " << cell);
    EXPECT_EQ(a.sl.bottom, b.sl.bottom);
    EXPECT_EQ(a.sl.top, b.sl.top);
    EXPECT_EQ(a.sl.EC50, b.sl.EC50);
    EXPECT_EQ(std::bit_cast<uint64_t>(a.sl.HillSlope), std::bit_cast<uint64_t>(b.sl.HillSlope));
    EXPECT_EQ(std::bit_cast<uint64_t>(a.sl.Diff), std::bit_cast<uint64_t>(b.sl.Diff));
    EXPECT_EQ(a.esl.Upbottom, b.esl.Upbottom);
    EXPECT_EQ(a.esl.top, b.esl.top);
    EXPECT_EQ(a.esl.UpEC50, b.esl.UpEC50);
    EXPECT_EQ(std::bit_cast<uint64_t>(a.esl.UpHillSlope), std::bit_cast<uint64_t>(b.esl.UpHillSlope));
    EXPECT_EQ(a.esl.Border, b.esl.Border);
    EXPECT_EQ(a.esl.Downbottom, b.esl.Downbottom);
    EXPECT_EQ(a.esl.DownEC50, b.esl.DownEC50);
    EXPECT_EQ(std::bit_cast<uint64_t>(a.esl.DownHillSlope), std::bit_cast<uint64_t>(b.esl.DownHillSlope));
    EXPECT_EQ(std::bit_cast<uint64_t>(a.esl.Diff), std::bit_cast<uint64_t>(b.esl.Diff));
}

// A noisy rise and fall like a calcium response.
AOI NoisyResponse(std::mt19937& rng, int frames) {
    std::uniform_real_distribution<double> u(0, 1);
    const double base = 20 + 40 * u(rng), amp = 10 + 120 * u(rng);
    const double up = frames * (0.2 + 0.3 * u(rng)), down = up + frames * (0.1 + 0.3 * u(rng));
    const double s1 = 0.2 + u(rng), s2 = 0.05 + 0.5 * u(rng), relax = 0.3 + 0.6 * u(rng);
    std::normal_distribution<double> noise(0, 1 + 4 * u(rng));
    AOI t(frames);
    for (int x = 0; x < frames; ++x) {
        const double rise = 1 / (1 + std::pow(10.0, (up - x) * s1));
        const double fall = 1 / (1 + std::pow(10.0, (down - x) * s2));
        const double v = base + amp * rise * (1 - relax * fall) + noise(rng);
        t[x] = std::clamp<int64_t>(std::llround(v), 0, 255);
    }
    return t;
}

}  // namespace

// ---- error sums ----------------------------------------------------------------------------

TEST(FitErrors, RisingModelByHand) {
    const AOI t = Trace({0, 10, 4});
    // Slope 0: every model value is the middle (bot + top) / 2 = 5.
    EXPECT_EQ(getval(t, 1, 3, 0, 10, 7, 0.0), 25.0 + 25.0 + 1.0);
    // Far to the left the model is its top exactly: (0-10)^2 + 0 + (4-10)^2.
    EXPECT_EQ(getval(t, 1, 3, 0, 10, -100, 1.0), 136.0);
    // Far to the right it is its bottom: 0 + 100 + 16.
    EXPECT_EQ(getval(t, 1, 3, 0, 10, 100, 1.0), 116.0);
    // Only the range counts.
    EXPECT_EQ(getval(t, 2, 2, 0, 10, 7, 0.0), 25.0);
    EXPECT_EQ(getval(t, 3, 2, 0, 10, 7, 0.0), 0.0);
    // y(0) = 11/11 = 1, y(1) = 11/2 = 5.5, y(2) = 11/1.1 = 10: errors 0, 0.25, ~0.
    EXPECT_NEAR(getval(Trace({1, 5, 10}), 1, 3, 0, 11, 1, 1.0), 0.25, 1e-15);
}

TEST(FitErrors, FallingModelByHand) {
    const AOI t = Trace({100, 3, 7, 100});
    EXPECT_EQ(getdownval(t, 1, 2, 0, 10, 5, 0.0), 8.0);  // model 5 at slope 0
    EXPECT_EQ(getdownval(t, 3, 2, 0, 10, 5, 0.0), 0.0);  // empty
    // Before a far midpoint the model is top, after a far one it is low.
    EXPECT_EQ(getdownval(t, 1, 2, 0, 10, 100, 1.0), 49.0 + 9.0);
    EXPECT_EQ(getdownval(t, 1, 2, 0, 10, -100, 1.0), 9.0 + 49.0);
    EXPECT_EQ(getdownval(t, 0, 0, 0, 10, -100, 1.0), 10000.0);
    // y(1) = 10 - 10/(1 + 10^(2-1)) = 10 - 10/11; y(2) = 5.
    const long double y1 = 10.0L - 10.0L / 11.0L;
    EXPECT_NEAR(getdownval(t, 1, 2, 0, 10, 2, 1.0), double((3 - y1) * (3 - y1) + 4), 1e-13);
}

TEST(FitErrors, HugeExponentsStayFinite) {
    const AOI t = Trace({0, 10, 4});
    for (double hs : {1e6, -1e6, 1e300}) {
        EXPECT_TRUE(std::isfinite(getval(t, 1, 3, 0, 10, 1, hs))) << hs;
        EXPECT_TRUE(std::isfinite(getdownval(t, 0, 2, 0, 10, 1, hs))) << hs;
    }
    EXPECT_EQ(getval(t, 1, 3, 0, 10, 1, 1e6), 0.0 + 25.0 + 36.0);  // 0, middle, top
}

TEST(FitErrors, BitIdenticalToThePlainSums) {
    // Saturated terms skip the power, other powers come from the store kept per slope; the sums
    // must not change in the last bit.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> val(0, 255), pos(-40, 80), pick(0, 3);
    const double slopes[] = {1.0, 0.99, 1.01, 0.5, 0.0, -0.37, 2.0, 13.37, -13.37, 45.0, 1e4, -1e4};
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        AOI t(40);
        for (auto& x : t) x = pick(rng) == 0 ? 0 : val(rng);
        const int32_t a = pick(rng) == 0 ? 0 : val(rng), b = pick(rng) == 0 ? 0 : val(rng);
        const int32_t ec = pos(rng);
        for (double hs : slopes) {
            ASSERT_EQ(std::bit_cast<uint64_t>(getval(t, 3, 38, a, b, ec, hs)),
                      std::bit_cast<uint64_t>(ReferenceRiseError(t, 2, 37, a, b, ec, hs)))
                << "rise a=" << a << " b=" << b << " ec=" << ec << " hs=" << hs;
            ASSERT_EQ(std::bit_cast<uint64_t>(getdownval(t, 5, 39, a, b, ec, hs)),
                      std::bit_cast<uint64_t>(ReferenceFallError(t, 5, 39, a, b, ec, hs)))
                << "fall a=" << a << " b=" << b << " ec=" << ec << " hs=" << hs;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 400 * 12);
}

TEST(FitErrors, KeptPowersStayExactForFarMidpointsAndManySlopes) {
    // Powers are kept per slope value: far midpoints widen a slope's distances past what is kept,
    // and thousands of slopes over a long trace outgrow the store, which then starts afresh. Each
    // sum is asked twice (computed, then from the store) and must equal the plain one every time.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> val(0, 255);
    AOI t(300);
    for (auto& x : t) x = val(rng);
    const int32_t n = int32_t(t.size());
    auto same = [&](int32_t ec, double hs) {
        const double rise = ReferenceRiseError(t, 0, n - 1, 10, 200, ec, hs);
        const double fall = ReferenceFallError(t, 0, n - 1, 10, 200, ec, hs);
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_EQ(std::bit_cast<uint64_t>(getval(t, 1, n, 10, 200, ec, hs)), std::bit_cast<uint64_t>(rise))
                << "ec=" << ec << " hs=" << hs;
            ASSERT_EQ(std::bit_cast<uint64_t>(getdownval(t, 0, n - 1, 10, 200, ec, hs)), std::bit_cast<uint64_t>(fall))
                << "ec=" << ec << " hs=" << hs;
        }
    };
    for (int32_t ec : {150, 100000, -100000, 2000000000, -2000000000, 151}) same(ec, 1e-4);
    double hs = 0.003;
    for (int k = 0; k < 1800; ++k, hs = double(static_cast<long double>(hs) + 0.01L)) same(150, hs);
    for (int k = 0; k < 1800; k += 97) same(149, 0.003 + 0.01 * k);
}

TEST(FitErrors, RangeOutsideTraceThrows) {
    const AOI t = Trace({1, 2, 3});
    EXPECT_THROW(getval(t, 0, 2, 0, 1, 0, 1.0), std::out_of_range);
    EXPECT_THROW(getval(t, 1, 4, 0, 1, 0, 1.0), std::out_of_range);
    EXPECT_THROW(getdownval(t, 1, 3, 0, 1, 0, 1.0), std::out_of_range);
    EXPECT_THROW(Getthebestfit(t, 2, 5), std::out_of_range);
}

// ---- the scan ------------------------------------------------------------------------------

TEST(FitScan, TopBottomAndSteepestRise) {
    struct Case {
        const char* name;
        AOI t;
        int32_t ud1, ud2;
        TraceScan want;  // top, topPos, bottom, botPos, rise, risePos
    };
    const Case cases[] = {
        {"constant rise: first rising frame", {0, 2, 4, 6, 8}, 1, 5, {8, 5, 0, 0, 2, 2}},
        {"first top kept", {1, 5, 3, 5}, 1, 4, {5, 2, 1, 0, 4, 2}},
        {"highest first: topPos 0", {9, 3, 9}, 1, 3, {9, 0, 9, 0, 0, 0}},
        {"dip before the rise", {5, 2, 3, 9}, 1, 4, {9, 4, 2, 2, 6, 4}},
        {"range inside the movie", {50, 1, 4, 2, 7, 99}, 2, 5, {7, 5, 1, 0, 5, 5}},
        {"tie keeps the earlier rise", {0, 3, 3, 6, 6}, 1, 5, {6, 4, 0, 0, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceScan s = ScanTrace(c.t, c.ud1, c.ud2);
        EXPECT_EQ(s.top, c.want.top);
        EXPECT_EQ(s.topPos, c.want.topPos);
        EXPECT_EQ(s.bottom, c.want.bottom);
        EXPECT_EQ(s.botPos, c.want.botPos);
        EXPECT_EQ(s.rise, c.want.rise);
        EXPECT_EQ(s.risePos, c.want.risePos);
    }
}

// ---- single and double fits ----------------------------------------------------------------

TEST(Fits, FlatWhenHighestAtTheStart) {
    const AOI t = Trace({7, 3, 5, 2, 6, 4});
    const slopedata sl = Getthebestfit(t, 1, 6);
    EXPECT_EQ(sl.bottom, 7);
    EXPECT_EQ(sl.top, 7);
    EXPECT_EQ(sl.EC50, 0);
    EXPECT_EQ(sl.HillSlope, 0.0);
    EXPECT_EQ(sl.Diff, 0.0);

    const ExtSD e = ExtendTheCurve(t, sl, 1, 6);
    EXPECT_EQ(e.Upbottom, 7);
    EXPECT_EQ(e.top, 7);
    EXPECT_EQ(e.UpEC50, 0);
    EXPECT_EQ(e.UpHillSlope, 0.0);
    EXPECT_EQ(e.Border, 0);
    EXPECT_EQ(e.Downbottom, 2);  // lowest of frames 2..6
    EXPECT_GE(e.DownEC50, 1);
    EXPECT_LE(e.DownEC50, 6);
    EXPECT_LE(e.DownHillSlope, 0.0);
    EXPECT_EQ(e.Diff, 0.0);
}

TEST(Fits, FlatWhenTheRiseComesBeforeTheLowestPoint) {
    // Steepest rise at frame 2, lowest point at frame 4, top at frame 6: botPos < risePos fails.
    const AOI t = Trace({1, 9, 8, 0, 5, 10});
    const slopedata sl = Getthebestfit(t, 1, 6);
    EXPECT_EQ(sl.bottom, 10);
    EXPECT_EQ(sl.top, 10);
    EXPECT_EQ(sl.EC50, 0);
    EXPECT_EQ(sl.Diff, 0.0);
}

TEST(Fits, StepTraceGivesMidpointBesideTheJumpAndASteepSlope) {
    // Jump between frames 4 and 5 (axis positions 3 and 4); the movie goes on after the range.
    const AOI t = Trace({10, 10, 10, 10, 50, 50, 50, 50, 30, 30});
    const slopedata sl = Getthebestfit(t, 1, 8);
    EXPECT_TRUE(sl.EC50 == 3 || sl.EC50 == 4) << sl.EC50;
    EXPECT_GT(sl.HillSlope, 1.0);
    EXPECT_EQ(sl.Diff, getval(t, 1, 8, sl.bottom, sl.top, sl.EC50, sl.HillSlope));
}

TEST(Fits, ConstantRiseFitsAroundTheMiddle) {
    const AOI t = Trace({0, 10, 20, 30, 40, 50, 60});
    const slopedata sl = Getthebestfit(t, 1, 7);
    EXPECT_GE(sl.EC50, 2);
    EXPECT_LE(sl.EC50, 4);
    EXPECT_LT(sl.HillSlope, 1.0);  // a straight ramp wants a shallow sigmoid
    EXPECT_EQ(sl.Diff, getval(t, 1, 7, sl.bottom, sl.top, sl.EC50, sl.HillSlope));
}

TEST(Fits, LevelsOfOneApartAreNotSearched) {
    const AOI t = Trace({0, 0, 1, 1});
    const slopedata sl = Getthebestfit(t, 1, 4);
    EXPECT_EQ(sl.bottom, 0);
    EXPECT_EQ(sl.top, 1);
    EXPECT_TRUE(sl.EC50 == 1 || sl.EC50 == 2) << sl.EC50;
    EXPECT_GT(sl.HillSlope, 1.0);
}

TEST(Fits, SlopeSearchStepsByAnExtendedHundredth) {
    // Every accepted slope is 1.0 stepped k times by double(hs -+ 0.01L).
    const AOI t = Trace({10, 10, 10, 10, 50, 50, 50, 50});
    const slopedata sl = Getthebestfit(t, 1, 8);
    double hs = 1.0;
    int steps = 0;
    while (hs < sl.HillSlope && steps < 100000) {
        hs = double(static_cast<long double>(hs) + 0.01L);
        ++steps;
    }
    EXPECT_EQ(hs, sl.HillSlope);
}

TEST(Fits, PerfectStepThroughTheMidpointEnds) {
    // With ec on the middle frame every error term shrinks towards 0 as the slope grows; the
    // search must still end once the sum no longer gets smaller as a double.
    const AOI t = Trace({0, 0, 1, 2, 2});
    const slopedata sl = Getthebestfit(t, 1, 5);
    EXPECT_EQ(sl.bottom, 0);
    EXPECT_EQ(sl.top, 2);
    EXPECT_EQ(sl.EC50, 2);
    EXPECT_GT(sl.HillSlope, 10.0);
    EXPECT_TRUE(std::isfinite(sl.Diff));
    EXPECT_EQ(sl.Diff, getval(t, 1, 5, 0, 2, 2, sl.HillSlope));
    EXPECT_FALSE(getval(t, 1, 5, 0, 2, 2, double(static_cast<long double>(sl.HillSlope) + 0.01L)) < sl.Diff);
}

TEST(Fits, DoubleSigmoidOfARiseAndFall) {
    const AOI t = Trace({10, 10, 12, 30, 60, 80, 75, 60, 40, 30, 28, 27});
    const slopedata sl = Getthebestfit(t, 1, 12);
    ASSERT_NE(sl.EC50, 0);
    const ExtSD e = ExtendTheCurve(t, sl, 1, 12);
    EXPECT_EQ(e.Upbottom, sl.bottom);
    EXPECT_EQ(e.top, 80);
    EXPECT_EQ(e.UpEC50, sl.EC50);
    EXPECT_EQ(e.UpHillSlope, sl.HillSlope);
    EXPECT_EQ(e.Border, 6);
    EXPECT_EQ(e.Downbottom, 27);
    EXPECT_GT(e.DownEC50, 6);
    EXPECT_LT(e.DownEC50, 12);
    EXPECT_GT(e.DownHillSlope, 0.0);
    EXPECT_EQ(e.Diff, 1.0);
}

TEST(Fits, FrameAfterTheTopIsNotARelaxedLevel) {
    // The frame right after the top is lower than everything later, yet it is skipped.
    const AOI t = Trace({0, 5, 40, 2, 20, 25, 22});
    const slopedata sl = Getthebestfit(t, 1, 7);
    ASSERT_NE(sl.EC50, 0);
    const ExtSD e = ExtendTheCurve(t, sl, 1, 7);
    EXPECT_EQ(e.Border, 3);
    EXPECT_EQ(e.Downbottom, 20);
}

TEST(Fits, TopAtTheEndOfTheRangeHasNoCandidates) {
    const AOI t = Trace({0, 2, 10, 20, 30, 5, 5, 5});
    const slopedata sl = Getthebestfit(t, 1, 5);
    ASSERT_NE(sl.EC50, 0);
    const ExtSD e = ExtendTheCurve(t, sl, 1, 5);
    EXPECT_EQ(e.Border, 5);
    EXPECT_EQ(e.Downbottom, 30);  // nothing after the top inside the range
    EXPECT_EQ(e.DownEC50, 6);
    EXPECT_EQ(e.DownHillSlope, 1.0);  // best is 0: no error can be lower
    EXPECT_EQ(e.Diff, 1.0);
}

TEST(Fits, TopAtOneOfTheLastTwoFramesOfTheMovie) {
    struct Case {
        const char* name;
        AOI t;
        int32_t ud2;
    };
    const Case cases[] = {
        {"last frame", {0, 1, 3, 9, 20}, 5},
        {"second to last frame", {0, 1, 3, 9, 20, 15}, 6},
        {"second to last frame, range ends there", {0, 1, 3, 9, 20, 15}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const slopedata sl = Getthebestfit(c.t, 1, c.ud2);
        ASSERT_NE(sl.EC50, 0);
        const ExtSD e = ExtendTheCurve(c.t, sl, 1, c.ud2);
        const int32_t L = int32_t(c.t.size()) - 1;
        EXPECT_EQ(e.Border, 5);
        EXPECT_EQ(e.DownEC50, L);
        EXPECT_EQ(e.Downbottom, 20);
        EXPECT_EQ(e.DownHillSlope, 1.0);
    }
}

TEST(Fits, FlatFitOfAOneFrameMovie) {
    const AOI t = Trace({42});
    const slopedata sl = Getthebestfit(t, 1, 1);
    EXPECT_EQ(sl.top, 42);
    const ExtSD e = ExtendTheCurve(t, sl, 1, 1);
    EXPECT_EQ(e.Border, 0);
    EXPECT_EQ(e.DownEC50, 0);
    EXPECT_EQ(e.Downbottom, 42);
    EXPECT_EQ(e.DownHillSlope, 0.0);
}

// ---- drawn curves --------------------------------------------------------------------------

TEST(SigValues, SingleForm) {
    nf cell;
    cell.FPF.assign(6, 0);
    cell.sl = {0, 100, 2, 1.0, 0};
    std::vector<int32_t> sig{7, 7};
    GetSigP(cell, 2, 5, false, sig);
    // x = 1: 100/11 = 9.09; x = 2: 50; x = 3: 100/1.1 = 90.9; x = 4: 100/1.01 = 99.01.
    EXPECT_EQ(sig, (std::vector<int32_t>{0, 9, 50, 91, 99, 0}));

    // Halves round up, also below zero: 0.5 -> 1, -1.5 -> -1.
    cell.sl = {0, 1, 0, 0.0, 0};
    GetSigP(cell, 1, 1, false, sig);
    EXPECT_EQ(sig[0], 1);
    cell.sl = {-3, 0, 0, 0.0, 0};
    GetSigP(cell, 1, 1, false, sig);
    EXPECT_EQ(sig[0], -1);
}

TEST(SigValues, DoubleForm) {
    nf cell;
    cell.FPF.assign(10, 0);
    cell.esl.Upbottom = 0;
    cell.esl.top = 100;
    cell.esl.UpEC50 = 2;
    cell.esl.UpHillSlope = 1.0;
    cell.esl.Border = 4;
    cell.esl.Downbottom = 50;
    cell.esl.DownEC50 = 6;
    cell.esl.DownHillSlope = 1.0;
    std::vector<int32_t> sig;
    GetSigP(cell, 1, 8, true, sig);
    // Rising at x = 0..3: 0.99, 9.09, 50, 90.9; falling at x = 4..7 around DownEC50 itself:
    // 100 - 50/101 = 99.505, 100 - 50/11 = 95.45, 75, 100 - 50/1.1 = 54.5.
    EXPECT_EQ(sig, (std::vector<int32_t>{1, 9, 50, 91, 100, 95, 75, 55, 0, 0}));

    // Border 0: the falling half starts at frame 1, before the range.
    cell.esl.Border = 0;
    GetSigP(cell, 3, 8, true, sig);
    EXPECT_EQ(sig, (std::vector<int32_t>{100, 100, 100, 100, 100, 95, 75, 55, 0, 0}));
}

// ---- the fits against the plain reference ------------------------------------------------

// Traces of many shapes: noisy responses, pure sigmoids of every steepness either way, steps,
// plateaus, pure noise, flat and nearly flat traces, ramps, extremes at 0 and 255, spikes at the
// ends, and very short movies.
std::vector<AOI> ManyShapes() {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<AOI> traces;
    auto clamp = [](double v) { return std::clamp<int64_t>(std::llround(v), 0, 255); };
    for (int i = 0; i < 12; ++i) traces.push_back(NoisyResponse(rng, 12 + 3 * i));
    for (int i = 0; i < 30; ++i) {  // one sigmoid, rising or falling, slope 0.02 .. 20
        const int n = 6 + int(34 * u(rng));
        const double lo = 255 * u(rng), hi = 255 * u(rng), mid = n * (1.4 * u(rng) - 0.2);
        const double slope = std::pow(10.0, 3 * u(rng) - 1.7) * (u(rng) < 0.2 ? -1 : 1);
        const double noise = i % 3 == 0 ? 0 : 4 * u(rng);
        std::normal_distribution<double> nd(0, noise + 1e-9);
        AOI t(n);
        for (int x = 0; x < n; ++x) t[x] = clamp(lo + (hi - lo) / (1 + std::pow(10.0, (mid - x) * slope)) + nd(rng));
        traces.push_back(t);
    }
    for (int i = 0; i < 20; ++i) {  // plateaus: a few constant stretches
        const int n = 6 + int(34 * u(rng));
        AOI t(n);
        int64_t level = int64_t(255 * u(rng));
        for (int x = 0; x < n; ++x) {
            if (u(rng) < 0.08) level = int64_t(255 * u(rng));
            t[x] = level;
        }
        traces.push_back(t);
    }
    for (int i = 0; i < 10; ++i) {  // noise only, small and large
        const int n = 5 + int(30 * u(rng));
        const int amp = i < 5 ? 2 : 255;
        AOI t(n);
        for (auto& x : t) x = int64_t(amp * u(rng)) + (amp == 2 ? 50 : 0);
        traces.push_back(t);
    }
    traces.push_back(AOI(60, 33));                                          // flat
    traces.push_back(AOI(60, 0));                                           // flat at 0
    traces.push_back(Trace({33, 33, 33, 34, 33, 33}));                      // one level apart
    traces.push_back(Trace({0, 0, 1, 2, 2}));                               // perfect step through the middle
    traces.push_back(Trace({10, 10, 10, 10, 50, 50, 50, 50, 30, 30}));     // step
    traces.push_back(Trace({0, 1, 3, 9, 20}));                              // top at the end of the movie
    traces.push_back(Trace({0, 1, 3, 9, 20, 15}));                          // top one before the end
    traces.push_back(Trace({7, 3, 5, 2, 6, 4}));                            // highest first
    traces.push_back(Trace({0, 0, 0, 200, 200, 0, 0, 0}));                  // bottom 0 everywhere else
    traces.push_back(Trace({0, 255, 0, 255, 0, 255}));                      // extremes
    traces.push_back(Trace({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));  // ramp
    traces.push_back(Trace({100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0}));  // falling ramp
    traces.push_back(Trace({5, 5, 5, 5, 5, 5, 5, 5, 5, 255}));              // spike at the end
    traces.push_back(Trace({255, 5, 5, 5, 5, 5, 5, 5, 5, 5}));              // spike at the start
    traces.push_back(Trace({0, 100, 100, 100, 100, 100, 100}));             // flat after the top: falling ties
    traces.push_back(Trace({0, 60, 100, 70, 70, 70, 70, 70, 100, 70}));     // a second top: falling ties
    traces.push_back(Trace({42}));                                          // one frame
    traces.push_back(Trace({3, 9}));                                        // two frames
    traces.push_back(Trace({9, 3}));
    traces.push_back(Trace({1, 7, 4}));                                     // three frames
    return traces;
}

TEST(Fits, BitIdenticalToThePlainReferenceOnManyShapes) {
    const std::vector<AOI> traces = ManyShapes();
    int fits = 0, rising = 0;
    for (size_t i = 0; i < traces.size(); ++i) {
        const AOI& t = traces[i];
        const int32_t n = int32_t(t.size());
        // The whole movie, ranges inside it, ranges ending at its end, and very short ranges.
        const std::pair<int32_t, int32_t> ranges[] = {
            {1, n}, {2, n - 1}, {1, n / 2 + 1}, {n / 3 + 1, n}, {1, std::min(n, 2)}, {std::max(1, n - 2), n}};
        for (auto [ud1, ud2] : ranges) {
            if (ud1 < 1 || ud2 < ud1 || ud2 > n) continue;
            SCOPED_TRACE(testing::Message() << "trace " << i << " range " << ud1 << ".." << ud2);
            nf got, want;
            got.sl = Getthebestfit(t, ud1, ud2);
            got.esl = ExtendTheCurve(t, got.sl, ud1, ud2);
            want.sl = ReferenceBestFit(t, ud1, ud2);
            want.esl = ReferenceExtendTheCurve(t, want.sl, ud1, ud2);
            ExpectSameBits(got, want, i);
            ++fits;
            rising += want.sl.EC50 != 0;
        }
    }
    EXPECT_GT(fits, 450);
    EXPECT_GT(rising, 150);  // most shapes get past the flat result into the searches
}

// The drawn curves the plain way: every frame's value from its own powl call.
std::vector<int32_t> PlainSigValues(const nf& cell, int32_t ud1, int32_t ud2, bool doubleShape) {
    const int32_t n = int32_t(cell.FPF.size());
    std::vector<int32_t> v(cell.FPF.size(), 0);
    const auto w32 = [](int64_t x) { return static_cast<int32_t>(x); };
    const auto store = [&](int32_t f, long double y) { v[f - 1] = static_cast<int32_t>(RoundTrunc(y)); };
    const auto rising = [&](int32_t bottom, int32_t top, int32_t ec, double hs, int32_t x) {
        const long double p = powl(10.0L, static_cast<long double>(int64_t(ec) - x) * static_cast<long double>(hs));
        return static_cast<long double>(bottom) + static_cast<long double>(w32(int64_t(top) - bottom)) / (1.0L + p);
    };
    if (!doubleShape) {
        for (int32_t f = ud1; f <= ud2; ++f) store(f, rising(cell.sl.bottom, cell.sl.top, cell.sl.EC50, cell.sl.HillSlope, f - 1));
        return v;
    }
    const ExtSD& e = cell.esl;
    for (int32_t f = ud1; f <= std::min(e.Border, n); ++f) store(f, rising(e.Upbottom, e.top, e.UpEC50, e.UpHillSlope, f - 1));
    for (int32_t f = std::max(e.Border + 1, 1); f <= std::min(ud2, n); ++f) {
        const long double p = powl(10.0L, static_cast<long double>(int64_t(e.DownEC50) - (f - 1)) *
                                              static_cast<long double>(e.DownHillSlope));
        store(f, static_cast<long double>(e.top) - static_cast<long double>(w32(int64_t(e.top) - e.Downbottom)) / (1.0L + p));
    }
    return v;
}

// The curves share the powers and the saturated terms of the error sums: the same values as
// the plain formula for every fit of many shapes and for extreme records (steep, flat, zero
// bases, levels at the ends of 32 bits, borders outside the trace), drawn one after the other
// as a graph draws its cells.
TEST(SigValues, SameAsThePlainFormula) {
    const std::vector<AOI> traces = ManyShapes();
    std::vector<std::tuple<nf, int32_t, int32_t>> cases;
    for (const AOI& t : traces) {
        const int32_t n = int32_t(t.size());
        for (auto [ud1, ud2] : {std::pair{1, n}, std::pair{std::max(1, n / 3), n}}) {
            nf c;
            c.FPF = t;
            c.sl = Getthebestfit(t, ud1, ud2);
            c.esl = ExtendTheCurve(t, c.sl, ud1, ud2);
            cases.emplace_back(c, ud1, ud2);
        }
    }
    const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
    for (double slope : {0.0, 1e-9, 0.37, 20.0, 3e5, -0.5, -4e4, 1e300}) {
        for (auto [bottom, top] : {std::pair{0, 200}, std::pair{200, 0}, std::pair{0, 0}, std::pair{90, 90},
                                   std::pair{-5, 7}, std::pair{small, big}, std::pair{big, small}, std::pair{1, big}}) {
            for (int32_t ec : {-100000, 0, 17, 40, 2000000}) {
                nf c;
                c.FPF.assign(40, 0);
                c.sl = {bottom, top, ec, slope, 0};
                c.esl.Upbottom = bottom;
                c.esl.top = top;
                c.esl.UpEC50 = ec;
                c.esl.UpHillSlope = slope;
                c.esl.Border = ec == 17 ? 0 : ec == 40 ? 60 : 20;
                c.esl.Downbottom = bottom / 2;
                c.esl.DownEC50 = ec + 3;
                c.esl.DownHillSlope = -slope / 3;
                cases.emplace_back(c, 1, 40);
                cases.emplace_back(c, 5, 33);
            }
        }
    }
    std::vector<int32_t> sig;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [c, ud1, ud2] = cases[i];
        for (bool doubleShape : {false, true}) {
            GetSigP(c, ud1, ud2, doubleShape, sig);
            ASSERT_EQ(sig, PlainSigValues(c, ud1, ud2, doubleShape)) << "case " << i << (doubleShape ? " double" : " single");
        }
    }
}

// ---- all cells -----------------------------------------------------------------------------

TEST(FitAll, ParallelIsBitIdenticalToSerial) {
    std::mt19937 rng(12345);
    nfa cells(37);
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i].orinum = int32_t(i);
        cells[i].FPF = NoisyResponse(rng, 60);
    }
    cells[5].FPF.assign(60, 17);  // flat
    cells[6].FPF[59] = 255;       // top at the last frame of the movie and the range

    nfa serial = cells;
    for (nf& c : serial) {
        c.sl = Getthebestfit(c.FPF, 3, 60);
        c.esl = ExtendTheCurve(c.FPF, c.sl, 3, 60);
    }
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        nfa par = cells;
        std::vector<int> seen;
        const auto caller = std::this_thread::get_id();
        bool otherThread = false;
        FitAllCells(par, 3, 60, [&](int done) {
            seen.push_back(done);
            otherThread |= std::this_thread::get_id() != caller;
        }, threads);
        EXPECT_FALSE(otherThread);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), int(cells.size()));
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size());
        for (size_t i = 0; i < cells.size(); ++i) ExpectSameBits(par[i], serial[i], i);
    }
}

TEST(FitAll, BadRangeThrowsBeforeFitting) {
    nfa cells(2);
    cells[0].FPF = {1, 2, 3, 4};
    cells[1].FPF = {1, 2};
    EXPECT_THROW(FitAllCells(cells, 1, 4), std::out_of_range);
    EXPECT_EQ(cells[0].sl.top, 0);
    nfa none;
    FitAllCells(none, 1, 4, [](int) { FAIL(); });
}
