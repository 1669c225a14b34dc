// The refined-fits file beside a result file: "Tarnix_<base>_fits.csv", a header row and one
// tab-separated row per cell in CellData order, reals with a "." whatever the locale, CR LF line
// ends like the result file.
//
// Columns: Cell (the cell's index in the result file), X, Y (the cell's centre as the pictures mark
// it: mean column, and frame height minus mean stored row, each rounded with trunc(x + 0.5)),
// Model ("double" or "single"), Bottom, Top, Reached, EC50 up, EC50 up SE, Slope up, EC50 down,
// EC50 down SE, Slope down (the last three empty for the single model), Differs (1 or 0).
// EC50 values are positions on the axis x = frame - 1, like the result file's "EC50 up:" column;
// an SE that is not determined is empty.
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/types.h"
#include "evaluation/refine.h"

// "<folder>/Tarnix_<base>.csv" -> "<folder>/Tarnix_<base>_fits.csv" (a name without ".csv" gets
// "_fits.csv" appended).
QString FitsFileName(const QString& resultFileName);

// The file's text for cells (their pixel positions, CellNuclei order) and their refined fits, on
// frames of frameWidth x frameHeight pixels. Different counts of cells and fits throw
// std::invalid_argument.
QByteArray FitsFileText(const AON& cells, const std::vector<RefinedFit>& fits, int32_t frameWidth,
                        int32_t frameHeight);

// Writes the file whole or not at all; on failure an earlier file at path stays and error (when
// given) names the file and the reason.
bool WriteFitsFile(const QString& path, const AON& cells, const std::vector<RefinedFit>& fits, int32_t frameWidth,
                   int32_t frameHeight, QString* error);
