// Sigmoid fits of one cell's trace: integer searches over levels and positions and a slope stepped
// by 0.01, each minimising a sum of squared differences. All functions work on the trace alone
// (FPF, index = frame - 1) and the 1-based frame range ud1..ud2, so cells can be fitted in parallel.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/types.h"

// Throughout: powers and model values in extended precision, each error sum stored as a double
// after every addition, slopes stepped by the extended constant 0.01, strict comparisons. The
// powers 10^((ec - x) * slope) are kept per thread and slope value once computed (at most 8 MiB
// per thread), since every cell walks the same ladder of slopes; the results are those of the
// plain searches in evaluation/fitsreference.h to the last bit.
// A frame range or frame list outside the trace throws std::out_of_range.

// Error of the rising model over x = ud1 - 1 .. ud2 - 1 (0 for an empty range).
double getval(const AOI& FPF, int32_t ud1, int32_t ud2, int32_t bot, int32_t top, int32_t ec, double hs);
// Error of the falling model over x = first .. last.
double getdownval(const AOI& FPF, int32_t first, int32_t last, int32_t low, int32_t top, int32_t ec, double slope);

// The first scan of a fit over frames ud1..ud2 (1-based): the highest value (first occurrence,
// topPos 0 when no later frame beats the first), the lowest value up to topPos and the steepest
// rise up to topPos (ties keep the earlier frame; risePos = ud1 - 1 when nothing rises).
// Values are compared as 64-bit numbers and kept as 32-bit ones.
struct TraceScan {
    int32_t top = 0, topPos = 0;
    int32_t bottom = 0, botPos = 0;
    int32_t rise = 0, risePos = 0;
};
TraceScan ScanTrace(const AOI& FPF, int32_t ud1, int32_t ud2);

// Single sigmoid of the trace over ud1..ud2.
slopedata Getthebestfit(const AOI& FPF, int32_t ud1, int32_t ud2);
// Double sigmoid; needs the single fit sl of the same trace. L = FPF.size() - 1.
// When the top is at the end of the range but not of the movie there are no candidate midpoints:
// the best error stays 0, DownEC50 = Border + 1 and the falling slope keeps its start value.
// When the top is at one of the last two frames of the movie, DownEC50 = L and the falling-slope
// search compares against the error at the start slope (ec = L - 1).
ExtSD ExtendTheCurve(const AOI& FPF, const slopedata& sl, int32_t ud1, int32_t ud2);

// Fitted curve per frame into SigValues (sized to the trace length), frames ud1..ud2 only;
// double form when doubleShape, else single form. Each value is stored as trunc(y + 0.5).
// Entries outside ud1..ud2 are 0, with one exception: the double form of a record with Border 0
// draws its falling half from frame 1 on, so frames before ud1 get values then.
void GetSigP(const nf& cell, int32_t ud1, int32_t ud2, bool doubleShape, std::vector<int32_t>& SigValues);

// sl := Getthebestfit, then esl := ExtendTheCurve of the cell's trace.
void FitOneCell(nf& cell, int32_t ud1, int32_t ud2);

// Fits every cell (sl, then esl) on all cores; results are identical to fitting them one by one
// in order. progress(done) is called on the calling thread as cells complete, for done = 1, 2,
// ..., cells.size() in turn. threads <= 0 means
// one worker per core; threads == 1 fits in order on the calling thread.
// A range that does not fit a trace throws std::out_of_range before any cell is touched.
void FitAllCells(nfa& cells, int32_t ud1, int32_t ud2, const std::function<void(int done)>& progress = {},
                 int threads = 0);
