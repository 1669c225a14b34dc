// The input file beside a result file: how a TIFF movie was read (Tarnix_<base>_input.txt).
#pragma once

#include <QString>

// Tarnix_<base>.csv -> Tarnix_<base>_input.txt.
QString InputFileName(const QString& resultFileName);
// Writes report (the reader's text, see formats/tiffmovie.h) whole or not at all as the input file
// of resultFileName; an empty report (an AVI movie) writes nothing. False with *error.
bool WriteInputFile(const QString& resultFileName, const QString& report, QString* error);
