// Refined fits: exact sigmoids recovered from the prescribed start values, the interval on noisy
// traces, flat traces, the choice of model, the Differs flag and refining many cells at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "evaluation/fits.h"
#include "evaluation/refine.h"

namespace {

struct Params {
    double b, t, e1, h1, d, e2, h2;  // d, e2, h2 unused by the single model
    bool dbl;
};

double Model(const Params& p, double x) {
    double y = p.b + (p.t - p.b) / (1 + std::pow(10.0, (p.e1 - x) * p.h1));
    if (p.dbl) y -= (p.t - p.d) / (1 + std::pow(10.0, (p.e2 - x) * p.h2));
    return y;
}

// Exact model values of frames 1..frames (x = frame - 1).
std::vector<double> Exact(const Params& p, int frames) {
    std::vector<double> y(frames);
    for (int i = 0; i < frames; ++i) y[i] = Model(p, i);
    return y;
}

// A cell whose trace is y rounded to whole levels, with its prescribed fits over ud1..ud2.
nf PrescribedCell(const std::vector<double>& y, int32_t ud1, int32_t ud2) {
    nf c;
    for (double v : y) c.FPF.push_back(static_cast<int64_t>(std::floor(v + 0.5)));
    FitOneCell(c, ud1, ud2);
    return c;
}

std::vector<double> Slice(const std::vector<double>& y, int32_t ud1, int32_t ud2) {
    return std::vector<double>(y.begin() + (ud1 - 1), y.begin() + ud2);
}

TEST(Refine, ExactSigmoidsAreRecoveredFromThePrescribedStart) {
    struct Case {
        const char* name;
        Params p;
        int frames, ud1, ud2;
    } cases[] = {
        {"double", {20, 100, 12.4, 0.7, 50, 31.6, 0.5, true}, 60, 1, 60},
        {"double, range inside the movie", {35.5, 180.25, 20.8, 0.45, 90, 41.3, 0.3, true}, 80, 4, 74},
        {"double, steep rise", {10, 60, 15.2, 2.5, 25, 40.7, 0.25, true}, 70, 1, 70},
        // 10^((e1 - x) h1) leaves the range of doubles far from the rise
        {"double, rise within a frame", {10, 60, 20.3, 5, 25, 50.6, 0.4, true}, 80, 1, 80},
        {"single (no fall)", {30, 120, 20.3, 0.35, 0, 0, 0, false}, 50, 1, 50},
        {"single, range inside the movie", {12, 200, 30.6, 0.2, 0, 0, 0, false}, 90, 6, 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> y = Exact(c.p, c.frames);
        const nf cell = PrescribedCell(y, c.ud1, c.ud2);
        const RefinedFit r = RefineTrace(Slice(y, c.ud1, c.ud2), c.ud1, cell.sl, cell.esl);
        ASSERT_EQ(r.doubleModel, c.p.dbl);
        EXPECT_NEAR(r.Bottom, c.p.b, 1e-6);
        EXPECT_NEAR(r.Top, c.p.t, 1e-6);
        EXPECT_NEAR(r.EC50up, c.p.e1, 1e-6);
        EXPECT_NEAR(r.Slopeup, c.p.h1, 1e-6);
        ASSERT_TRUE(r.EC50upSE.has_value());
        EXPECT_LT(*r.EC50upSE, 1e-6);
        if (c.p.dbl) {
            EXPECT_NEAR(r.Reached, c.p.d, 1e-6);
            EXPECT_NEAR(r.EC50down, c.p.e2, 1e-6);
            EXPECT_NEAR(r.Slopedown, c.p.h2, 1e-6);
            ASSERT_TRUE(r.EC50downSE.has_value());
            EXPECT_LT(*r.EC50downSE, 1e-6);
        } else {
            EXPECT_EQ(r.Reached, r.Top);
            EXPECT_EQ(r.EC50down, 0);
            EXPECT_EQ(r.Slopedown, 0);
            EXPECT_FALSE(r.EC50downSE.has_value());
        }
        // The prescribed EC50 lies on a whole position within a frame of the truth.
        EXPECT_EQ(r.Differs, std::fabs(c.p.e1 - cell.esl.UpEC50) > 1);
    }
}

// Rising-and-falling traces with Gaussian noise, rounded to whole levels like the measured means:
// EC50 +/- 2 SE covers the planted value for nearly every trace (95 % for a well-posed model),
// and the refined EC50 is much closer to it than the prescribed one.
TEST(Refine, NoisyTracesIntervalCoversTheTrueEC50) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> noise(0, 2.0);
    const int kTraces = 120, kFrames = 70;
    int doubles = 0, coveredUp = 0, coveredDown = 0;
    double refinedErr = 0, prescribedErr = 0;
    for (int k = 0; k < kTraces; ++k) {
        const Params p{40 + 20 * u(rng), 140 + 40 * u(rng), 12 + 6 * u(rng), 0.3 + 0.5 * u(rng),
                       70 + 20 * u(rng), 38 + 10 * u(rng), 0.15 + 0.2 * u(rng), true};
        std::vector<double> y = Exact(p, kFrames);
        for (double& v : y) v += noise(rng);
        const nf cell = PrescribedCell(y, 1, kFrames);
        const RefinedFit r = RefineFit(cell, 1, kFrames);
        if (!r.doubleModel) continue;
        ++doubles;
        ASSERT_TRUE(r.EC50upSE && r.EC50downSE);
        coveredUp += std::fabs(r.EC50up - p.e1) <= 2 * *r.EC50upSE;
        coveredDown += std::fabs(r.EC50down - p.e2) <= 2 * *r.EC50downSE;
        refinedErr += std::fabs(r.EC50up - p.e1);
        prescribedErr += std::fabs(cell.esl.UpEC50 - p.e1);
    }
    EXPECT_GE(doubles, kTraces * 9 / 10);
    EXPECT_GE(coveredUp, doubles * 85 / 100);
    EXPECT_GE(coveredDown, doubles * 85 / 100);
    EXPECT_LT(refinedErr, prescribedErr / 2);
}

// Inverse of a small symmetric positive definite matrix (Gauss-Jordan with partial pivoting).
std::vector<std::vector<double>> Inverse(std::vector<std::vector<double>> a) {
    const size_t k = a.size();
    std::vector<std::vector<double>> inv(k, std::vector<double>(k, 0.0));
    for (size_t i = 0; i < k; ++i) inv[i][i] = 1;
    for (size_t c = 0; c < k; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < k; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        const double d = a[c][c];
        for (size_t j = 0; j < k; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (size_t r = 0; r < k; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (size_t j = 0; j < k; ++j) {
                    a[r][j] -= f * a[c][j];
                    inv[r][j] -= f * inv[c][j];
                }
            }
    }
    return inv;
}

// The refined parameters are a least-squares optimum (the residuals are orthogonal to every column
// of the Jacobian) and the standard errors are sqrt(diag((J^T J)^-1) * SSE / (n - p)), with J taken
// here by central differences of the model at the refined parameters.
TEST(Refine, StandardErrorsAreThoseOfTheJacobianAtTheOptimum) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 2.0);
    const struct Case {
        const char* name;
        Params p;
        int frames, ud1, ud2;
    } cases[] = {
        {"double", {40, 150, 14.3, 0.5, 80, 41.2, 0.25, true}, 70, 1, 70},
        {"double, odd range inside the movie", {30, 170, 20.6, 0.35, 90, 50.1, 0.3, true}, 80, 3, 75},
        {"single", {25, 110, 18.7, 0.4, 0, 0, 0, false}, 60, 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> y = Exact(c.p, c.frames);
        for (double& v : y) v += noise(rng);
        const nf cell = PrescribedCell(y, c.ud1, c.ud2);
        const RefinedFit r = RefineFit(cell, c.ud1, c.ud2);
        ASSERT_EQ(r.doubleModel, c.p.dbl);
        Params at{r.Bottom, r.Top, r.EC50up, r.Slopeup, r.Reached, r.EC50down, r.Slopedown, r.doubleModel};
        std::vector<double*> params{&at.b, &at.t, &at.e1, &at.h1};
        if (at.dbl) params.insert(params.end(), {&at.d, &at.e2, &at.h2});
        const size_t k = params.size();
        std::vector<double> residual;
        for (int f = c.ud1; f <= c.ud2; ++f)
            residual.push_back(Model(at, f - 1) - static_cast<double>(cell.FPF[size_t(f - 1)]));
        const size_t n = residual.size();
        std::vector<std::vector<double>> J(n, std::vector<double>(k));
        for (size_t j = 0; j < k; ++j) {
            const double v = *params[j], h = 1e-6 * std::max(1.0, std::fabs(v));
            for (size_t i = 0; i < n; ++i) {
                *params[j] = v + h;
                const double up = Model(at, c.ud1 - 1 + double(i));
                *params[j] = v - h;
                const double down = Model(at, c.ud1 - 1 + double(i));
                J[i][j] = (up - down) / (2 * h);
            }
            *params[j] = v;
        }
        double sse = 0, normR = 0;
        for (double e : residual) sse += e * e;
        normR = std::sqrt(sse);
        std::vector<std::vector<double>> JTJ(k, std::vector<double>(k, 0.0));
        for (size_t a = 0; a < k; ++a) {
            double dot = 0, norm = 0;
            for (size_t i = 0; i < n; ++i) {
                dot += J[i][a] * residual[i];
                norm += J[i][a] * J[i][a];
                for (size_t b = 0; b < k; ++b) JTJ[a][b] += J[i][a] * J[i][b];
            }
            EXPECT_LT(std::fabs(dot), 1e-4 * std::sqrt(norm) * normR) << "column " << a;
        }
        const std::vector<std::vector<double>> cov = Inverse(JTJ);
        const double scale = sse / double(n - k);
        ASSERT_TRUE(r.EC50upSE.has_value());
        EXPECT_NEAR(*r.EC50upSE, std::sqrt(cov[2][2] * scale), 1e-5 * *r.EC50upSE);
        if (at.dbl) {
            ASSERT_TRUE(r.EC50downSE.has_value());
            EXPECT_NEAR(*r.EC50downSE, std::sqrt(cov[5][5] * scale), 1e-5 * *r.EC50downSE);
        }
    }
}

TEST(Refine, FlatTracesGetTheSingleModelWithoutAnInterval) {
    // A constant trace: the prescribed fit is flat; nothing rises, so the midpoint is undetermined.
    {
        nf cell;
        cell.FPF.assign(30, 50);
        FitOneCell(cell, 1, 30);
        const RefinedFit r = RefineFit(cell, 1, 30);
        EXPECT_FALSE(r.doubleModel);
        EXPECT_NEAR(r.Bottom, 50, 1e-9);
        EXPECT_NEAR(r.Top, 50, 1e-9);
        EXPECT_FALSE(r.EC50upSE.has_value());
        EXPECT_FALSE(r.EC50downSE.has_value());
        EXPECT_FALSE(r.Differs);
    }
    // Noise around one level, highest in the first frame: flat prescribed fit; the midpoint stays
    // undetermined or has an interval wider than the trace's frames can pin down, and no level runs
    // off far outside the data (a falling "rise" fitted to the first frame is not reported).
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 1.5);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        nf cell;
        cell.FPF.push_back(60);
        for (int f = 1; f < 40; ++f) cell.FPF.push_back(static_cast<int64_t>(std::floor(50 + noise(rng) + 0.5)));
        FitOneCell(cell, 1, 40);
        ASSERT_EQ(cell.sl.EC50, 0);
        const RefinedFit r = RefineFit(cell, 1, 40);
        EXPECT_FALSE(r.doubleModel);
        if (r.EC50upSE) EXPECT_GT(*r.EC50upSE, 1.0);
        const auto [lo, hi] = std::minmax_element(cell.FPF.begin(), cell.FPF.end());
        for (double level : {r.Bottom, r.Top}) {
            EXPECT_GE(level, 2.0 * *lo - *hi);
            EXPECT_LE(level, 2.0 * *hi - *lo);
        }
    }
}

