/*
 * Builds and writes the refined-fits text. FitsFileText requires one fit per cell, then writes a
 * header and one tab-separated row per cell, with the cell's centre from CellCentre and its fit
 * values formatted by PutReal. WriteFitsFile passes the whole text to WriteWholeFile and turns a
 * failure into a message naming the file.
 */
#include "report/fitsfile.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/channelpicture.h"
#include "core/filenames.h"
#include "core/wholefile.h"
#include "detection/nuclei.h"
#include "report/resultfile.h"

namespace {

// A real in the shortest of fixed or exponent form with up to 7 significant digits and a ".";
// independent of the locale. Not finite: an empty field.
void PutReal(QByteArray& s, double v) {
    if (!std::isfinite(v)) return;
    if (v == 0) v = 0;  // no "-0"
    char buf[40];
    // The general format with precision 7 behaves like printf's %.7g: 1234.5678 gives "1234.568"
    // and 12345678 gives "1.234568e+07"; 40 bytes hold any such result.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
    s.append(buf, res.ptr - buf);
}

void PutOptional(QByteArray& s, const std::optional<double>& v) {
    // An unset value writes nothing, leaving an empty field.
    if (v) PutReal(s, *v);
}

}  // namespace

QString FitsFileName(const QString& resultFileName) {
    QString name = resultFileName;
    // The test is case-sensitive: "a.CSV" is kept whole and becomes "a.CSV_fits.csv".
    if (name.endsWith(QLatin1String(".csv"))) name.chop(4);
    return name + QStringLiteral("_fits.csv");
}

QByteArray FitsFileText(const AON& cells, const std::vector<RefinedFit>& fits, int32_t frameWidth,
                        int32_t frameHeight) {
    if (cells.size() != fits.size())
        throw std::invalid_argument("FitsFileText: " + std::to_string(cells.size()) + " cells but " +
                                    std::to_string(fits.size()) + " refined fits");
    QByteArray s;
    s += "Cell\tX\tY\tModel\tBottom\tTop\tReached\tEC50 up\tEC50 up SE\tSlope up\tEC50 down\tEC50 down SE\t"
         "Slope down\tDiffers\r\n";
    for (size_t i = 0; i < cells.size(); ++i) {
        const RefinedFit& r = fits[i];
        const QPoint c = CellCentre(cells[i].index, kPixOffset, 3 * frameWidth, frameHeight);
        // The Cell column is the cell's 0-based position in cells.
        s += QByteArray::number(qulonglong(i));
        s += '\t';
        s += QByteArray::number(c.x());
        s += '\t';
        s += QByteArray::number(c.y());
        s += r.doubleModel ? "\tdouble\t" : "\tsingle\t";
        PutReal(s, r.Bottom);
        s += '\t';
        PutReal(s, r.Top);
        s += '\t';
        PutReal(s, r.Reached);
        s += '\t';
        PutReal(s, r.EC50up);
        s += '\t';
        PutOptional(s, r.EC50upSE);
        s += '\t';
        PutReal(s, r.Slopeup);
        s += '\t';
        if (r.doubleModel) {
            PutReal(s, r.EC50down);
            s += '\t';
            PutOptional(s, r.EC50downSE);
            s += '\t';
            PutReal(s, r.Slopedown);
        } else {
            // With the tab already written after Slope up, these two make three empty fields, so
            // Differs stays in the fourteenth column.
            s += "\t\t";  // EC50 down, its SE and Slope down stay empty
        }
        s += r.Differs ? "\t1\r\n" : "\t0\r\n";
    }
    return s;
}

bool WriteFitsFile(const QString& path, const AON& cells, const std::vector<RefinedFit>& fits, int32_t frameWidth,
                   int32_t frameHeight, QString* error) {
    // A count mismatch throws here, before anything is written.
    const QByteArray text = FitsFileText(cells, fits, frameWidth, frameHeight);
    QString reason;
    if (WriteWholeFile(path, text, &reason)) return true;
    if (error) *error = QStringLiteral("Cannot write the refined fits file \"%1\": %2").arg(DisplayFileName(path), reason);
    return false;
}
