#include "evaluation/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include "core/parallel.h"

namespace {

constexpr double kLn10 = 2.302585092994045684;
constexpr size_t kDoubleParams = 7;  // b, t, e1, h1, d, e2, h2
constexpr size_t kSingleParams = 4;  // b, t, e1, h1
// Steepest start slope tried besides a steeper prescribed one: a 10-90 % rise within 0.64 frames.
constexpr double kMaxStartSlope = 3.0;

// The trace over the range, y[i] at x = x0 + i, and the logistic terms of the parameters seen
// last: GSL asks for the Jacobian at the position whose residuals it has just computed.
struct Trace {
    std::vector<double> y;
    double x0 = 0;
    std::vector<double> p;               // parameters of the terms below
    std::vector<double> s1, c1, s2, c2;  // per point: s = 1 / (1 + 10^z), c = 1 - s
};

// s = 1 / (1 + 10^z) and c = 1 - s, each without cancellation; 10^z may overflow to inf or
// underflow to 0, which gives the limits s = 0, c = 1 and s = 1, c = 0.
inline void Logistic(double z, double& s, double& c) {
    const double u = std::exp(kLn10 * z);
    s = 1.0 / (1.0 + u);
    c = u <= 1e300 ? u * s : 1.0;
}

// Fills the logistic terms of the trace for the parameters p, unless they are those of the last call.
void Terms(Trace& tr, const gsl_vector* p) {
    const size_t k = p->size, n = tr.y.size();
    bool same = tr.p.size() == k;
    for (size_t j = 0; same && j < k; ++j) same = tr.p[j] == gsl_vector_get(p, j);
    if (same) return;
    tr.p.resize(k);
    for (size_t j = 0; j < k; ++j) tr.p[j] = gsl_vector_get(p, j);
    tr.s1.resize(n);
    tr.c1.resize(n);
    const double e1 = tr.p[2], h1 = tr.p[3];
    for (size_t i = 0; i < n; ++i) Logistic((e1 - (tr.x0 + double(i))) * h1, tr.s1[i], tr.c1[i]);
    if (k == kDoubleParams) {
        tr.s2.resize(n);
        tr.c2.resize(n);
        const double e2 = tr.p[5], h2 = tr.p[6];
        for (size_t i = 0; i < n; ++i) Logistic((e2 - (tr.x0 + double(i))) * h2, tr.s2[i], tr.c2[i]);
    }
}

// Residuals model(x) - y.
int ModelF(const gsl_vector* p, void* params, gsl_vector* f) {
    Trace& tr = *static_cast<Trace*>(params);
    Terms(tr, p);
    const bool dbl = p->size == kDoubleParams;
    const double b = tr.p[0], t = tr.p[1], d = dbl ? tr.p[4] : 0;
    for (size_t i = 0; i < tr.y.size(); ++i) {
        double y = b + (t - b) * tr.s1[i];
        if (dbl) y -= (t - d) * tr.s2[i];
        f->data[i * f->stride] = y - tr.y[i];
    }
    return GSL_SUCCESS;
}

// Jacobian of the residuals: with s = 1 / (1 + 10^z), ds/dz = -ln10 s (1 - s).
int ModelDF(const gsl_vector* p, void* params, gsl_matrix* J) {
    Trace& tr = *static_cast<Trace*>(params);
    Terms(tr, p);
    const bool dbl = p->size == kDoubleParams;
    const double b = tr.p[0], t = tr.p[1], e1 = tr.p[2], h1 = tr.p[3];
    const double d = dbl ? tr.p[4] : 0, e2 = dbl ? tr.p[5] : 0, h2 = dbl ? tr.p[6] : 0;
    for (size_t i = 0; i < tr.y.size(); ++i) {
        double* row = J->data + i * J->tda;
        const double x = tr.x0 + static_cast<double>(i);
        const double s1 = tr.s1[i], c1 = tr.c1[i];
        const double g1 = -kLn10 * s1 * c1 * (t - b);  // d/dz1 of (t - b) s1
        row[0] = c1;
        row[2] = g1 * h1;
        row[3] = g1 * (e1 - x);
        if (dbl) {
            const double s2 = tr.s2[i], c2 = tr.c2[i];
            const double g2 = kLn10 * s2 * c2 * (t - d);  // d/dz2 of -(t - d) s2
            row[1] = s1 - s2;
            row[4] = s2;
            row[5] = g2 * h2;
            row[6] = g2 * (e2 - x);
        } else {
            row[1] = s1;
        }
    }
    return GSL_SUCCESS;
}

struct WorkspaceFree {
    void operator()(gsl_multifit_nlinear_workspace* w) const { gsl_multifit_nlinear_free(w); }
};
struct VectorFree {
    void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};
struct MatrixFree {
    void operator()(gsl_matrix* m) const { gsl_matrix_free(m); }
};
using VectorPtr = std::unique_ptr<gsl_vector, VectorFree>;
using MatrixPtr = std::unique_ptr<gsl_matrix, MatrixFree>;

struct Solution {
    std::vector<double> p;
    std::vector<std::optional<double>> se;  // per parameter
    double sse = std::numeric_limits<double>::infinity();  // sum of squared residuals at p
};

// GSL reports errors through a process-wide handler that aborts by default; the refinement reads
// the status codes instead. Set once, before the first use from any thread.
void QuietGsl() {
    static const bool once = [] {
        gsl_set_error_handler_off();
        return true;
    }();
    (void)once;
}

// SSE at sol.p and the standard errors sqrt(diag((J^T J)^-1) * SSE / (n - p)); no standard errors
// when J is numerically singular, n <= p or a value is not finite.
void StandardErrors(Trace& tr, Solution& sol) {
    const std::vector<double>& p = sol.p;
    const size_t n = tr.y.size(), k = p.size();
    sol.se.assign(k, std::nullopt);
    VectorPtr x(gsl_vector_alloc(k)), f(gsl_vector_alloc(n));
    MatrixPtr J(gsl_matrix_alloc(n, k)), covar(gsl_matrix_alloc(k, k));
    if (!x || !f || !J || !covar) throw std::bad_alloc();
    for (size_t j = 0; j < k; ++j) gsl_vector_set(x.get(), j, p[j]);
    ModelF(x.get(), &tr, f.get());
    ModelDF(x.get(), &tr, J.get());
    double sse = 0;
    for (size_t i = 0; i < n; ++i) sse += gsl_vector_get(f.get(), i) * gsl_vector_get(f.get(), i);
    sol.sse = sse;
    if (n <= k) return;
    // Columns whose pivot falls below sqrt(eps) of the largest count as dependent; GSL then sets
    // their rows and columns of the covariance to 0.
    if (gsl_multifit_nlinear_covar(J.get(), std::sqrt(std::numeric_limits<double>::epsilon()), covar.get()) !=
        GSL_SUCCESS)
        return;
    const double scale = sse / static_cast<double>(n - k);
    for (size_t j = 0; j < k; ++j) {
        const double c = gsl_matrix_get(covar.get(), j, j);
        if (!(c > 0) || !std::isfinite(c) || !std::isfinite(scale)) return;
    }
    for (size_t j = 0; j < k; ++j) sol.se[j] = std::sqrt(gsl_matrix_get(covar.get(), j, j) * scale);
}

// Levenberg-Marquardt from start; the position reached after convergence or the iteration cap.
// Fewer data points than parameters, or a position that is not finite: the start itself, without
// standard errors.
Solution Minimise(Trace& tr, const std::vector<double>& start) {
    QuietGsl();
    const size_t n = tr.y.size(), k = start.size();
    Solution sol{start, std::vector<std::optional<double>>(k)};
    const auto atStart = [&] {
        sol.p = start;
        StandardErrors(tr, sol);
        sol.se.assign(k, std::nullopt);
        return sol;
    };
    if (n < k) return atStart();

    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = ModelF;
    fdf.df = ModelDF;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = k;
    fdf.params = &tr;
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    params.trs = gsl_multifit_nlinear_trs_lm;
    // The normal equations are 7 x 7 at most: Cholesky is the cheapest solver, and the damping of
    // the LM step keeps them positive definite. The standard errors use a QR of J instead.
    params.solver = gsl_multifit_nlinear_solver_cholesky;
    std::unique_ptr<gsl_multifit_nlinear_workspace, WorkspaceFree> w(
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, k));
    VectorPtr x0(gsl_vector_alloc(k));
    if (!w || !x0) throw std::bad_alloc();
    for (size_t j = 0; j < k; ++j) gsl_vector_set(x0.get(), j, start[j]);
    if (gsl_multifit_nlinear_init(x0.get(), &fdf, w.get()) != GSL_SUCCESS) return atStart();
    int info = 0;
    // Any status (converged, iteration cap, no further progress) leaves a usable position; the
    // caller judges it.
    // Steps below 1e-6 relative end the search: far below any standard error of noisy data, and on
    // exact data the quadratic end of the convergence puts the position within 1e-8.
    gsl_multifit_nlinear_driver(kRefineMaxIterations, 1e-6, 1e-6, 0.0, nullptr, nullptr, &info, w.get());
    const gsl_vector* pos = gsl_multifit_nlinear_position(w.get());
    for (size_t j = 0; j < k; ++j) sol.p[j] = gsl_vector_get(pos, j);
    for (double v : sol.p)
        if (!std::isfinite(v)) return atStart();
    StandardErrors(tr, sol);
    return sol;
}