// The model follows the prescribed double fit; the refinement itself sees the trace alone.
TEST(Refine, ModelChoiceFollowsThePrescribedFit) {
    const Params p{20, 100, 12.4, 0.7, 50, 31.6, 0.5, true};
    const std::vector<double> y = Exact(p, 60);
    const nf cell = PrescribedCell(y, 1, 60);
    ASSERT_GT(cell.esl.Border, 0);
    struct Case {
        const char* name;
        void (*change)(slopedata&, ExtSD&);
        bool dbl;
    } cases[] = {
        {"as fitted", [](slopedata&, ExtSD&) {}, true},
        {"Border 0", [](slopedata&, ExtSD& e) { e.Border = 0; }, false},
        {"3 frames after Border", [](slopedata&, ExtSD& e) { e.Border = 57; }, false},
        {"4 frames after Border", [](slopedata&, ExtSD& e) { e.Border = 56; }, true},
        {"Downbottom = top", [](slopedata&, ExtSD& e) { e.Downbottom = e.top; }, false},
        {"falling slope 0", [](slopedata&, ExtSD& e) { e.DownHillSlope = 0; }, false},
        {"falling slope below 0", [](slopedata&, ExtSD& e) { e.DownHillSlope = -0.3; }, false},
        {"flat single fit", [](slopedata& s, ExtSD&) { s.EC50 = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slopedata sl = cell.sl;
        ExtSD esl = cell.esl;
        c.change(sl, esl);
        const RefinedFit r = RefineTrace(y, 1, sl, esl);
        EXPECT_EQ(r.doubleModel, c.dbl);
        EXPECT_NEAR(r.EC50up, c.dbl ? p.e1 : r.EC50up, 1e-6);
        if (!c.dbl) EXPECT_FALSE(r.EC50downSE.has_value());
    }
}

TEST(Refine, DiffersWhenTheRefinedRisingEC50MovesMoreThanAFrame) {
    const Params p{20, 100, 12.4, 0.7, 50, 31.6, 0.5, true};
    const std::vector<double> y = Exact(p, 60);
    const nf cell = PrescribedCell(y, 1, 60);
    for (const auto& [start, differs] : {std::pair{12, false}, {13, false}, {11, true}, {14, true}, {16, true}}) {
        SCOPED_TRACE(start);
        ExtSD esl = cell.esl;
        esl.UpEC50 = start;
        const RefinedFit r = RefineTrace(y, 1, cell.sl, esl);
        EXPECT_NEAR(r.EC50up, p.e1, 1e-6);
        EXPECT_EQ(r.Differs, differs);
    }
}

TEST(Refine, TooFewFramesKeepTheStartWithoutAnInterval) {
    nf cell;
    cell.FPF = {10, 40, 80, 90};
    FitOneCell(cell, 1, 4);
    const RefinedFit r = RefineFit(cell, 1, 4);  // 4 values, 4 parameters: no degree of freedom
    EXPECT_FALSE(r.doubleModel);
    EXPECT_FALSE(r.EC50upSE.has_value());
    const RefinedFit three = RefineFit(cell, 2, 4);  // fewer values than parameters: the start
    EXPECT_FALSE(three.EC50upSE.has_value());
    EXPECT_EQ(three.Bottom, cell.esl.Upbottom);
    EXPECT_EQ(three.EC50up, cell.esl.UpEC50);
    EXPECT_THROW(RefineFit(cell, 2, 5), std::out_of_range);
    EXPECT_THROW(RefineFit(cell, 0, 3), std::out_of_range);
}

TEST(Refine, AllCellsAsOneByOneOnAnyNumberOfThreads) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> noise(0, 1.5);
    nfa cells;
    for (int k = 0; k < 23; ++k) {
        const Params p{30 + 10 * u(rng), 120 + 30 * u(rng), 10 + 5 * u(rng), 0.3 + 0.5 * u(rng),
                       60 + 10 * u(rng), 30 + 10 * u(rng), 0.2 + 0.2 * u(rng), k % 3 != 0};
        std::vector<double> y = Exact(p, 50);
        for (double& v : y) v += noise(rng);
        cells.push_back(PrescribedCell(y, 2, 48));
    }
    cells[4].FPF.assign(50, 9);
    FitOneCell(cells[4], 2, 48);
    std::vector<RefinedFit> serial;
    for (const nf& c : cells) serial.push_back(RefineFit(c, 2, 48));
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        int last = 0;
        const std::vector<RefinedFit> all = RefineAllCells(cells, 2, 48, [&](int done) { last = done; }, threads);
        ASSERT_EQ(all.size(), cells.size());
        EXPECT_EQ(last, int(cells.size()));
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(all[i].doubleModel, serial[i].doubleModel);
            EXPECT_EQ(all[i].EC50up, serial[i].EC50up);
            EXPECT_EQ(all[i].EC50upSE, serial[i].EC50upSE);
            EXPECT_EQ(all[i].EC50down, serial[i].EC50down);
            EXPECT_EQ(all[i].Top, serial[i].Top);
        }
    }
    cells[7].FPF.resize(40);
    EXPECT_THROW(RefineAllCells(cells, 2, 48), std::out_of_range);
}

}  // namespace
