// Refined fits: a least-squares double (or single) sigmoid of one cell's trace, started from the
// cell's prescribed fits (sl, esl), with standard errors of the two midpoints. The prescribed fits
// stay as they are; the refinement is reported beside them.
//
// Model, on the axis x = frame - 1 over the frames ud1..ud2:
//   double: y(x) = b + (t - b) / (1 + 10^((e1 - x) h1)) - (t - d) / (1 + 10^((e2 - x) h2))
//   single: y(x) = b + (t - b) / (1 + 10^((e1 - x) h1))
// Start values: b = Upbottom, t = top, e1 = UpEC50, h1 = UpHillSlope, d = Downbottom,
// e2 = DownEC50 - 1 (the prescribed falling fit places its midpoint at DownEC50 - 1 on this axis),
// h2 = DownHillSlope.
// The single model is used when the prescribed fit is flat, Border is 0, fewer than 4 frames of the
// range follow Border, Downbottom >= top or DownHillSlope <= 0, and when the double result is not
// sane: a value not finite, a slope <= 0, e2 <= e1, or a level (b, t, d) further than one data span
// (max - min of the range) below the range's minimum or above its maximum. A single result that is
// not sane in the same sense (a rise with slope <= 0, a level far outside the data, as on a flat
// trace) is not reported: the start values stand, without standard errors.
// Minimiser: Levenberg-Marquardt (GSL multilarge_nlinear, trust region with the LM step, Cholesky
// of the normal equations), analytic Jacobian products J^T J and J^T f, at most
// kRefineMaxIterations iterations; the position reached is taken. A start slope above 3 (a rise
// within a frame, where the prescribed search often ends on far steeper slopes) is also tried
// limited to 3, and the sane result with the smaller squared error is kept.
// Standard errors: SE_j = sqrt(((J^T J)^-1)_jj * SSE / (n - p)) with J at the optimum; not
// determined when J is numerically singular (rank below p at relative tolerance sqrt(eps), by a
// pivoted QR of the triangular factor of J) or n <= p.
//
// Example: a trace that is exactly 20 + 80 / (1 + 10^((12.4 - x) * 0.7)) - 50 / (1 + 10^((31.6 - x) * 0.5))
// over 60 frames gives b = 20, t = 100, d = 50, e1 = 12.4, h1 = 0.7, e2 = 31.6, h2 = 0.5 (to 1e-6)
// with both SEs near 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/types.h"

constexpr int kRefineMaxIterations = 200;

struct RefinedFit {
    bool doubleModel = false;  // the double model, else the single one
    double Bottom = 0;         // b
    double Top = 0;            // t
    double Reached = 0;        // d of the double model; t of the single one (the level it keeps)
    double EC50up = 0;         // e1, axis position (x = frame - 1) like the prescribed UpEC50
    std::optional<double> EC50upSE;
    double Slopeup = 0;        // h1
    double EC50down = 0;       // e2, axis position (x = frame - 1); 0 for the single model
    std::optional<double> EC50downSE;
    double Slopedown = 0;      // h2; 0 for the single model
    bool Differs = false;      // |e1 - UpEC50| > 1
};

// Refines a trace of reals: y[i] is the value of frame ud1 + i (x = ud1 - 1 + i), started from the
// prescribed fits sl and esl of that trace. Fewer values than the model has parameters: the start
// values, without standard errors.
RefinedFit RefineTrace(const std::vector<double>& y, int32_t ud1, const slopedata& sl, const ExtSD& esl);

// Refines one cell over the frames ud1..ud2 (1-based) from its stored fits. A range outside the
// trace throws std::out_of_range.
RefinedFit RefineFit(const nf& cell, int32_t ud1, int32_t ud2);

// Refines every cell, on `threads` workers like FitAllCells (<= 0: one per core); the result is the
// same as refining the cells one by one, in CellData order. progress(done) as in FitAllCells.
std::vector<RefinedFit> RefineAllCells(const nfa& cells, int32_t ud1, int32_t ud2,
                                       const std::function<void(int done)>& progress = {}, int threads = 0);