// Minimises from start and, when one of its slopes (indices `slopes`) is steeper than
// kMaxStartSlope, also from the start with those slopes limited to it; of the solutions that are
// acceptable, the one with the smaller SSE (none when neither is). A prescribed slope well above
// what whole frames resolve places the start on a plateau of the error where the slope's gradient
// vanishes; from there the minimiser runs off towards a step.
template <class Acceptable>
std::optional<Solution> MinimiseFrom(Trace& tr, const std::vector<double>& start, std::initializer_list<size_t> slopes,
                                     Acceptable acceptable) {
    std::optional<Solution> best;
    const auto consider = [&](const std::vector<double>& from) {
        Solution s = Minimise(tr, from);
        if (acceptable(s) && (!best || s.sse < best->sse)) best = std::move(s);
    };
    consider(start);
    std::vector<double> limited = start;
    bool steep = false;
    for (size_t j : slopes)
        if (limited[j] > kMaxStartSlope) {
            limited[j] = kMaxStartSlope;
            steep = true;
        }
    if (steep) consider(limited);
    return best;
}

// A result is sane when every value is finite, every slope > 0 and every level (b, t, d) lies
// within one data span (max - min of the range) of the data.
bool Sane(const std::vector<double>& p, double lo, double hi) {
    for (double v : p)
        if (!std::isfinite(v)) return false;
    const bool dbl = p.size() == kDoubleParams;
    if (p[3] <= 0 || (dbl && p[6] <= 0)) return false;
    const double span = hi - lo;
    const auto outside = [&](double level) { return level < lo - span || level > hi + span; };
    return !outside(p[0]) && !outside(p[1]) && !(dbl && outside(p[4]));
}

}  // namespace

