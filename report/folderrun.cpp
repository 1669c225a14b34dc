#include "report/folderrun.h"

#include <algorithm>

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include "core/filenames.h"
#include "core/sharedstate.h"
#include "core/wholefile.h"
#include "platform/hooks.h"
#include "report/resultfile.h"
#include "report/spreadsheet.h"

QStringList FolderMovies(const QString& folder) {
    // Listed by their bytes: Qt's own listing leaves out names that are not valid UTF-8.
    QStringList entries, names;
    FolderEntryNames(folder, entries, nullptr);
    for (const QString& name : entries) {
        if (!name.endsWith(QStringLiteral(".avi"), Qt::CaseInsensitive)) continue;
        // Follows links: a link to a regular file counts.
        if (KindOfPath(folder + name) == PathKind::RegularFile) names << name;
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return EncodeFileName(a) < EncodeFileName(b); });
    return names;
}

std::vector<QString> ResultFileClashes(const QStringList& names, const QString& movieFolder) {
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

QString SummaryWorkbookFileName(const QString& movieFolder) { return movieFolder + QStringLiteral("Tarnix Summary.xlsx"); }

bool SummaryFits(int32_t S, QString* error) {
    if (S >= 2 && S <= kXlsMaxColumns) return true;
    if (error)
        *error = S < 2 ? QStringLiteral("The stop frame %1 leaves no frame for the summary sheet.").arg(S)
                       : QStringLiteral("The summary sheet cannot show %1 frames; a worksheet has at most %2 columns.")
                             .arg(S - 1)
                             .arg(kXlsMaxColumns);
    return false;
}

void SetUpSummary(XlsWorkbook& wb, const QString& movieFolder, int F, int32_t S, int32_t SummaryDelta) {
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
        const int row = SummaryHeadRow(b, F);
        s.SetFill(row, 1, kXlsBlack);
        s.SetFontColour(row, 1, kXlsWhite);
        s.SetValue(row, 1, heads[b - 1]);
        for (int c = 2; c <= S; ++c) s.SetFill(row, c, kHeadBlue);
        for (int c = 2; c <= S; ++c) s.SetValue(row, c, QString::number(c - 1));
    }
}

SummaryRows MovieSummaryRows(const QString& sheetName, const std::vector<QString>& ResultRow,
                             const AOI& ReportSums, const std::vector<QString>& ratio1,
                             const std::vector<QString>& ratio2, int32_t S) {
    SummaryRows rows;
    rows.sheetName = sheetName;
    const size_t frames = size_t(std::max(S - 1, 0));
    // Frames past the movie's last one stay empty in every block.
    const size_t N = ReportSums.size();
    const auto field = [](const std::vector<QString>& v, size_t i) { return i < v.size() ? v[i] : QString(); };
    for (size_t k = 1; k <= frames; ++k) {
        rows.average.push_back(k <= N ? field(ResultRow, k) : QString());
        rows.aboveDelta.push_back(k <= N ? QStringLiteral("=%1/1000").arg(ReportSums[k - 1]) : QString());
        rows.deltaF0.push_back(k <= N ? field(ratio1, k - 1) : QString());
        rows.f1F0.push_back(k <= N ? field(ratio2, k - 1) : QString());
    }
    return rows;
}

SummaryRows FailedSummaryRows(const QString& sheetName, const QString& reason) {
    SummaryRows rows;
    rows.sheetName = sheetName;
    rows.average = rows.aboveDelta = rows.deltaF0 = rows.f1F0 = {reason};
    return rows;
}

void PutSummaryRows(XlsWorkbook& wb, int i, int F, const SummaryRows& rows) {
    XlsSheet* s = wb.Sheet(QStringLiteral("Summary"));
    if (!s) return;
    const std::vector<QString>* blocks[4] = {&rows.average, &rows.aboveDelta, &rows.deltaF0, &rows.f1F0};
    for (int b = 1; b <= 4; ++b) {
        const int row = SummaryHeadRow(b, F) + 1 + i;
        s->SetValue(row, 1, rows.sheetName);
        s->SetFill(row, 1, kHeadBlue);
        s->AssignRange(row, 2, {*blocks[b - 1]}, int(blocks[b - 1]->size()));
    }
}

QString UniqueSheetName(const XlsWorkbook& wb, const QString& name) {
    if (wb.CanNameNewSheet(name, nullptr) || !ValidSheetName(name, nullptr)) return name;
    for (int k = 2;; ++k) {
        const QString suffix = QStringLiteral(" (%1)").arg(k);
        QString candidate = name.right(kXlsMaxSheetName - suffix.size()) + suffix;
        if (candidate.front().isLowSurrogate()) candidate.remove(0, 1);
        if (wb.CanNameNewSheet(candidate, nullptr)) return candidate;
        if (k > wb.SheetCount() + 1) return name;  // no free name: let the refusal speak
    }
}

