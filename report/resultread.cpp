// Reading a result file back: its lines split into fields, the integers it writes, where its cell
// table sits, the movie its "File:" line names, and the per-frame ratio means the folder run takes
// from its cell rows.
#include "report/resultread.h"

#include <algorithm>

#include <QFile>

#include "core/filenames.h"
#include "core/types.h"
#include "core/wholefile.h"
#include "report/resultfile.h"

namespace {

// Largest magnitude of an integer field that is read. Differences of two fields and 1000 times
// their quotients then stay inside 64 bits; pixel sums of real movies stay far below it.
constexpr int64_t kMaxFieldMagnitude = int64_t(1) << 52;

// An integer field within +-kMaxFieldMagnitude; anything else is a bad field.
bool IsIntField(const std::vector<QString>& row, size_t i, int64_t& v) {
    if (i >= row.size()) return false;
    bool ok = false;
    v = row[i].toLongLong(&ok, 10);
    return ok && v >= -kMaxFieldMagnitude && v <= kMaxFieldMagnitude;
}

// Trim as the field reader of the folder run does: blanks and control characters at both ends.
QStringView TrimBlanks(QStringView t) {
    while (!t.isEmpty() && t.front().unicode() <= ' ') t = t.mid(1);
    while (!t.isEmpty() && t.back().unicode() <= ' ') t.chop(1);
    return t;
}

}  // namespace

// ---- reading ---------------------------------------------------------------------------------

std::vector<QString> SplitResultLine(const QString& line) {
    std::vector<QString> row;
    QStringView rest(line);
    while (!rest.isEmpty()) {
        const qsizetype tab = rest.indexOf(u'\t');
        if (tab < 0) {
            row.push_back(rest.toString());
            break;
        }
        row.push_back(rest.left(tab).toString());
        rest = rest.mid(tab + 1);
    }
    row.emplace_back();
    return row;
}

bool ReadResultFile(const QString& path, std::vector<std::vector<QString>>& ResultTable,
                    std::vector<QString>& ResultRow, QString* error, bool* lineEnded) {
    const auto fail = [&](const QString& reason) {
        if (error) *error = QStringLiteral("Cannot read the result file \"%1\": %2").arg(path, reason);
        return false;
    };
    // A file of this run not yet in place is read from where it waits.
    const NativePath native(OutputGroup::PendingPath(path));
    QFile file(native.Path());
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return fail(file.errorString());
    const QString text = QString::fromLocal8Bit(bytes);

    std::vector<std::vector<QString>> table;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0) end = text.size();
        qsizetype stop = end;
        if (stop > start && end < text.size() && text[stop - 1] == u'\r') --stop;  // CR LF
        table.push_back(SplitResultLine(text.mid(start, stop - start)));
        start = next;
    }

    ResultRow.clear();
    if (!table.empty()) ResultRow.assign(table.back().begin(), table.back().end() - 1);
    ResultTable = std::move(table);
    if (lineEnded) *lineEnded = bytes.endsWith('\n');
    return true;
}

QString OtherMovieOfResultFile(const QString& resultFile, const QString& moviePath) {
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    if (!ReadResultFile(resultFile, table, row, nullptr)) return QString();
    const auto fileName = [](const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); };
    for (const std::vector<QString>& fields : table)
        if (fields.size() >= 2 && fields[0] == QLatin1String("File:")) {
            const QString named = fields[1];
            return named.isEmpty() || fileName(named) == fileName(FileLinePath(moviePath)) ? QString() : named;
        }
    return QString();
}

bool ParseResultInt(QStringView text, int64_t& v) {
    const bool negative = text.startsWith(u'-');
    const QStringView digits = text.mid(negative ? 1 : 0);
    if (digits.isEmpty() || digits.size() > 19) return false;
    uint64_t m = 0;  // 19 digits stay below 2^64
    for (const QChar c : digits) {
        const char16_t d = c.unicode();
        if (d < u'0' || d > u'9') return false;
        m = m * 10 + (d - u'0');
    }
    const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
    if (m > limit) return false;
    v = !negative ? int64_t(m) : m == 0 ? 0 : -int64_t(m - 1) - 1;
    return true;
}

QString FindCellTable(const std::vector<std::vector<QString>>& ResultTable, size_t& a, size_t& b) {
    a = 0;
    while (a < ResultTable.size() && !(!ResultTable[a].empty() && ResultTable[a][0] == u"Graph data")) ++a;
    if (a == ResultTable.size()) return QStringLiteral("CSV-file does not contain \"Graph data\"");
    if (a + 2 < ResultTable.size()) {
        const std::vector<QString>& head = ResultTable[a + 2];
        for (b = 0; b < head.size(); ++b)
            if (TrimBlanks(head[b]) == u"Delta") break;
        if (b < head.size() && b >= 8) return QString();  // b - 8 must name the "Bottom" column
    }
    return QStringLiteral("CSV-file does not contain \"Delta\"");
}

// ---- ratios for the folder run ---------------------------------------------------------------

QString AverageRatios(const std::vector<std::vector<QString>>& ResultTable, int32_t SummaryDelta, int32_t S,
                      std::vector<QString>& ratio1, std::vector<QString>& ratio2) {
    const size_t frames = size_t(std::max(S, 0));
    ratio1.assign(frames, QString());
    ratio2.assign(frames, QString());

    size_t a = 0, b = 0;
    const QString missing = FindCellTable(ResultTable, a, b);
    if (!missing.isEmpty()) return missing;
    const std::vector<QString>& head = ResultTable[a + 2];

    // Frames the file holds: the header names them 1, 2, ...; later frames get empty entries.
    std::vector<bool> inFile(frames, false);
    for (size_t k = 1; k <= frames; ++k) inFile[k - 1] = k < head.size() && head[k] == QString::number(k);

    std::vector<double> sum1(frames, 0.0), sum2(frames, 0.0);
    std::vector<int64_t> values(frames, 0);
    int64_t P = 0;
    // Cell rows: from the row after the header to the fourth-last row (then the empty line and the
    // Average row). A cell with F0 = 0 or with a field that is not an integer is skipped.
    for (size_t r = a + 3; r + 3 <= ResultTable.size(); ++r) {
        const std::vector<QString>& row = ResultTable[r];
        int64_t delta = 0, F0 = 0;
        if (!IsIntField(row, b, delta) || delta <= SummaryDelta) continue;
        if (!IsIntField(row, b - 8, F0) || F0 == 0) continue;
        bool complete = true;
        for (size_t k = 1; k <= frames && complete; ++k)
            if (inFile[k - 1]) complete = IsIntField(row, k, values[k - 1]);
        if (!complete) continue;
        for (size_t k = 1; k <= frames; ++k) {
            if (!inFile[k - 1]) continue;
            const int64_t F = values[k - 1];
            AddExtended(sum1[k - 1], static_cast<long double>(F - F0) / F0);
            AddExtended(sum2[k - 1], static_cast<long double>(F) / F0);
        }
        ++P;
    }

    for (size_t k = 0; k < frames; ++k) {
        if (P == 0) {
            ratio1[k] = ratio2[k] = QStringLiteral("-");
        } else if (inFile[k]) {
            ratio1[k] = QStringLiteral("=%1/1000").arg(RoundTrunc(1000.0L * sum1[k] / P));
            ratio2[k] = QStringLiteral("=%1/1000").arg(RoundTrunc(1000.0L * sum2[k] / P));
        }
    }
    return QString();
}
