/*
 * Runs the folder evaluation and builds its summary workbook. RunFolderMovies goes through the
 * listed movies in order: it calls the supplied evaluate step, reads the result file back, checks
 * it line by line against the expected layout (CheckResultTable), adds the movie's sheet and fills
 * the movie's row in each of the four blocks of the Summary sheet. SetUpSummary must have laid
 * those blocks out first, because PutSummaryRows finds the sheet by its name and does nothing
 * without it. Movies that clash, fail or are never reached still get a row that carries the
 * reason. FinishFolderRun then writes the workbook and reports stops and failures.
 */
#include "report/folderrun.h"

#include <algorithm>

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include "core/filenames.h"
#include "platform/framesource.h"
#include "core/wholefile.h"
#include "platform/hooks.h"
#include "formats/tiffmovie.h"
#include "report/resultfile.h"
#include "report/resultread.h"
#include "report/spreadsheet.h"

QStringList FolderMovies(const QString& folder) {
    // Listed by their bytes: Qt's own listing leaves out names that are not valid UTF-8.
    QStringList entries, names;
    FolderEntryNames(folder, entries, nullptr);
    for (const QString& name : entries) {
        // ".avi" is matched ignoring case.
        if (!name.endsWith(QStringLiteral(".avi"), Qt::CaseInsensitive) && !IsTiffFileName(name)) continue;
        // Follows links: a link to a regular file counts.
        if (KindOfPath(folder + name) == PathKind::RegularFile) names << name;
    }
    // Sorting by encoded bytes gives the same order as the raw file names, whatever the locale.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return EncodeFileName(a) < EncodeFileName(b); });
    return names;
}

std::vector<QString> ResultFileClashes(const QStringList& names, const QString& movieFolder) {
    // One entry per name, empty when there is no clash; the first movie that maps to a result file
    // keeps it, and only later ones get a message.
    std::vector<QString> clashes(static_cast<size_t>(names.size()));
    QHash<QString, qsizetype> first;  // result file -> the first movie that writes it
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString file = DeriveResultNames(movieFolder + names[i], movieFolder).ResultFileName;
        const auto it = first.constFind(file);
        if (it == first.constEnd())
            first.insert(file, i);
        else
            clashes[size_t(i)] = QStringLiteral("not evaluated: its result file %1 is the one of %2; rename one of them")
                                     .arg(QFileInfo(file).fileName(), names[it.value()]);
    }
    return clashes;
}

// The folder is joined without a separator, so movieFolder must already end with one.
QString SummaryWorkbookFileName(const QString& movieFolder) { return movieFolder + QStringLiteral("Tarnix Summary.xlsx"); }

bool SummaryFits(int32_t S, QString* error) {
    // Column 1 holds labels and columns 2..S the frames 1..S-1, so S must be at least 2 and at
    // most the column limit; S = 1 is refused.
    if (S >= 2 && S <= kXlsMaxColumns) return true;
    if (error)
        *error = S < 2 ? QStringLiteral("The stop frame %1 leaves no frame for the summary sheet.").arg(S)
                       : QStringLiteral("The summary sheet cannot show %1 frames; a worksheet has at most %2 columns.")
                             .arg(S - 1)
                             .arg(kXlsMaxColumns);
    return false;
}

void SetUpSummary(XlsWorkbook& wb, const QString& movieFolder, int F, int32_t S, int32_t SummaryDelta) {
    // PutSummaryRows finds this sheet by the name "Summary", so this call must come before any
    // movie is added.
    wb.RenameActiveSheet(QStringLiteral("Summary"), nullptr);
    XlsSheet& s = wb.ActiveSheet();
    s.SetValue(2, 2, QStringLiteral("Folder:"));
    s.SetValue(2, 3, movieFolder);
    s.SetColumnWidth(1, 45);
    const QString delta = QString::number(SummaryDelta);
    const QString heads[4] = {QStringLiteral("Average green over nucleus"), QStringLiteral("Only with Delta>") + delta,
                              QStringLiteral("Delta/F0 (Delta>") + delta + u')',
                              QStringLiteral("F1/F0 (Delta>") + delta + u')'};
    for (int b = 1; b <= 4; ++b) {
        // Each of the four blocks starts at the head row SummaryHeadRow gives for block b and F
        // movies.
        const int row = SummaryHeadRow(b, F);
        s.SetFill(row, 1, kXlsBlack);
        s.SetFontColour(row, 1, kXlsWhite);
        s.SetValue(row, 1, heads[b - 1]);
        for (int c = 2; c <= S; ++c) s.SetFill(row, c, kHeadBlue);
        // Column c shows frame number c - 1.
        for (int c = 2; c <= S; ++c) s.SetValue(row, c, QString::number(c - 1));
    }
}