AOI ReportSumsFromTable(const std::vector<std::vector<QString>>& ResultTable, int32_t SummaryDelta) {
    size_t a = 0;
    while (a < ResultTable.size() && !(!ResultTable[a].empty() && ResultTable[a][0] == u"Graph data")) ++a;
    if (a + 2 >= ResultTable.size()) return AOI();
    const std::vector<QString>& head = ResultTable[a + 2];
    size_t N = 0;
    while (N + 1 < head.size() && head[N + 1] == QString::number(N + 1)) ++N;
    size_t b = 0;
    while (b < head.size() && head[b].trimmed() != u"Delta") ++b;
    if (b == head.size()) return AOI();

    nfa cells;
    for (size_t r = a + 3; r + 3 <= ResultTable.size(); ++r) {
        const std::vector<QString>& row = ResultTable[r];
        if (row.size() <= std::max(b, N)) continue;
        nf c;
        bool ok = false;
        c.esl.top = row[b].toInt(&ok);  // Delta = top - Upbottom, with Upbottom 0
        if (!ok) continue;
        c.FPF.resize(N);
        for (size_t k = 1; k <= N && ok; ++k) c.FPF[k - 1] = row[k].toLongLong(&ok);
        if (ok) cells.push_back(std::move(c));
    }
    return ComputeReportSums(cells, int32_t(N), SummaryDelta);
}

QString FolderFailureText(const std::vector<FolderFailure>& failures) {
    QString text = failures.size() == 1 ? QStringLiteral("1 movie could not be evaluated:")
                                        : QStringLiteral("%1 movies could not be evaluated:").arg(failures.size());
    for (const FolderFailure& f : failures) text += QStringLiteral("\n%1: %2").arg(f.movie, f.reason);
    return text;
}

FolderRunOutcome RunFolderMovies(XlsWorkbook& wb, const QStringList& names, int32_t S, int32_t SummaryDelta,
                                 const FolderRunSteps& steps) {
    FolderRunOutcome out;
    const int F = int(names.size());
    out.movies = F;
    out.started = true;
    const std::vector<QString> clashes = ResultFileClashes(names, MovieFolder);
    // No result file or workbook of the run may replace one of its movies (a link of that name).
    QStringList paths;
    for (const QString& name : names) paths << MovieFolder + name;
    ProtectInputFiles(paths);
    int i = 0;
    for (; i < F; ++i) {
        if (steps.stopRequested && steps.stopRequested()) break;
        const QString path = MovieFolder + names[i];
        const auto progress = [&](const QString& stage) {
            if (steps.progress) steps.progress(i, F, names[i], stage);
        };
        progress(QStringLiteral("evaluating"));
        QString reason = clashes[size_t(i)];
        bool ok = reason.isEmpty() && steps.evaluate(path, &reason);
        if (ok) {
            progress(QStringLiteral("adding its sheet"));
            SheetName = UniqueSheetName(wb, SheetName);
            ok = SingleXlsPage(wb, ResultFileName, SheetName, ResultTable, ResultRow, &reason);
        }
        if (!ok) {
            out.failures.push_back({names[i], reason});
            PutSummaryRows(wb, i, F, FailedSummaryRows(DeriveResultNames(path, MovieFolder).SheetName, reason));
            continue;
        }
        if (steps.sumsFromFile) ReportSums = ReportSumsFromTable(ResultTable, SummaryDelta);
        std::vector<QString> ratio1, ratio2;
        const QString problem = AverageRatios(ResultTable, SummaryDelta, S, ratio1, ratio2);
        if (!problem.isEmpty()) ShowMessage(problem);
        PutSummaryRows(wb, i, F, MovieSummaryRows(SheetName, ResultRow, ReportSums, ratio1, ratio2, S));
    }
    out.done = i;
    out.cancelled = i < F;
    for (int k = i; k < F; ++k)
        PutSummaryRows(wb, k, F,
                       FailedSummaryRows(DeriveResultNames(MovieFolder + names[k], MovieFolder).SheetName,
                                         QStringLiteral("not evaluated: the run was stopped")));
    return out;
}

void FinishFolderRun(const XlsWorkbook& wb, FolderRunOutcome& out) {
    const QString book = SummaryWorkbookFileName(MovieFolder);
    QString error;
    if (WriteXlsx(wb, book, &error)) {
        out.workbook = book;
        if (!OpenWithDesktop(book))
            ShowMessage(QStringLiteral("The workbook was written to \"%1\"; no program is set up to open it.").arg(book));
    } else {
        ShowMessage(error);
    }
    if (out.cancelled)
        ShowMessage(QStringLiteral("The folder run was stopped after %1 of %2 movies.").arg(out.done).arg(out.movies));
    if (!out.failures.empty()) ShowMessage(FolderFailureText(out.failures));
}
