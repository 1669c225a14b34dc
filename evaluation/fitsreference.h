// The sigmoid fits written out plainly, as a yardstick for the fast searches of fits.h: one power
// per frame in every error sum, every error computed in full, the whole list of candidate
// midpoints filled before one is chosen. Same contract and results as Getthebestfit and
// ExtendTheCurve, bit for bit; used by the tests and the benchmarks only.
#pragma once

#include <cstdint>

#include "core/types.h"

// Error sums of the rising model over x = x0..x1 and of the falling model over x = first..last
// (indices into the trace, not checked).
double ReferenceRiseError(const AOI& FPF, int32_t x0, int32_t x1, int32_t bot, int32_t top, int32_t ec, double hs);
double ReferenceFallError(const AOI& FPF, int32_t first, int32_t last, int32_t low, int32_t top, int32_t ec,
                          double slope);

slopedata ReferenceBestFit(const AOI& FPF, int32_t ud1, int32_t ud2);
ExtSD ReferenceExtendTheCurve(const AOI& FPF, const slopedata& sl, int32_t ud1, int32_t ud2);
