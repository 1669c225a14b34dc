// A small movie's result-file input for the report tests: n frames of 2 x 2 pixels, range 1..n,
// flat green, a fixed evaluation date and no cells.
#pragma once

#include <QDate>

#include "report/resultfile.h"

inline ResultFileInput FlatMovieInput(int32_t n, const QString& caption, int32_t blueCount) {
    ResultFileInput in;
    in.caption = caption;
    in.N = n;
    in.ud1 = 1;
    in.ud2 = n;
    in.w = 2;
    in.h = 2;
    in.BlueCounts.assign(size_t(n), blueCount);
    in.RedCounts.assign(size_t(n), 0);
    in.YellowCounts.assign(size_t(n), 0);
    in.TotalGreen.assign(size_t(n), 400);
    in.NucGreen.assign(size_t(n), 40);
    in.EvalNucArea = 4;
    in.evaluationDate = QDate(2024, 3, 7);
    return in;
}
