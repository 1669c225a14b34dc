#include "evaluation/refine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_multilarge_nlinear.h>
#include <gsl/gsl_vector.h>

#include "core/parallel.h"

namespace {

constexpr double kLn10 = 2.302585092994045684;
constexpr size_t kDoubleParams = 7;  // b, t, e1, h1, d, e2, h2
constexpr size_t kSingleParams = 4;  // b, t, e1, h1
constexpr size_t kMaxParams = kDoubleParams;
// Steepest start slope tried besides a steeper prescribed one: a 10-90 % rise within 0.64 frames.
constexpr double kMaxStartSlope = 3.0;

// Two lanes of doubles (SSE2 on x86-64, plain pairs elsewhere).
typedef double Pair __attribute__((vector_size(16)));

inline Pair LoadPair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StorePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// The trace over the range, y[i] at x = x0 + i, and the logistic terms of the parameters seen
// last: GSL asks for J^T J at the position whose residuals it has just computed.
struct Trace {
    const double* y = nullptr;
    size_t n = 0;
    double x0 = 0;
    size_t k = 0;                        // parameters of the terms below; 0: none yet
    double p[kMaxParams] = {};
    std::vector<double> s1, c1, s2, c2;  // per point: s = 1 / (1 + 10^z), c = 1 - s
    std::vector<double> jcol[kMaxParams];  // memory of the Jacobian's columns
    const double* col[kMaxParams] = {};    // the Jacobian's columns, when asked for (some are s or c)

    // The per-point arrays hold an even number of points, one past the trace when n is odd, so
    // that they can be worked on in pairs.
    size_t Padded() const { return n + n % 2; }

