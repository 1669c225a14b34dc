/*
 * Turns one evaluation into its result file and shared result values. DeriveResultNames gives the
 * file and worksheet names from the movie path. The values come from one of two sources:
 * SharedEvaluationValues copies the shared state, and EvaluationValuesOf moves them out of a run.
 * EvaluationResultFileInput adds the run's settings and dates, and ExportResultFile writes the
 * file. A window then hands the outcome to PublishExportedResult.
 */
#include "report/resultfile.h"

#include <utility>

#include <QDateTime>
#include <QFileInfo>

#include "core/filenames.h"
#include "core/sharedstate.h"

// ---- names -----------------------------------------------------------------------------------

ResultNames DeriveResultNames(const QString& caption, const QString& movieFolder) {
    ResultNames n;
    // With no '/', lastIndexOf gives -1, so the whole caption is taken.
    const QString last = caption.mid(caption.lastIndexOf(u'/') + 1);
    // Leading dots (a hidden file) belong to the name: ".x.avi" has the base name ".x", not "".
    qsizetype lead = 0;
    while (lead < last.size() && last[lead] == u'.') ++lead;
    const qsizetype dot = last.indexOf(u'.', lead);
    // Examples: "a.b.avi" gives "a"; ".x.avi" skips one leading dot and cuts at index 2, giving
    // ".x"; "..." has no later dot, so it stays whole; "movie" gives "".
    n.baseName = dot >= 0 ? last.left(dot) : lead > 0 ? last : QString();

    // A byte of the name that is not valid UTF-8 shows as U+FFFD, as a spreadsheet can hold it.
    QString sheet = DisplayFileName(n.baseName);
    // Each character a worksheet name cannot hold becomes a three-character token, so the name can
    // grow before the 31-character cut.
    sheet.replace(u':', QStringLiteral("@C@"));
    sheet.replace(u'\\', QStringLiteral("@B@"));
    sheet.replace(u'/', QStringLiteral("@S@"));
    sheet.replace(u'?', QStringLiteral("@Q@"));
    sheet.replace(u'*', QStringLiteral("@A@"));
    sheet.replace(u'[', QStringLiteral("@R@"));
    sheet.replace(u']', QStringLiteral("@K@"));
    if (sheet.size() > 31) {
        // A 35-character name keeps its last 31, dropping the first 4.
        sheet = sheet.right(31);
        // Never start with the second half of a surrogate pair.
        if (sheet.front().isLowSurrogate()) sheet.remove(0, 1);
    }
    n.SheetName = sheet;
    // movieFolder is concatenated as is, so it must already end with "/".
    n.ResultFileName = movieFolder + QStringLiteral("Tarnix_") + n.baseName + QStringLiteral(".csv");
    return n;
}

// ---- writing ---------------------------------------------------------------------------------

QDate MovieCreationDate(const QString& path) {
    const NativePath native(path);
    const QFileInfo fi(native.Path());
    // The hidden test looks at the last component of the given path, not the native one.
    const bool hidden = path.mid(path.lastIndexOf(u'/') + 1).startsWith(u'.');
    if (path.isEmpty() || !fi.exists() || !fi.isFile() || hidden) return QDate();
    QDateTime t = fi.birthTime();
    if (!t.isValid()) t = fi.lastModified();
    const QDate d = t.isValid() ? t.toLocalTime().date() : QDate();
    // A file that exists but whose times do not convert gets 1900-01-01 rather than an invalid
    // date.
    return d.isValid() ? d : QDate(1900, 1, 1);
}

EvaluationValues SharedEvaluationValues() {
    EvaluationValues v;
    v.CellData = CellData;
    v.BlueCounts = BlueCounts;
    v.RedCounts = RedCounts;
    v.YellowCounts = YellowCounts;
    v.TotalGreen = TotalGreen;
    v.NucGreen = NucGreen;
    v.EvalNucArea = EvalNucArea;
    return v;
}

EvaluationValues EvaluationValuesOf(EvaluationResult&& r) {
    EvaluationValues v;
    v.CellData = std::move(r.CellData);
    v.BlueCounts = std::move(r.BlueCounts);
    v.RedCounts = std::move(r.RedCounts);
    v.YellowCounts = std::move(r.YellowCounts);
    v.TotalGreen = std::move(r.TotalGreen);
    v.NucGreen = std::move(r.NucGreen);
    // The nuclear area comes from the run's cells, not from a field of the run itself.
    v.EvalNucArea = r.cells.NucArea;
    return v;
}

ResultFileInput EvaluationResultFileInput(EvaluationValues v, const QString& caption, const RunSettings& settings,
                                          int32_t N, int32_t w, int32_t h) {
    ResultFileInput in;
    in.caption = caption;
    in.ud1 = settings.ud1;
    // ud2 is resolved through Ud2(N), not taken from the settings field directly.
    in.ud2 = settings.Ud2(N);
    in.N = N;
    in.w = w;
    in.h = h;
    in.thresholds = settings.thresholds;
    in.x = settings.x;
    in.CellData = std::move(v.CellData);
    in.BlueCounts = std::move(v.BlueCounts);
    in.RedCounts = std::move(v.RedCounts);
    in.YellowCounts = std::move(v.YellowCounts);
    in.TotalGreen = std::move(v.TotalGreen);
    in.NucGreen = std::move(v.NucGreen);
    in.EvalNucArea = v.EvalNucArea;
    in.SummaryDelta = settings.SummaryDelta;
    in.evaluationDate = QDate::currentDate();
    in.creationDate = MovieCreationDate(caption);
    return in;
}

std::optional<ExportedResult> ExportResultFile(const ResultFileInput& in, const QString& folder, QString* error) {
    const ResultNames names = DeriveResultNames(in.caption, folder);
    // ReportSums starts empty; only a successful WriteResultFile fills it.
    ExportedResult r{names.ResultFileName, names.SheetName, {}};
    if (!WriteResultFile(r.ResultFileName, in, r.ReportSums, error)) return std::nullopt;
    return r;
}

void PublishExportedResult(ExportedResult r) {
    // All three shared values are replaced together, by moves from r.
    ResultFileName = std::move(r.ResultFileName);
    SheetName = std::move(r.SheetName);
    ReportSums = std::move(r.ReportSums);
}
