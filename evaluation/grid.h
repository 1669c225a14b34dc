// Texts and order of the single-cell grid: the header and row texts of a cell in either shape,
// the ratio format, reading cell texts as numbers in the user's locale, and the stable bubble
// sort and reversal of whole rows.
#pragma once

#include <vector>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "core/types.h"
#include "evaluation/refine.h"

// Header texts: 7 columns for the single shape, 9 for the double shape.
QStringList GridHeader(bool doubleShape);

// A ratio rounded to at most 3 significant digits and at most 2 decimals (half away from zero),
// written with exactly 2 decimals and the locale's decimal separator: 12.345 -> "12.30",
// 0.12345 -> "0.12". A rounded value of more than 3 integer digits is written as mantissa and
// exponent instead: 1234.5 -> "1.23E+03". A value that rounds to zero is "0.00".
QString FormatRatio(long double value, const QLocale& locale = QLocale());

// Delta/F0 = (top - base) / base and F1/F0 = top / base in the format above; both are empty
// texts when base is 0 (no ratio exists).
QString DeltaRatioText(int32_t base, int32_t top, const QLocale& locale = QLocale());
QString TopRatioText(int32_t base, int32_t top, const QLocale& locale = QLocale());

// Row texts of cell j (index j, then the fitted figures of the chosen shape).
QStringList CellRowTexts(int j, const nf& cell, bool doubleShape, const QLocale& locale = QLocale());

// A cell text read as a number in the locale (plain "." and "-" are read too). A text that is no
// number (an empty ratio) reads as minus infinity, so it sorts before every number.
double GridNumber(const QString& text, const QLocale& locale = QLocale());

// Stable bubble sort of data rows, ascending by column col read with GridNumber: passes over
// neighbouring rows, swapping two rows when the lower one's value is strictly smaller, each pass
// one row shorter, ending after a pass without a swap. Rows shorter than col + 1 read as empty.
void SortRowsByColumn(std::vector<QStringList>& rows, int col, const QLocale& locale = QLocale());
// Reverses the order of the data rows.
void ReverseRows(std::vector<QStringList>& rows);

// Tooltip of a grid row: the cell's refined EC50 of each half with +/- 2 standard errors and its
// slope, in the locale, and a note when it differs from the prescribed EC50 by more than a frame.
// EC50 positions use the grid's numbering (x = frame - 1). Example (double model):
//   "Refined double sigmoid\nEC50 up: 12.43 ± 0.16, slope 0.73\nEC50 down: 31.60 ± 0.20, slope 0.50"
QString RefinedFitText(const RefinedFit& fit, const QLocale& locale = QLocale());

// Status-bar text after an evaluation: how many of the cells have Differs set, e.g.
// "Refined fits: 3 of 40 cells differ from the grid's EC50 by more than 1 frame".
QString RefinedFitsSummary(const std::vector<RefinedFit>& fits);