RefinedFit RefineTrace(const std::vector<double>& y, int32_t ud1, const slopedata& sl, const ExtSD& e) {
    if (y.empty()) throw std::invalid_argument("RefineTrace: empty trace");
    Trace tr;
    tr.x0 = ud1 - 1;
    tr.y = y;
    const int64_t ud2 = int64_t{ud1} + static_cast<int64_t>(y.size()) - 1;
    const auto [lo, hi] = std::minmax_element(tr.y.begin(), tr.y.end());

    RefinedFit r;
    const bool flat = sl.EC50 == 0;  // the test the prescribed double fit uses
    const bool tryDouble = !flat && e.Border != 0 && ud2 - e.Border >= 4 && e.Downbottom < e.top &&
                           e.DownHillSlope > 0 && tr.y.size() >= kDoubleParams;
    if (tryDouble) {
        const double low = *lo, high = *hi;
        const std::optional<Solution> best =
            MinimiseFrom(tr,
                         {double(e.Upbottom), double(e.top), double(e.UpEC50), e.UpHillSlope, double(e.Downbottom),
                          double(e.DownEC50) - 1.0, e.DownHillSlope},
                         {3, 6}, [&](const Solution& s) { return Sane(s.p, low, high) && s.p[5] > s.p[2]; });
        if (best) {
            const Solution& s = *best;
            r.doubleModel = true;
            r.Bottom = s.p[0];
            r.Top = s.p[1];
            r.EC50up = s.p[2];
            r.Slopeup = s.p[3];
            r.Reached = s.p[4];
            r.EC50down = s.p[5];
            r.Slopedown = s.p[6];
            r.EC50upSE = s.se[2];
            r.EC50downSE = s.se[5];
        }
    }
    if (!r.doubleModel) {
        const std::vector<double> start{double(e.Upbottom), double(e.top), double(e.UpEC50), e.UpHillSlope};
        const double low = *lo, high = *hi;
        const std::optional<Solution> best =
            MinimiseFrom(tr, start, {3}, [&](const Solution& s) { return Sane(s.p, low, high); });
        const std::vector<double>& p = best ? best->p : start;
        r.Bottom = p[0];
        r.Top = p[1];
        r.EC50up = p[2];
        r.Slopeup = p[3];
        r.Reached = r.Top;
        if (best) r.EC50upSE = best->se[2];
    }
    r.Differs = std::fabs(r.EC50up - e.UpEC50) > 1.0;
    return r;
}

RefinedFit RefineFit(const nf& cell, int32_t ud1, int32_t ud2) {
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > cell.FPF.size())
        throw std::out_of_range("RefineFit: frame range " + std::to_string(ud1) + ".." + std::to_string(ud2) +
                                " does not lie within the trace of " + std::to_string(cell.FPF.size()) + " frames");
    const std::vector<double> y(cell.FPF.begin() + (ud1 - 1), cell.FPF.begin() + ud2);
    return RefineTrace(y, ud1, cell.sl, cell.esl);
}

std::vector<RefinedFit> RefineAllCells(const nfa& cells, int32_t ud1, int32_t ud2,
                                       const std::function<void(int done)>& progress, int threads) {
    for (const nf& c : cells)
        if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > c.FPF.size())
            throw std::out_of_range("RefineAllCells: frame range " + std::to_string(ud1) + ".." +
                                    std::to_string(ud2) + " does not lie within a trace of " +
                                    std::to_string(c.FPF.size()) + " frames");
    std::vector<RefinedFit> fits(cells.size());
    ParallelFor(cells.size(), threads, [&](size_t i, int) { fits[i] = RefineFit(cells[i], ud1, ud2); },
                [&](size_t done) {
                    if (progress) progress(static_cast<int>(done));
                });
    return fits;
}