SummaryRows MovieSummaryRows(const QString& sheetName, const std::vector<QString>& ResultRow,
                             const AOI& ReportSums, const std::vector<QString>& ratio1,
                             const std::vector<QString>& ratio2, int32_t S) {
    SummaryRows rows;
    rows.sheetName = sheetName;
    // S - 1 frame columns, none when S is below 2.
    const size_t frames = size_t(std::max(S - 1, 0));
    // Frames past the movie's last one stay empty in every block.
    const size_t N = ReportSums.size();
    const auto field = [](const std::vector<QString>& v, size_t i) { return i < v.size() ? v[i] : QString(); };
    for (size_t k = 1; k <= frames; ++k) {
        // ResultRow is read from index 1 for frame 1, the two ratio lists from index 0; a missing
        // field becomes an empty cell.
        rows.average.push_back(k <= N ? field(ResultRow, k) : QString());
        // A sum of 12345 becomes "=12345/1000", which AssignTyped turns into a formula with value
        // 12.345.
        rows.aboveDelta.push_back(k <= N ? QStringLiteral("=%1/1000").arg(ReportSums[k - 1]) : QString());
        rows.deltaF0.push_back(k <= N ? field(ratio1, k - 1) : QString());
        rows.f1F0.push_back(k <= N ? field(ratio2, k - 1) : QString());
    }
    return rows;
}

SummaryRows FailedSummaryRows(const QString& sheetName, const QString& reason) {
    SummaryRows rows;
    rows.sheetName = sheetName;
    // Each block gets a single cell holding the reason.
    rows.average = rows.aboveDelta = rows.deltaF0 = rows.f1F0 = {reason};
    return rows;
}

void PutSummaryRows(XlsWorkbook& wb, int i, int F, const SummaryRows& rows) {
    XlsSheet* s = wb.Sheet(QStringLiteral("Summary"));
    if (!s) return;
    const std::vector<QString>* blocks[4] = {&rows.average, &rows.aboveDelta, &rows.deltaF0, &rows.f1F0};
    for (int b = 1; b <= 4; ++b) {
        // The movie's row lies i + 1 rows below each block's head, with i its 0-based place in the
        // list.
        const int row = SummaryHeadRow(b, F) + 1 + i;
        s->SetValue(row, 1, rows.sheetName);
        s->SetFill(row, 1, kHeadBlue);
        // The width is the block's own length, so a failed movie fills just one cell.
        s->AssignRange(row, 2, {*blocks[b - 1]}, int(blocks[b - 1]->size()));
    }
}

QString UniqueSheetName(const XlsWorkbook& wb, const QString& name) {
    // A name that is free, or one that can never be valid, is returned unchanged, so the later
    // refusal gives its own message.
    if (wb.CanNameNewSheet(name, nullptr) || !ValidSheetName(name, nullptr)) return name;
    for (int k = 2;; ++k) {
        const QString suffix = QStringLiteral(" (%1)").arg(k);
        // Only the tail of name is kept so that it and the suffix fit the limit; a short name is
        // kept whole, "Data" becoming "Data (2)".
        QString candidate = name.right(kXlsMaxSheetName - suffix.size()) + suffix;
        // Cutting can split a surrogate pair; the orphaned low half is dropped.
        if (candidate.front().isLowSurrogate()) candidate.remove(0, 1);
        if (wb.CanNameNewSheet(candidate, nullptr)) return candidate;
        // Suffixes 2 up to SheetCount() + 2 are tried before the original name is returned.
        if (k > wb.SheetCount() + 1) return name;  // no free name: let the refusal speak
    }
}