    void Reset(const double* values, size_t count, double first) {
        y = values;
        n = count;
        x0 = first;
        k = 0;
        for (std::vector<double>* v : {&s1, &c1, &s2, &c2}) v->resize(Padded());
        for (std::vector<double>& c : jcol) c.resize(Padded());
    }
};

// s = 1 / (1 + u) and c = 1 - s for u = 10^z, each without cancellation; u may be inf or 0 (10^z
// overflowed or underflowed), which gives the limits s = 0, c = 1 and s = 1, c = 0.
inline void Logistic(double u, double& s, double& c) {
    s = 1.0 / (1.0 + u);
    c = u <= 1e300 ? u * s : 1.0;
}

// The logistic terms of z_i = (e - (x0 + i)) h for an even number n of points. Consecutive powers
// 10^z_i differ by the factor 10^-h: within blocks of 32 points where |z| stays below 290 (10^z and
// 1 / 10^z are normal doubles) the powers are that factor's multiples of the block's first one, in
// two chains (even and odd points); elsewhere each is computed on its own. The products are as
// accurate as exp of the rounded z_i themselves and save most of the exp calls.
void LogisticTerms(double e, double h, double x0, size_t n, double* s, double* c) {
    constexpr size_t kBlock = 32;
    constexpr double kSafeExponent = 290;
    const auto exponent = [&](size_t i) { return (e - (x0 + static_cast<double>(i))) * h; };
    const double ratio = std::exp(-kLn10 * h);
    const Pair ratio2 = Pair{ratio, ratio} * ratio;
    for (size_t a = 0; a < n; a += kBlock) {
        const size_t end = std::min(n, a + kBlock);
        const double za = exponent(a), zl = exponent(end - 1);
        if (std::fabs(za) <= kSafeExponent && std::fabs(zl) <= kSafeExponent) {
            const double first = std::exp(kLn10 * za);
            Pair u = Pair{first, first * ratio};
            for (size_t i = a; i < end; i += 2, u *= ratio2) {
                const Pair sp = 1.0 / (1.0 + u);
                StorePair(s + i, sp);
                StorePair(c + i, u * sp);
            }
        } else {
            for (size_t i = a; i < end; ++i) Logistic(std::exp(kLn10 * exponent(i)), s[i], c[i]);
        }
    }
}

// Fills the logistic terms of the trace for the parameters x, unless they are those of the last call.
void Terms(Trace& tr, const gsl_vector* x) {
    const size_t k = x->size;
    bool same = tr.k == k;
    for (size_t j = 0; same && j < k; ++j) same = tr.p[j] == x->data[j * x->stride];
    if (same) return;
    tr.k = k;
    for (size_t j = 0; j < k; ++j) tr.p[j] = x->data[j * x->stride];
    LogisticTerms(tr.p[2], tr.p[3], tr.x0, tr.Padded(), tr.s1.data(), tr.c1.data());
    if (k == kDoubleParams) LogisticTerms(tr.p[5], tr.p[6], tr.x0, tr.Padded(), tr.s2.data(), tr.c2.data());
}

// Residuals model(x) - y, in pairs of points where the residuals lie side by side.
template <bool Double>
void Residuals(const Trace& tr, double* out, size_t stride) {
    const double b = tr.p[0], t = tr.p[1], d = tr.p[4];
    const double *s1 = tr.s1.data(), *s2 = tr.s2.data(), *y = tr.y;
    size_t i = 0;
    if (stride == 1)
        for (; i + 1 < tr.n; i += 2) {
            Pair v = b + (t - b) * LoadPair(s1 + i);
            if constexpr (Double) v -= (t - d) * LoadPair(s2 + i);
            StorePair(out + i, v - LoadPair(y + i));
        }
    for (; i < tr.n; ++i) {
        double v = b + (t - b) * s1[i];
        if constexpr (Double) v -= (t - d) * s2[i];
        out[i * stride] = v - y[i];
    }
}

int ModelF(const gsl_vector* x, void* params, gsl_vector* f) {
    Trace& tr = *static_cast<Trace*>(params);
    Terms(tr, x);
    if (tr.k == kDoubleParams)
        Residuals<true>(tr, f->data, f->stride);
    else
        Residuals<false>(tr, f->data, f->stride);
    return GSL_SUCCESS;
}

// The columns of the Jacobian of the residuals at the parameters of the terms, into tr.col (over
// the padded points): with s = 1 / (1 + 10^z), ds/dz = -ln10 s (1 - s). The columns of b and d
// are c1 and s2 themselves, the column of t in the single model s1.
template <size_t K>
void Columns(Trace& tr) {
    const double b = tr.p[0], t = tr.p[1], e1 = tr.p[2], h1 = tr.p[3];
    const double d = tr.p[4], e2 = tr.p[5], h2 = tr.p[6];
    double* col[K];
    for (size_t j = 0; j < K; ++j) tr.col[j] = col[j] = tr.jcol[j].data();
    const double *s1p = tr.s1.data(), *c1p = tr.c1.data(), *s2p = tr.s2.data(), *c2p = tr.c2.data();
    tr.col[0] = c1p;
    if constexpr (K == kDoubleParams)
        tr.col[4] = s2p;
    else
        tr.col[1] = s1p;
    for (size_t i = 0; i < tr.Padded(); i += 2) {
        const Pair x = Pair{tr.x0 + static_cast<double>(i), tr.x0 + static_cast<double>(i + 1)};
        const Pair s1 = LoadPair(s1p + i), c1 = LoadPair(c1p + i);
        const Pair g1 = -kLn10 * s1 * c1 * (t - b);  // d/dz1 of (t - b) s1
        StorePair(col[2] + i, g1 * h1);
        StorePair(col[3] + i, g1 * (e1 - x));
        if constexpr (K == kDoubleParams) {
            const Pair s2 = LoadPair(s2p + i), c2 = LoadPair(c2p + i);
            const Pair g2 = kLn10 * s2 * c2 * (t - d);  // d/dz2 of -(t - d) s2
            StorePair(col[1] + i, s1 - s2);
            StorePair(col[5] + i, g2 * h2);
            StorePair(col[6] + i, g2 * (e2 - x));
        }
    }
}

// Rows R0..R1 of J^T J (entries c <= r) and the entries R0..R1 of J^T u from the columns of J,
// over the points in pairs: few enough running sums at a time to stay in registers.
template <size_t R0, size_t R1>
void GramPass(const double* const* col, const double* u, size_t n, gsl_matrix* JTJ, double* jtu) {
    constexpr size_t kEntries = (R1 + 1) * (R1 + 2) / 2 - R0 * (R0 + 1) / 2;
    Pair acc[kEntries + (R1 - R0 + 1)] = {};
    const double* cc[R1 + 1];
    for (size_t c = 0; c <= R1; ++c) cc[c] = col[c];
    const size_t pairs = n / 2;
    for (size_t q = 0; q < pairs; ++q) {
        const size_t i = 2 * q;
        const Pair ui = LoadPair(u + i);
        size_t e = 0;
#pragma GCC unroll 8
        for (size_t r = R0; r <= R1; ++r) {
            const Pair jr = LoadPair(cc[r] + i);
#pragma GCC unroll 8
            for (size_t c = 0; c <= r; ++c) acc[e++] += jr * LoadPair(cc[c] + i);
            acc[kEntries + (r - R0)] += jr * ui;
        }
    }
    double sum[kEntries + (R1 - R0 + 1)];
    for (size_t e = 0; e < kEntries + (R1 - R0 + 1); ++e) sum[e] = acc[e][0] + acc[e][1];
    if (n % 2) {
        const size_t i = n - 1;
        size_t e = 0;
        for (size_t r = R0; r <= R1; ++r) {
            for (size_t c = 0; c <= r; ++c) sum[e++] += cc[r][i] * cc[c][i];
            sum[kEntries + (r - R0)] += cc[r][i] * u[i];
        }
    }
    size_t e = 0;
    for (size_t r = R0; r <= R1; ++r) {
        for (size_t c = 0; c <= r; ++c, ++e) JTJ->data[r * JTJ->tda + c] = JTJ->data[c * JTJ->tda + r] = sum[e];
        jtu[r] = sum[kEntries + (r - R0)];
    }
}

// The Jacobian products GSL's large-scale driver asks for: v = J u or v = J^T u (when v is
// given) and J^T J (when JTJ is given). J is formed column by column in the trace's memory.
template <size_t K>
void Products(Trace& tr, CBLAS_TRANSPOSE_t trans, const gsl_vector* u, gsl_vector* v, gsl_matrix* JTJ) {
    const size_t n = tr.n;
    Columns<K>(tr);
    const double* const* col = tr.col;
    if (JTJ && v && trans == CblasTrans && u->stride == 1) {
        // What every iteration asks for: J^T J with the gradient J^T f.
        double jtu[K];
        if constexpr (K == kDoubleParams) {
            GramPass<0, 2>(col, u->data, n, JTJ, jtu);
            GramPass<3, 4>(col, u->data, n, JTJ, jtu);
            GramPass<5, 5>(col, u->data, n, JTJ, jtu);
            GramPass<6, 6>(col, u->data, n, JTJ, jtu);
        } else {
            GramPass<0, 2>(col, u->data, n, JTJ, jtu);
            GramPass<3, 3>(col, u->data, n, JTJ, jtu);
        }
        for (size_t j = 0; j < K; ++j) v->data[j * v->stride] = jtu[j];
        return;
    }
    if (JTJ)
        for (size_t r = 0; r < K; ++r)
            for (size_t c = 0; c <= r; ++c) {
                double sum = 0;
                for (size_t i = 0; i < n; ++i) sum += col[r][i] * col[c][i];
                JTJ->data[r * JTJ->tda + c] = JTJ->data[c * JTJ->tda + r] = sum;
            }
    if (!v) return;
    const double* ud = u->data;
    const size_t us = u->stride;
    if (trans == CblasTrans) {
        for (size_t j = 0; j < K; ++j) {
            double sum = 0;
            for (size_t i = 0; i < n; ++i) sum += col[j][i] * ud[i * us];
            v->data[j * v->stride] = sum;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            double sum = 0;
            for (size_t j = 0; j < K; ++j) sum += col[j][i] * ud[j * us];
            v->data[i * v->stride] = sum;
        }
    }
}

int ModelDF(CBLAS_TRANSPOSE_t trans, const gsl_vector* x, const gsl_vector* u, void* params, gsl_vector* v,
            gsl_matrix* JTJ) {
    Trace& tr = *static_cast<Trace*>(params);
    Terms(tr, x);
    if (tr.k == kDoubleParams)
        Products<kDoubleParams>(tr, trans, u, v, JTJ);
    else
        Products<kSingleParams>(tr, trans, u, v, JTJ);
    return GSL_SUCCESS;
}

// The transposed Jacobian J^T (k x n), for the standard errors.
void Jacobian(Trace& tr, gsl_matrix* JT) {
    if (tr.k == kDoubleParams)
        Columns<kDoubleParams>(tr);
    else
        Columns<kSingleParams>(tr);
    for (size_t j = 0; j < tr.k; ++j) std::copy_n(tr.col[j], tr.n, JT->data + j * JT->tda);
}

struct WorkspaceFree {
    void operator()(gsl_multilarge_nlinear_workspace* w) const { gsl_multilarge_nlinear_free(w); }
};
struct VectorFree {
    void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};
struct MatrixFree {
    void operator()(gsl_matrix* m) const { gsl_matrix_free(m); }
};
using VectorPtr = std::unique_ptr<gsl_vector, VectorFree>;
using MatrixPtr = std::unique_ptr<gsl_matrix, MatrixFree>;

template <class T>
T* Checked(T* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

// GSL reports errors through a process-wide handler that aborts by default; the refinement reads
// the status codes instead. Set once, before the first use from any thread.
void QuietGsl() {
    static const bool once = [] {
        gsl_set_error_handler_off();
        return true;
    }();
    (void)once;
}

// Working memory of one model (k parameters) for traces of n values, kept from trace to trace.
struct ModelMemory {
    size_t n = 0, k = 0;
    std::unique_ptr<gsl_multilarge_nlinear_workspace, WorkspaceFree> w;
    VectorPtr x, f;
    MatrixPtr JT, R, covar;  // J^T (k x n), R (k x k)
    VectorPtr tau;

    void Fit(size_t count, size_t params) {
        if (n == count && k == params) return;
        n = count;
        k = params;
        x.reset(Checked(gsl_vector_alloc(k)));
        f.reset(Checked(gsl_vector_alloc(n)));
        JT.reset(Checked(gsl_matrix_alloc(k, n)));
        R.reset(Checked(gsl_matrix_alloc(k, k)));
        tau.reset(Checked(gsl_vector_alloc(k)));
        covar.reset(Checked(gsl_matrix_alloc(k, k)));
        w.reset();
        if (n >= k) {
            gsl_multilarge_nlinear_parameters params = gsl_multilarge_nlinear_default_parameters();
            // Levenberg-Marquardt (trust region with the LM step and More's scaling) on the
            // normal equations, at most 7 x 7, which the model's own J^T J feeds: GSL never forms
            // the n x k Jacobian. The damping keeps J^T J + mu D^2 positive definite; a Cholesky
            // factorisation that fails anyway counts as a rejected step, which raises the damping.
            params.trs = gsl_multilarge_nlinear_trs_lm;
            params.scale = gsl_multilarge_nlinear_scale_more;
            params.solver = gsl_multilarge_nlinear_solver_cholesky;
            w.reset(Checked(gsl_multilarge_nlinear_alloc(gsl_multilarge_nlinear_trust, &params, n, k)));
        }
    }
};

// Working memory of the refinement of one trace after another; one per worker.
struct Refiner {
    std::vector<double> values;  // the trace being refined
    Trace tr;
    ModelMemory single, dbl;

    ModelMemory& Memory(size_t k) {
        ModelMemory& m = k == kDoubleParams ? dbl : single;
        m.Fit(tr.n, k);
        return m;
    }
};

struct Solution {
    std::vector<double> p;
    std::vector<std::optional<double>> se;  // per parameter
    double sse = std::numeric_limits<double>::infinity();  // sum of squared residuals at p
};

// SSE at sol.p and the standard errors sqrt(diag((J^T J)^-1) * SSE / (n - p)); no standard errors
// when J is numerically singular, n <= p or a value is not finite.
void StandardErrors(Refiner& rf, Solution& sol) {
    Trace& tr = rf.tr;
    const size_t n = tr.n, k = sol.p.size();
    ModelMemory& m = rf.Memory(k);
    sol.se.assign(k, std::nullopt);
    for (size_t j = 0; j < k; ++j) gsl_vector_set(m.x.get(), j, sol.p[j]);
    ModelF(m.x.get(), &tr, m.f.get());
    double sse = 0;
    for (size_t i = 0; i < n; ++i) sse += gsl_vector_get(m.f.get(), i) * gsl_vector_get(m.f.get(), i);
    sol.sse = sse;
    if (n <= k) return;
    Jacobian(tr, m.JT.get());
    // J^T = L Q with Q orthogonal (Householder, on the contiguous rows of J^T): R = L^T has the
    // column norms and angles of J, and (R^T R)^-1 is (J^T J)^-1. The pivoted QR that judges the
    // rank and gives the covariance then works on the k x k matrix R instead of J.
    if (gsl_linalg_LQ_decomp(m.JT.get(), m.tau.get()) != GSL_SUCCESS) return;
    for (size_t r = 0; r < k; ++r)
        for (size_t c = 0; c < k; ++c) gsl_matrix_set(m.R.get(), r, c, c >= r ? gsl_matrix_get(m.JT.get(), c, r) : 0.0);
    // Columns whose pivot falls below sqrt(eps) of the largest count as dependent; GSL then sets
    // their rows and columns of the covariance to 0.
    if (gsl_multifit_nlinear_covar(m.R.get(), std::sqrt(std::numeric_limits<double>::epsilon()), m.covar.get()) !=
        GSL_SUCCESS)
        return;
    const double scale = sse / static_cast<double>(n - k);
    for (size_t j = 0; j < k; ++j) {
        const double c = gsl_matrix_get(m.covar.get(), j, j);
        if (!(c > 0) || !std::isfinite(c) || !std::isfinite(scale)) return;
    }
    for (size_t j = 0; j < k; ++j) sol.se[j] = std::sqrt(gsl_matrix_get(m.covar.get(), j, j) * scale);
}

// Levenberg-Marquardt from start; the position reached after convergence or the iteration cap.
// Fewer data points than parameters, or a position that is not finite: the start itself, without
// standard errors.
Solution Minimise(Refiner& rf, const std::vector<double>& start) {
    QuietGsl();
    Trace& tr = rf.tr;
    const size_t n = tr.n, k = start.size();
    Solution sol{start, std::vector<std::optional<double>>(k)};
    const auto atStart = [&] {
        sol.p = start;
        StandardErrors(rf, sol);
        sol.se.assign(k, std::nullopt);
        return sol;
    };
    if (n < k) return atStart();

    ModelMemory& m = rf.Memory(k);
    gsl_multilarge_nlinear_fdf fdf{};
    fdf.f = ModelF;
    fdf.df = ModelDF;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = k;
    fdf.params = &tr;
    for (size_t j = 0; j < k; ++j) gsl_vector_set(m.x.get(), j, start[j]);
    if (gsl_multilarge_nlinear_init(m.x.get(), &fdf, m.w.get()) != GSL_SUCCESS) return atStart();
    int info = 0;
    // Any status (converged, iteration cap, no further progress) leaves a usable position; the
    // caller judges it.
    // Steps below 1e-6 relative end the search: far below any standard error of noisy data, and on
    // exact data the quadratic end of the convergence puts the position within 1e-8.
    gsl_multilarge_nlinear_driver(kRefineMaxIterations, 1e-6, 1e-6, 0.0, nullptr, nullptr, &info, m.w.get());
    const gsl_vector* pos = gsl_multilarge_nlinear_position(m.w.get());
    for (size_t j = 0; j < k; ++j) sol.p[j] = gsl_vector_get(pos, j);
    for (double v : sol.p)
        if (!std::isfinite(v)) return atStart();
    StandardErrors(rf, sol);
    return sol;
}

// Minimises from start and, when one of its slopes (indices `slopes`) is steeper than
// kMaxStartSlope, also from the start with those slopes limited to it; of the solutions that are
// acceptable, the one with the smaller SSE (none when neither is). A prescribed slope well above
// what whole frames resolve places the start on a plateau of the error where the slope's gradient
// vanishes; from there the minimiser runs off towards a step.
template <class Acceptable>
std::optional<Solution> MinimiseFrom(Refiner& rf, const std::vector<double>& start, std::initializer_list<size_t> slopes,
                                     Acceptable acceptable) {
    std::optional<Solution> best;
    const auto consider = [&](const std::vector<double>& from) {
        Solution s = Minimise(rf, from);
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

// Refines the trace in rf.values, its first value at frame ud1.
RefinedFit Refine(Refiner& rf, int32_t ud1, const slopedata& sl, const ExtSD& e) {
    const std::vector<double>& y = rf.values;
    if (y.empty()) throw std::invalid_argument("RefineTrace: empty trace");
    rf.tr.Reset(y.data(), y.size(), ud1 - 1);
    const int64_t ud2 = int64_t{ud1} + static_cast<int64_t>(y.size()) - 1;
    const auto [lo, hi] = std::minmax_element(y.begin(), y.end());

    RefinedFit r;
    const bool flat = sl.EC50 == 0;  // the test the prescribed double fit uses
    const bool tryDouble = !flat && e.Border != 0 && ud2 - e.Border >= 4 && e.Downbottom < e.top &&
                           e.DownHillSlope > 0 && y.size() >= kDoubleParams;
    if (tryDouble) {
        const double low = *lo, high = *hi;
        const std::optional<Solution> best =
            MinimiseFrom(rf,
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
            MinimiseFrom(rf, start, {3}, [&](const Solution& s) { return Sane(s.p, low, high); });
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

void CheckRange(const nf& cell, int32_t ud1, int32_t ud2, const char* what) {
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > cell.FPF.size())
        throw std::out_of_range(std::string(what) + ": frame range " + std::to_string(ud1) + ".." +
                                std::to_string(ud2) + " does not lie within the trace of " +
                                std::to_string(cell.FPF.size()) + " frames");
}

RefinedFit RefineCell(Refiner& rf, const nf& cell, int32_t ud1, int32_t ud2) {
    rf.values.assign(cell.FPF.begin() + (ud1 - 1), cell.FPF.begin() + ud2);
    return Refine(rf, ud1, cell.sl, cell.esl);
}

}  // namespace

RefinedFit RefineTrace(const std::vector<double>& y, int32_t ud1, const slopedata& sl, const ExtSD& e) {
    Refiner rf;
    rf.values = y;
    return Refine(rf, ud1, sl, e);
}

RefinedFit RefineFit(const nf& cell, int32_t ud1, int32_t ud2) {
    CheckRange(cell, ud1, ud2, "RefineFit");
    Refiner rf;
    return RefineCell(rf, cell, ud1, ud2);
}

std::vector<RefinedFit> RefineAllCells(const nfa& cells, int32_t ud1, int32_t ud2,
                                       const std::function<void(int done)>& progress, int threads) {
    for (const nf& c : cells) CheckRange(c, ud1, ud2, "RefineAllCells");
    std::vector<RefinedFit> fits(cells.size());
    // One working memory per worker, reused from cell to cell: a cell's result does not depend on
    // the cells refined before it.
    const int workers = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<Refiner>> refiners(static_cast<size_t>(workers));
    ParallelFor(
        cells.size(), workers,
        [&](size_t i, int worker) {
            std::unique_ptr<Refiner>& rf = refiners[static_cast<size_t>(worker)];
            if (!rf) rf = std::make_unique<Refiner>();
            fits[i] = RefineCell(*rf, cells[i], ud1, ud2);
        },
        [&](size_t done) {
            if (progress) progress(static_cast<int>(done));
        });
    return fits;
}
