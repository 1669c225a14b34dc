/*
 * Derives the name of the text file that records how a TIFF movie was read and writes it beside
 * the result file.
 */
#include "report/inputfile.h"

#include "core/wholefile.h"

QString InputFileName(const QString& resultFileName) {
    QString name = resultFileName;
    // For example, "Tarnix_a.csv" becomes "Tarnix_a_input.txt". A name without ".csv" gets the
    // suffix appended in full.
    if (name.endsWith(QLatin1String(".csv"))) name.chop(4);
    return name + QStringLiteral("_input.txt");
}

bool WriteInputFile(const QString& resultFileName, const QString& report, QString* error) {
    // An empty report succeeds without writing or naming any file.
    if (report.isEmpty()) return true;
    const QString path = InputFileName(resultFileName);
    QString reason;
    if (WriteWholeFile(path, report.toUtf8(), &reason)) return true;
    if (error) *error = QStringLiteral("Cannot write the input file %1: %2").arg(path, reason);
    return false;
}