namespace {

// Bounds of the numbers of a result file, from what the writer can produce:
// - a cell's value in a frame is the mean of 8-bit pixels, 0..255, and an Average frame mean 1000
//   times the mean of such values, 0..255000;
// - the nuclei counts of a frame are at most its pixels (kMaxFramePixels), green sums 255 per pixel,
//   and the per-pixel values at most those sums (the nuclear area of the last detection may be
//   smaller than the cells');
// - frames: 1..kXlsMaxColumns (what a sheet can show); cells: what fits a sheet's rows besides the
//   78 other lines;
// - fit levels, EC50s, Border, the settings: 32-bit, as the writer keeps them; a Delta is the
//   difference of two fit levels; the numerators of the "/1000" formulas and of the fit rows'
//   quotients: 64-bit; the quotients' denominators a frame's pixels or a nuclear area, 1..kMaxFramePixels.
// The Summary's sums then stay far inside 64 bits: 255 * 2^20 cells * 1000 < 2^48.
constexpr int64_t kMaxCellValue = 255;
constexpr int64_t kMaxGreenSum = 255 * kMaxFramePixels;
constexpr int64_t kMaxDelta = int64_t(INT32_MAX) - INT32_MIN;
constexpr int64_t kMaxCells = kXlsMaxRows - 78;

using Table = std::vector<std::vector<QString>>;

// A field as a message shows it: control characters as "?", at most 40 characters.
QString Shown(const QString& text) {
    // A 50-character field shows its first 37 characters and "...", 40 in all.
    QString t = text.size() > 40 ? text.left(37) + QStringLiteral("...") : text;
    for (QChar& c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'?';
    return t;
}

// Walks the lines of a read result file against the writer's layout; the first fault is kept.
class ResultTableCheck {
public:
    // Only a reference to the table is kept, so the table must outlive the check.
    explicit ResultTableCheck(const Table& t) : t_(t) {}
    // Holds the message of the first failure; each check returns false on failure, and since
    // checks are chained with &&, the walk stops there.
    QString problem;

    // The line l (1-based) is there; else the file is cut short before it.
    bool At(int l) {
        line_ = l;
        if (size_t(l) <= t_.size()) {
            row_ = &t_[size_t(l) - 1];
            return true;
        }
        // The message gives the expected line count once ExpectCells has been called.
        return Fail(expectedLines_ > 0
                        ? QStringLiteral("it is cut short after line %1; with its %2 cells it has %3 lines")
                              .arg(t_.size())
                              .arg(cells_)
                              .arg(expectedLines_)
                        : QStringLiteral("it is cut short after line %1; a result file has at least 77 lines")
                              .arg(t_.size()));
    }
    // The line holds at most the given number of fields (the reader adds one empty field).
    bool Width(size_t fields) {
        // A label line "General info" is read as {"General info", ""}, so Width(1) accepts a size
        // of 2.
        if (row_->size() <= fields + 1) return true;
        if (fields == 0) return Fail(QStringLiteral("line %1 should be empty").arg(line_));
        return Fail(QStringLiteral("line %1 has %2 fields, not at most %3").arg(line_).arg(row_->size() - 1).arg(fields));
    }
    // Fields beyond the row read as empty.
    QString F(size_t i) const { return i < row_->size() ? (*row_)[i] : QString(); }

    bool Exact(size_t i, const QString& text) {
        if (F(i) == text) return true;
        return Fail(QStringLiteral("line %1, field %2 reads \"%3\", not \"%4\"").arg(line_).arg(i + 1).arg(Shown(F(i)), text));
    }
    bool Int(size_t i, int64_t lo, int64_t hi, bool emptyOk, int64_t* out = nullptr) {
        const QString f = F(i);
        if (f.isEmpty() && emptyOk) return true;
        int64_t v = 0;
        if (!ParseResultInt(f, v))
            return Fail(QStringLiteral("line %1, field %2: \"%3\" is not a whole number").arg(line_).arg(i + 1).arg(Shown(f)));
        if (v < lo || v > hi)
            return Fail(QStringLiteral("line %1, field %2: %3 is out of range (%4..%5)")
                            .arg(line_)
                            .arg(i + 1)
                            .arg(Shown(f))
                            .arg(lo)
                            .arg(hi));
        if (out) *out = v;
        return true;
    }
    // "=" + integer + "/1000".
    bool Milli(size_t i, int64_t lo, int64_t hi, bool emptyOk) {
        const QString f = F(i);
        if (f.isEmpty() && emptyOk) return true;
        int64_t v = 0;
        if (!f.startsWith(u'=') || !f.endsWith(QStringLiteral("/1000")) ||
            !ParseResultInt(QStringView(f).mid(1, f.size() - 6), v))
            return Fail(QStringLiteral("line %1, field %2: \"%3\" is not a number of the form =n/1000")
                            .arg(line_)
                            .arg(i + 1)
                            .arg(Shown(f)));
        if (v < lo || v > hi)
            return Fail(QStringLiteral("line %1, field %2: %3 is out of range (=%4/1000..=%5/1000)")
                            .arg(line_)
                            .arg(i + 1)
                            .arg(Shown(f))
                            .arg(lo)
                            .arg(hi));
        return true;
    }
    // "=" + integer + "/" + a positive denominator, or empty.
    bool Quotient(size_t i) {
        const QString f = F(i);
        if (f.isEmpty()) return true;
        const qsizetype slash = f.indexOf(u'/');
        int64_t num = 0, den = 0;
        // "=7/250" gives num 7 and den 250; the denominator must lie in 1..kMaxFramePixels.
        if (!f.startsWith(u'=') || slash < 0 || !ParseResultInt(QStringView(f).mid(1, slash - 1), num) ||
            !ParseResultInt(QStringView(f).mid(slash + 1), den) || den < 1 || den > kMaxFramePixels)
            return Fail(QStringLiteral("line %1, field %2: \"%3\" is not a quotient of the form =n/d (d 1..%4)")
                            .arg(line_)
                            .arg(i + 1)
                            .arg(Shown(f), QString::number(kMaxFramePixels)));
        return true;
    }

    bool Empty(int l) { return At(l) && Width(0); }
    bool EmptyLines(int from, int to) {
        for (int l = from; l <= to; ++l)
            if (!Empty(l)) return false;
        return true;
    }
    bool Label(int l, const QString& label) { return At(l) && Width(1) && Exact(0, label); }
    bool LabelText(int l, const QString& label) { return At(l) && Width(2) && Exact(0, label); }
    bool LabelInt(int l, const QString& label, int64_t lo, int64_t hi, int64_t* out = nullptr) {
        return At(l) && Width(2) && Exact(0, label) && Int(1, lo, hi, false, out);
    }
    bool FrameHeader(int l, int64_t N) {
        if (!At(l) || !Width(size_t(N) + 1) || !Exact(0, QStringLiteral("#"))) return false;
        for (int64_t k = 1; k <= N; ++k)
            if (!Exact(size_t(k), QString::number(k))) return false;
        return true;
    }
    bool PerFrame(int l, const QString& label, int64_t N, int64_t hi) {
        if (!At(l) || !Width(size_t(N) + 1) || !Exact(0, label)) return false;
        for (int64_t k = 1; k <= N; ++k)
            if (!Int(size_t(k), 0, hi, true)) return false;
        return true;
    }
    static QStringList FitHead() {
        return {"Bottom", "EC50 up:", "Top", "Slope up", "Border", "EC50 down", "Reached", "Down slope"};
    }
    // The eight fit fields from field i on: levels and EC50s 32-bit, the slopes "/1000" formulas.
    bool FitFields(size_t i) {
        for (size_t j = 0; j < 8; ++j) {
            // In FitHead order, fields 3 and 7 are Slope up and Down slope.
            const bool slope = j == 3 || j == 7;
            if (!(slope ? Milli(i + j, INT64_MIN, INT64_MAX, false) : Int(i + j, INT32_MIN, INT32_MAX, false)))
                return false;
        }
        return true;
    }
    // Nine fields: the eight fit values and the quotient under the "Delta/pix" heading.
    bool FitRow(int l) { return At(l) && Width(9) && FitFields(0) && Quotient(8); }

    void ExpectCells(int64_t C) {
        cells_ = C;
        expectedLines_ = C > 0 ? 78 + C : 77;
    }

private:
    bool Fail(const QString& why) {
        problem = why;
        return false;
    }
    const Table& t_;
    const std::vector<QString>* row_ = nullptr;
    int line_ = 0;
    int64_t cells_ = 0;
    int64_t expectedLines_ = 0;
};

}  // namespace

// Returns an empty string when the table matches the layout, else the first mismatch.
QString CheckResultTable(const Table& ResultTable, bool lineEnded, const QString& moviePath) {
    ResultTableCheck c(ResultTable);
    const QString problem = [&]() -> QString {
        const Table& t = ResultTable;
        if (t.empty()) return QStringLiteral("the file is empty");
        if (t[0] != std::vector<QString>{QString()} ||
            (t.size() >= 2 && t[1] != std::vector<QString>{QString(), QStringLiteral("Vintrosk - Tarnix"), QString()}))
            return QStringLiteral("it is not a result file of Tarnix: line 2 does not read \"Vintrosk - Tarnix\"");
        // lineEnded false means the reader found no line end after the last line.
        if (!lineEnded)
            return QStringLiteral("it is cut short: its last line, line %1, has no line end").arg(t.size());

        int64_t N = 0, C = 0, x = 0;
        const bool head =
            c.EmptyLines(3, 4) && c.Label(5, "General info") && c.Empty(6) && c.LabelText(7, "Date of Evaluation:") &&
            c.Empty(8) && c.LabelText(9, "File:");
        if (!head) return c.problem;
        // The movie's own file, in whichever folder it was evaluated.
        const QString named = c.F(1).mid(c.F(1).lastIndexOf(u'/') + 1);
        const QString own = FileLinePath(QFileInfo(moviePath).fileName());
        if (named != own)
            return QStringLiteral("it is the result file of another movie: its \"File:\" line names \"%1\", not \"%2\"")
                .arg(Shown(named), Shown(own));
        const bool settings =
            c.At(10) && c.Width(2) &&
            (c.F(0).isEmpty() ? c.Exact(1, QString()) : c.Exact(0, QStringLiteral("Creation date:"))) && c.Empty(11) &&
            c.LabelInt(12, "Picture width:", INT32_MIN, INT32_MAX) &&
            c.LabelInt(13, "Picture height:", INT32_MIN, INT32_MAX) && c.EmptyLines(14, 15) &&
            c.Label(16, "Avi - Input") && c.Empty(17) && c.LabelInt(18, "Number of frames:", 1, kXlsMaxColumns, &N) &&
            c.LabelInt(19, "Started at Nr.:", 1, N) && c.LabelInt(20, "Stopped at Nr.:", 1, N) &&
            c.EmptyLines(21, 22) && c.Label(23, "Nuc settings") && c.Empty(24) &&
            c.LabelInt(25, "Blue low cutoff:", INT32_MIN, INT32_MAX) &&
            c.LabelInt(26, "Blue full level:", INT32_MIN, INT32_MAX) &&
            c.LabelInt(27, "Blue high cutoff:", INT32_MIN, INT32_MAX) &&
            c.LabelInt(28, "Min. nucleus size:", INT32_MIN, INT32_MAX) &&
            c.LabelInt(29, "Max. nucleus size:", INT32_MIN, INT32_MAX) && c.EmptyLines(30, 31);
        if (!settings) return c.problem;
        const QStringList fitHead = ResultTableCheck::FitHead();
        const auto fitHeader = [&](int l) {
            if (!c.At(l) || !c.Width(9)) return false;
            for (int j = 0; j < 8; ++j)
                if (!c.Exact(size_t(j), fitHead[j])) return false;
            return c.Exact(8, QStringLiteral("Delta/pix"));
        };
        const bool traces =
            c.Label(32, "Cell number") && c.Empty(33) && c.FrameHeader(34, N) &&
            c.PerFrame(35, "Blue(OK):", N, kMaxFramePixels) && c.PerFrame(36, "Red(too bright):", N, kMaxFramePixels) &&
            c.PerFrame(37, "Yellow(wrong size):", N, kMaxFramePixels) && c.PerFrame(38, "Total:", N, kMaxFramePixels) &&
            c.EmptyLines(39, 40) && c.Label(41, "Green itensity") && c.Empty(42) && c.FrameHeader(43, N) &&
            c.PerFrame(44, "Total green:", N, kMaxGreenSum) && c.PerFrame(45, "Per pixel:", N, kMaxCellValue) &&
            c.EmptyLines(46, 47) &&
            c.Label(48, "Some calculations with total greenness - used double sigmoid curve to calculate") &&
            c.EmptyLines(49, 50) && fitHeader(51) && c.FitRow(52) && c.EmptyLines(53, 55) &&
            c.Label(56, "Nuclear green itensity") && c.Empty(57) && c.FrameHeader(58, N) &&
            c.PerFrame(59, "Nuclear green:", N, kMaxGreenSum) && c.PerFrame(60, "Per pixel:", N, kMaxGreenSum) &&
            c.EmptyLines(61, 62) &&
            c.Label(63, "Some calculations with greenness over nuclei - used double sigmoid curve to calculate") &&
            c.EmptyLines(64, 65) && fitHeader(66) && c.FitRow(67) && c.EmptyLines(68, 69) &&
            c.Label(70, "Single cells") && c.Empty(71) && c.LabelInt(72, "Numer of cells:", 0, kMaxCells, &C);
        if (!traces) return c.problem;
        // Once C is known, a file that is cut short gets a message naming the expected line count.
        c.ExpectCells(C);

        // The cell table: its header, one row per cell, an empty line, the Average row.
        const size_t n = size_t(N);
        const bool cellHead = [&] {
            if (!c.Empty(73) || !c.Label(74, "Graph data") || !c.Empty(75) || !c.At(76) || !c.Width(n + 16) ||
                !c.Exact(0, QStringLiteral("#")))
                return false;
            for (size_t k = 1; k <= n; ++k)
                if (!c.Exact(k, QString::number(k))) return false;
            if (!c.Exact(n + 1, QString())) return false;
            for (int j = 0; j < 8; ++j)
                if (!c.Exact(n + 2 + size_t(j), fitHead[j])) return false;
            if (!c.Exact(n + 10, QStringLiteral("Delta")) || !c.Exact(n + 11, QStringLiteral("Delta/F0")) ||
                !c.Exact(n + 12, QStringLiteral("F1/F0")))
                return false;
            // D(D>x), D/F0(D>x), F1/F0(D>x) with one 32-bit x.
            const QString d = c.F(n + 13);
            if (!d.startsWith(QStringLiteral("D(D>")) || !d.endsWith(u')') ||
                !ParseResultInt(QStringView(d).mid(4, d.size() - 5), x) || x < INT32_MIN || x > INT32_MAX)
                return c.Exact(n + 13, QStringLiteral("D(D>x)"));
            const QString xs = QString::number(x);
            return c.Exact(n + 14, QStringLiteral("D/F0(D>%1)").arg(xs)) &&
                   c.Exact(n + 15, QStringLiteral("F1/F0(D>%1)").arg(xs));
        }();
        if (!cellHead) return c.problem;
        for (int64_t i = 0; i < C; ++i) {
            // Cell rows carry their 0-based number in the first field.
            if (!c.At(int(77 + i)) || !c.Width(n + 16) || !c.Exact(0, QString::number(i))) return c.problem;
            for (size_t k = 1; k <= n; ++k)
                if (!c.Int(k, 0, kMaxCellValue, true)) return c.problem;
            // Delta is a plain integer within the range of a difference of two 32-bit values; the
            // five thresholded and ratio fields may be empty.
            if (!c.Exact(n + 1, QString()) || !c.FitFields(n + 2) || !c.Int(n + 10, -kMaxDelta, kMaxDelta, false) ||
                !c.Milli(n + 11, INT64_MIN, INT64_MAX, true) || !c.Milli(n + 12, INT64_MIN, INT64_MAX, true) ||
                !c.Int(n + 13, -kMaxDelta, kMaxDelta, true) || !c.Milli(n + 14, INT64_MIN, INT64_MAX, true) ||
                !c.Milli(n + 15, INT64_MIN, INT64_MAX, true))
                return c.problem;
        }
        if (!c.Empty(int(77 + C))) return c.problem;
        if (C > 0) {
            if (!c.At(int(78 + C)) || !c.Width(n + 16) || !c.Exact(0, QStringLiteral("Average"))) return c.problem;
            // The Average row's frame fields must be =n/1000 with n in 0..255000.
            for (size_t k = 1; k <= n; ++k)
                if (!c.Milli(k, 0, 1000 * kMaxCellValue, false)) return c.problem;
            if (!c.Exact(n + 1, QString())) return c.problem;
            // Fourteen fields: the eight fit values and the six Delta columns.
            for (size_t j = 0; j < 14; ++j)
                if (!c.Milli(n + 2 + j, INT64_MIN, INT64_MAX, true)) return c.problem;
        }
        // Lines after the end of the layout are refused.
        if (int64_t(t.size()) > (C > 0 ? 78 + C : 77))
            return QStringLiteral("it has %1 lines, more than the %3 of a result file with %2 cells")
                .arg(t.size())
                .arg(C)
                .arg(C > 0 ? 78 + C : 77);
        return QString();
    }();
    if (problem.isEmpty()) return problem;
    // A file without the cell table says so in the words of the summary's own message.
    size_t a = 0, b = 0;
    // The bounds a and b are not used here; only FindCellTable's message is.
    const QString missing = FindCellTable(ResultTable, a, b);
    return missing.isEmpty() ? problem : missing + QStringLiteral(": ") + problem;
}

AOI ReportSumsFromTable(const Table& ResultTable, int32_t SummaryDelta) {
    size_t a = 0, b = 0;
    if (!FindCellTable(ResultTable, a, b).isEmpty()) return AOI();
    // The header row lies two rows past a; N counts its leading fields "1", "2", ... that run on
    // without a gap.
    const std::vector<QString>& head = ResultTable[a + 2];
    size_t N = 0;
    while (N + 1 < head.size() && head[N + 1] == QString::number(N + 1)) ++N;

    // The cells above the threshold, each with its trace up to its first empty frame field. A cell
    // with a field out of bounds is left out (CheckResultTable refuses such a file).
    std::vector<AOI> traces;
    // Stops two rows before the end, leaving out the empty line and the Average row.
    for (size_t r = a + 3; r + 3 <= ResultTable.size(); ++r) {
        const std::vector<QString>& row = ResultTable[r];
        int64_t D = 0;
        // Only cells whose D field lies strictly above SummaryDelta count: with 100, a D of 100 is
        // skipped and 101 kept.
        if (b >= row.size() || !ParseResultInt(row[b], D) || D < -kMaxDelta || D > kMaxDelta || D <= SummaryDelta)
            continue;
        AOI fpf;
        bool ok = true, ended = false;
        for (size_t k = 1; k <= N && ok; ++k) {
            const QString f = k < row.size() ? row[k] : QString();
            int64_t v = 0;
            // A trace ends at its first empty field; a number after that gap rejects the whole
            // cell.
            if (f.isEmpty())
                ended = true;
            else if (ended || !ParseResultInt(f, v) || v < 0 || v > kMaxCellValue)
                ok = false;
            else
                fpf.push_back(v);
        }
        if (ok) traces.push_back(std::move(fpf));
    }
    std::vector<const AOI*> passing;
    // The pointers point into traces, which lives until the call below returns.
    for (const AOI& t : traces) passing.push_back(&t);
    return MeanTracesTimes1000(passing, int32_t(N));
}

bool MovieFromResultFile(XlsWorkbook& wb, const QString& moviePath, const ExportedResult& movie, int32_t S,
                         int32_t SummaryDelta, bool sumsFromFile, SummaryRows& rows, QString* reason) {
    Table table;
    std::vector<QString> row;
    bool lineEnded = false;
    if (!ReadResultFile(movie.ResultFileName, table, row, reason, &lineEnded)) return false;
    QString problem = CheckResultTable(table, lineEnded, moviePath);
    std::vector<QString> ratio1, ratio2;
    // The ratios are computed only from a table that passed the check.
    if (problem.isEmpty()) problem = AverageRatios(table, SummaryDelta, S, ratio1, ratio2);
    if (!problem.isEmpty()) {
        *reason = QStringLiteral("Cannot use the result file \"%1\": %2").arg(movie.ResultFileName, problem);
        return false;
    }
    // A sheet name already in the workbook gets a numbered suffix, and that same name labels the
    // Summary rows.
    const QString sheet = UniqueSheetName(wb, movie.SheetName);
    if (!AddResultSheet(wb, movie.ResultFileName, sheet, table, reason)) return false;
    // With sumsFromFile the sums are computed from the file read back, else the evaluation's own
    // sums are used.
    const AOI sums = sumsFromFile ? ReportSumsFromTable(table, SummaryDelta) : movie.ReportSums;
    rows = MovieSummaryRows(sheet, row, sums, ratio1, ratio2, S);
    return true;
}

QString FolderFailureText(const std::vector<FolderFailure>& failures, const QString& damagedHint) {
    // The heading counts movies in the singular or the plural.
    QString text = failures.size() == 1 ? QStringLiteral("1 movie could not be evaluated:")
                                        : QStringLiteral("%1 movies could not be evaluated:").arg(failures.size());
    bool damaged = false;
    for (const FolderFailure& f : failures) {
        text += QStringLiteral("\n%1: %2").arg(f.movie, f.reason);
        // --accept-damaged does not help a movie that changed while it was read.
        damaged = damaged || (IsDamagedMovieReason(f.reason) && !f.reason.contains(u" changed while it was read ("));
    }
    // The hint is added once, when any failure is a damaged movie that did not change while it was
    // read.
    if (damaged && !damagedHint.isEmpty()) text += u'\n' + damagedHint;
    return text;
}

namespace {
constexpr char16_t kDamagedReason[] = u"not evaluated: the movie is damaged. ";
}

QString DamagedMovieReason(const QString& warning) {
    // Line ends become spaces so the reason stays on its movie's line in the failure list.
    return QString::fromUtf16(kDamagedReason) + QString(warning).replace(u'\n', u' ');
}

// A damaged-movie reason is recognised by its fixed prefix alone.
bool IsDamagedMovieReason(const QString& reason) { return reason.startsWith(QStringView(kDamagedReason)); }

FolderRunOutcome RunFolderMovies(XlsWorkbook& wb, const QString& movieFolder, const QStringList& names,
                                 const RunSettings& settings, const FolderRunSteps& steps) {
    // With no stop frame S is 0, and MovieSummaryRows then gives no frame cells.
    const int32_t S = settings.ud2.value_or(0), SummaryDelta = settings.SummaryDelta;
    FolderRunOutcome out;
    const int F = int(names.size());
    out.movies = F;
    out.started = true;
    const std::vector<QString> clashes = ResultFileClashes(names, movieFolder);
    // No result file or workbook of the run may replace one of its movies (a link of that name).
    QStringList paths;
    for (const QString& name : names) paths << movieFolder + name;
    // Every movie path is protected before the first evaluation writes anything.
    ProtectInputFiles(paths);
    int i = 0;
    for (; i < F; ++i) {
        // A stop is checked only between movies, never during one.
        if (steps.stopRequested && steps.stopRequested()) break;
        const QString path = movieFolder + names[i];
        const auto progress = [&](const QString& stage) {
            if (steps.progress) steps.progress(i, F, names[i], stage);
        };
        progress(QStringLiteral("evaluating"));
        // The reason starts as the clash message, if any, and a clashing movie is not evaluated.
        FolderMovieOutcome movie{names[i], {}, {}, clashes[size_t(i)]};
        std::optional<ExportedResult> written;
        // evaluate returns nothing and fills the reason when it fails.
        if (movie.reason.isEmpty()) written = steps.evaluate(path, &movie.reason);
        SummaryRows rows;
        bool added = false;
        if (written) {
            movie.resultFile = written->ResultFileName;
            progress(QStringLiteral("adding its sheet"));
            added = MovieFromResultFile(wb, path, *written, S, SummaryDelta, steps.sumsFromFile, rows, &movie.reason);
            if (added) movie.sheet = rows.sheetName;
        }
        if (!added) {
            out.failures.push_back({names[i], movie.reason});
            // No sheet was added, so the row is labelled with the sheet name derived from the
            // movie's path.
            PutSummaryRows(wb, i, F, FailedSummaryRows(DeriveResultNames(path, movieFolder).SheetName, movie.reason));
        } else {
            PutSummaryRows(wb, i, F, rows);
        }
        out.perMovie.push_back(std::move(movie));
    }
    out.done = i;
    // The run counts as cancelled when the loop ended before the last movie.
    out.cancelled = i < F;
    // Movies never reached still get their rows, so each block keeps one row per movie in list
    // order.
    for (int k = i; k < F; ++k)
        PutSummaryRows(wb, k, F,
                       FailedSummaryRows(DeriveResultNames(movieFolder + names[k], movieFolder).SheetName,
                                         QStringLiteral("not evaluated: the run was stopped")));
    return out;
}

void FinishFolderRun(const XlsWorkbook& wb, const QString& movieFolder, FolderRunOutcome& out,
                     const QString& damagedHint) {
    const QString book = SummaryWorkbookFileName(movieFolder);
    QString error;
    // The workbook is written even after a stop or failures; it is opened only when written.
    if (WriteXlsx(wb, book, &error)) {
        out.workbook = book;
        if (!OpenWithDesktop(book))
            ShowWarning(QStringLiteral("The workbook was written to \"%1\"; no program is set up to open it.").arg(book));
    } else {
        ShowError(error);
    }
    // The stop and failure messages follow the outcome of writing.
    if (out.cancelled)
        ShowMessage(QStringLiteral("The folder run was stopped after %1 of %2 movies.").arg(out.done).arg(out.movies));
    if (!out.failures.empty()) ShowWarning(FolderFailureText(out.failures, damagedHint));
}
