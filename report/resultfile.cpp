#include "report/resultfile.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <charconv>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "core/filenames.h"
#include "core/sharedstate.h"
#include "core/wholefile.h"
#include "evaluation/fits.h"

namespace {

// ---- text building -------------------------------------------------------------------------

// The text as it is built: kept whole, or handed to a file in pieces at line ends, so that the
// text of a long movie is never held whole.
class TextOut {
public:
    explicit TextOut(WholeFile* file = nullptr) : file_(file) {}
    void append(const char* text) { s_.append(text); }
    void append(const char* text, qsizetype n) { s_.append(text, n); }
    void append(char c) { s_.append(c); }
    void append(const QByteArray& text) { s_.append(text); }
    void reserve(qsizetype n) { s_.reserve(n); }
    // At a line end: a piece large enough goes to the file.
    void LineEnded() {
        if (file_ && s_.size() >= kPiece) Flush();
    }
    // The rest goes to the file; false with *reason once a write failed.
    bool Finish(QString* reason) {
        Flush();
        if (!failure_.isEmpty() && reason) *reason = failure_;
        return failure_.isEmpty();
    }
    QByteArray& Text() { return s_; }

private:
    static constexpr qsizetype kPiece = qsizetype(1) << 16;
    void Flush() {
        if (failure_.isEmpty() && !s_.isEmpty()) file_->Write(s_, &failure_);
        s_.clear();  // keeps its capacity for the next piece
    }
    WholeFile* file_;
    QByteArray s_;
    QString failure_;
};

void Put(TextOut& s, const char* text) { s.append(text); }

void PutInt(TextOut& s, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, res.ptr - buf);
}

// "=" + r(thousandFold) + "/1000"; the argument is 1000 times the value, in extended precision.
void PutMilli(TextOut& s, long double thousandFold) {
    s.append('=');
    PutInt(s, RoundTrunc(thousandFold));
    s.append("/1000");
}

void PutMilliOf(TextOut& s, double v) { PutMilli(s, 1000.0L * v); }

void PutQuotient(TextOut& s, int64_t num, int64_t den) {
    s.append('=');
    PutInt(s, num);
    s.append('/');
    PutInt(s, den);
}

void EndLine(TextOut& s) {
    s.append("\r\n");
    s.LineEnded();
}

void EmptyLines(TextOut& s, int n) {
    for (int i = 0; i < n; ++i) EndLine(s);
}

void LabelLine(TextOut& s, const char* label, int64_t v) {
    s.append(label);
    s.append('\t');
    PutInt(s, v);
    EndLine(s);
}

void FrameHeader(TextOut& s, int32_t N) {
    s.append('#');
    for (int32_t k = 1; k <= N; ++k) {
        s.append('\t');
        PutInt(s, k);
    }
}

// Per-frame row: label, then one value per frame; a frame the array does not reach stays empty.
template <typename Array>
void PerFrameRow(TextOut& s, const char* label, const Array& values, int32_t N) {
    s.append(label);
    for (int32_t k = 1; k <= N; ++k) {
        s.append('\t');
        if (size_t(k - 1) < values.size()) PutInt(s, values[k - 1]);
    }
    EndLine(s);
}

// r(values[k - 1] / den) per frame; empty fields when den is 0.
void PerPixelRow(TextOut& s, const AOI& values, int64_t den, int32_t N) {
    s.append("Per pixel:");
    for (int32_t k = 1; k <= N; ++k) {
        s.append('\t');
        if (den != 0 && size_t(k - 1) < values.size())
            PutInt(s, RoundTrunc(static_cast<long double>(values[k - 1]) / den));
    }
    EndLine(s);
}

const char* const kFitHeader = "Bottom\tEC50 up:\tTop\tSlope up\tBorder\tEC50 down\tReached\tDown slope";

// The eight fit fields shared by the fit rows and the cell rows, each preceded by a tab except the first.
void FitFields(TextOut& s, const ExtSD& e) {
    PutInt(s, e.Upbottom);
    s.append('\t');
    PutInt(s, e.UpEC50);
    s.append('\t');
    PutInt(s, e.top);
    s.append('\t');
    PutMilliOf(s, e.UpHillSlope);
    s.append('\t');
    PutInt(s, e.Border);
    s.append('\t');
    PutInt(s, e.DownEC50);
    s.append('\t');
    PutInt(s, e.Downbottom);
    s.append('\t');
    PutMilliOf(s, e.DownHillSlope);
}

// Fit row: the eight fit fields and (top - Upbottom) / den, empty when den is 0.
void FitRow(TextOut& s, const ExtSD& e, int64_t den) {
    FitFields(s, e);
    s.append('\t');
    if (den != 0) PutQuotient(s, int64_t(e.top) - e.Upbottom, den);
    EndLine(s);
}

// Double sigmoid of a per-frame trace over ud1..ud2, fitted on a copy of N frames.
ExtSD FitTrace(const AOI& trace, int32_t N, int32_t ud1, int32_t ud2) {
    if (N < 1 || ud1 < 1 || ud2 < ud1 || ud2 > N) return ExtSD{};
    AOI fpf(trace.begin(), trace.begin() + std::min<size_t>(trace.size(), size_t(N)));
    fpf.resize(size_t(N), 0);
    const slopedata sl = Getthebestfit(fpf, ud1, ud2);
    return ExtendTheCurve(fpf, sl, ud1, ud2);
}

int64_t Delta(const ExtSD& e) { return int64_t(e.top) - e.Upbottom; }

// Running sum of 64-bit floats: each addition in extended precision, stored as double.
void AddTo(double& sum, long double term) { sum = static_cast<double>(sum + term); }

// Means of the Average row over a set of cells; the quotients are undefined when a cell has F0 = 0.
struct Means {
    int64_t count = 0;
    int64_t Upbottom = 0, UpEC50 = 0, top = 0, Border = 0, DownEC50 = 0, Downbottom = 0, D = 0;
    double UpHillSlope = 0, DownHillSlope = 0, DF0 = 0, TopF0 = 0;
    bool quotientsDefined = true;

    void Add(const ExtSD& e) {
        ++count;
        Upbottom += e.Upbottom;
        UpEC50 += e.UpEC50;
        top += e.top;
        Border += e.Border;
        DownEC50 += e.DownEC50;
        Downbottom += e.Downbottom;
        AddTo(UpHillSlope, e.UpHillSlope);
        AddTo(DownHillSlope, e.DownHillSlope);
        AddQuotients(e);
    }
    void AddThresholded(const ExtSD& e) {
        ++count;
        AddQuotients(e);
    }
    void AddQuotients(const ExtSD& e) {
        const int64_t d = Delta(e);
        D += d;
        if (e.Upbottom == 0) {
            quotientsDefined = false;
            return;
        }
        const double df0 = static_cast<double>(static_cast<long double>(d) / e.Upbottom);
        const double tf0 = static_cast<double>(static_cast<long double>(e.top) / e.Upbottom);
        AddTo(DF0, df0);
        AddTo(TopF0, tf0);
    }
};

void PutIntMean(TextOut& s, int64_t sum, int64_t count) {
    PutMilli(s, static_cast<long double>(1000 * sum) / count);
}
void PutRealMean(TextOut& s, double sum, int64_t count) { PutMilli(s, 1000.0L * sum / count); }

// Delta, D/F0 and top/F0 of a cell row; the two quotients stay empty when F0 = 0.
void DeltaFields(TextOut& s, const ExtSD& e) {
    const int64_t d = Delta(e);
    PutInt(s, d);
    s.append('\t');
    if (e.Upbottom != 0) PutMilli(s, static_cast<long double>(1000 * d) / e.Upbottom);
    s.append('\t');
    if (e.Upbottom != 0) PutMilli(s, static_cast<long double>(1000 * int64_t(e.top)) / e.Upbottom);
}

void AppendLocal8Bit(TextOut& s, const QString& text) { s.append(text.toLocal8Bit()); }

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

// The movie's path on one line of the result file: tabs and line breaks would split its fields
// and lines, so each becomes "?".
QString OneLinePath(QString path) {
    for (QChar& c : path)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u'?';
    return path;
}

// Trim as the field reader of the folder run does: blanks and control characters at both ends.
QStringView TrimBlanks(QStringView t) {
    while (!t.isEmpty() && t.front().unicode() <= ' ') t = t.mid(1);
    while (!t.isEmpty() && t.back().unicode() <= ' ') t.chop(1);
    return t;
}

}  // namespace

// ---- names -----------------------------------------------------------------------------------

ResultNames DeriveResultNames(const QString& caption, const QString& movieFolder) {
    ResultNames n;
    const QString last = caption.mid(caption.lastIndexOf(u'/') + 1);
    // Leading dots (a hidden file) belong to the name: ".x.avi" has the base name ".x", not "".
    qsizetype lead = 0;
    while (lead < last.size() && last[lead] == u'.') ++lead;
    const qsizetype dot = last.indexOf(u'.', lead);
    n.baseName = dot >= 0 ? last.left(dot) : lead > 0 ? last : QString();

    // A byte of the name that is not valid UTF-8 shows as U+FFFD, as a spreadsheet can hold it.
    QString sheet = DisplayFileName(n.baseName);
    sheet.replace(u':', QStringLiteral("@C@"));
    sheet.replace(u'\\', QStringLiteral("@B@"));
    sheet.replace(u'/', QStringLiteral("@S@"));
    sheet.replace(u'?', QStringLiteral("@Q@"));
    sheet.replace(u'*', QStringLiteral("@A@"));
    sheet.replace(u'[', QStringLiteral("@R@"));
    sheet.replace(u']', QStringLiteral("@K@"));
    if (sheet.size() > 31) {
        sheet = sheet.right(31);
        // Never start with the second half of a surrogate pair.
        if (sheet.front().isLowSurrogate()) sheet.remove(0, 1);
    }
    n.SheetName = sheet;
    n.ResultFileName = movieFolder + QStringLiteral("Tarnix_") + n.baseName + QStringLiteral(".csv");
    return n;
}

// ---- writing ---------------------------------------------------------------------------------

QDate MovieCreationDate(const QString& path) {
    const NativePath native(path);
    const QFileInfo fi(native.Path());
    const bool hidden = path.mid(path.lastIndexOf(u'/') + 1).startsWith(u'.');
    if (path.isEmpty() || !fi.exists() || !fi.isFile() || hidden) return QDate();
    QDateTime t = fi.birthTime();
    if (!t.isValid()) t = fi.lastModified();
    const QDate d = t.isValid() ? t.toLocalTime().date() : QDate();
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
    v.EvalNucArea = r.cells.NucArea;
    return v;
}

ResultFileInput EvaluationResultFileInput(EvaluationValues v, const QString& caption, const RunSettings& settings,
                                          int32_t N, int32_t w, int32_t h) {
    ResultFileInput in;
    in.caption = caption;
    in.ud1 = settings.ud1;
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
    ExportedResult r{names.ResultFileName, names.SheetName, {}};
    if (!WriteResultFile(r.ResultFileName, in, r.ReportSums, error)) return std::nullopt;
    return r;
}

void PublishExportedResult(ExportedResult r) {
    ResultFileName = std::move(r.ResultFileName);
    SheetName = std::move(r.SheetName);
    ReportSums = std::move(r.ReportSums);
}

int64_t CellsRisingAbove(const nfa& cells, int32_t x) {
    return std::count_if(cells.begin(), cells.end(), [x](const nf& c) { return Delta(c.esl) > x; });
}

AOI ComputeReportSums(const nfa& cells, int32_t N, int32_t SummaryDelta) {
    std::vector<const AOI*> passing;
    for (const nf& c : cells)
        if (Delta(c.esl) > SummaryDelta) passing.push_back(&c.FPF);
    return MeanTracesTimes1000(passing, N);
}

AOI MeanTracesTimes1000(const std::vector<const AOI*>& traces, int32_t N) {
    AOI sums(size_t(std::max(N, 0)), 0);
    for (const AOI* t : traces) {
        const size_t n = std::min(sums.size(), t->size());
        for (size_t k = 0; k < n; ++k) sums[k] += (*t)[k];
    }
    const int64_t P = int64_t(traces.size());
    for (int64_t& v : sums) v = P == 0 ? 0 : RoundTrunc(static_cast<long double>(1000 * v) / P);
    return sums;
}

namespace {

// The result file's text into s (see ResultFileText).
void BuildResultText(const ResultFileInput& in, AOI* sums, TextOut& s) {
    const int32_t N = std::max(in.N, 0);
    const int64_t C = int64_t(in.CellData.size());
    const int64_t x = in.x;
    const int64_t area = int64_t(in.w) * in.h;
    const QLocale locale;

    // Lines 1 to 45: general info, settings, counts, whole-frame green.
    EndLine(s);
    Put(s, "\tVintrosk - Tarnix");
    EndLine(s);
    EmptyLines(s, 2);
    Put(s, "General info");
    EndLine(s);
    EndLine(s);
    Put(s, "Date of Evaluation:\t");
    AppendLocal8Bit(s, locale.toString(in.evaluationDate, QLocale::ShortFormat));
    EndLine(s);
    EndLine(s);
    Put(s, "File:\t");
    AppendLocal8Bit(s, OneLinePath(in.caption));
    EndLine(s);
    const QDate& created = in.creationDate;
    if (created.isValid()) {
        Put(s, "Creation date:\t");
        AppendLocal8Bit(s, locale.toString(created, QLocale::ShortFormat));
    } else {
        Put(s, "\t");
    }
    EndLine(s);
    EndLine(s);
    LabelLine(s, "Picture width:", in.Image2Width);
    LabelLine(s, "Picture height:", in.Image2Height);
    EmptyLines(s, 2);
    Put(s, "Avi - Input");
    EndLine(s);
    EndLine(s);
    LabelLine(s, "Number of frames:", N);
    LabelLine(s, "Started at Nr.:", in.ud1);
    LabelLine(s, "Stopped at Nr.:", in.ud2);
    EmptyLines(s, 2);
    Put(s, "Nuc settings");
    EndLine(s);
    EndLine(s);
    LabelLine(s, "Blue low cutoff:", in.thresholds.lowCutOff);
    LabelLine(s, "Blue full level:", in.thresholds.nucleusLevel);
    LabelLine(s, "Blue high cutoff:", in.thresholds.highCutOff);
    LabelLine(s, "Min. nucleus size:", in.thresholds.minSize);
    LabelLine(s, "Max. nucleus size:", in.thresholds.maxSize);
    EmptyLines(s, 2);
    Put(s, "Cell number");
    EndLine(s);
    EndLine(s);
    FrameHeader(s, N);
    EndLine(s);
    PerFrameRow(s, "Blue(OK):", in.BlueCounts, N);
    PerFrameRow(s, "Red(too bright):", in.RedCounts, N);
    PerFrameRow(s, "Yellow(wrong size):", in.YellowCounts, N);
    Put(s, "Total:");
    for (int32_t k = 1; k <= N; ++k) {
        s.append('\t');
        const size_t i = size_t(k - 1);
        if (i < in.BlueCounts.size() && i < in.RedCounts.size() && i < in.YellowCounts.size())
            PutInt(s, int64_t(in.BlueCounts[i]) + in.RedCounts[i] + in.YellowCounts[i]);
    }
    EndLine(s);
    EmptyLines(s, 2);
    Put(s, "Green itensity");
    EndLine(s);
    EndLine(s);
    FrameHeader(s, N);
    EndLine(s);
    PerFrameRow(s, "Total green:", in.TotalGreen, N);
    PerPixelRow(s, in.TotalGreen, area, N);

    // Lines 46 to 52: fit of the whole-frame trace.
    const ExtSD totalFit = FitTrace(in.TotalGreen, N, in.ud1, in.ud2);
    EmptyLines(s, 2);
    Put(s, "Some calculations with total greenness - used double sigmoid curve to calculate");
    EndLine(s);
    EmptyLines(s, 2);
    Put(s, kFitHeader);
    Put(s, "\tDelta/pix");
    EndLine(s);
    FitRow(s, totalFit, area);

    // Lines 53 to 67: nuclear green and its fit.
    EmptyLines(s, 3);
    Put(s, "Nuclear green itensity");
    EndLine(s);
    EndLine(s);
    FrameHeader(s, N);
    EndLine(s);
    PerFrameRow(s, "Nuclear green:", in.NucGreen, N);
    PerPixelRow(s, in.NucGreen, in.EvalNucArea, N);
    const ExtSD nucFit = FitTrace(in.NucGreen, N, in.ud1, in.ud2);
    EmptyLines(s, 2);
    Put(s, "Some calculations with greenness over nuclei - used double sigmoid curve to calculate");
    EndLine(s);
    EmptyLines(s, 2);
    Put(s, kFitHeader);
    Put(s, "\tDelta/pix");
    EndLine(s);
    FitRow(s, nucFit, in.EvalNucArea);

    // Lines 68 to 76: the cell table head.
    EmptyLines(s, 2);
    Put(s, "Single cells");
    EndLine(s);
    EndLine(s);
    LabelLine(s, "Numer of cells:", C);
    EndLine(s);
    Put(s, "Graph data");
    EndLine(s);
    EndLine(s);
    FrameHeader(s, N);
    Put(s, "\t\t");
    Put(s, kFitHeader);
    Put(s, "\tDelta\tDelta/F0\tF1/F0\tD(D>");
    PutInt(s, x);
    Put(s, ")\tD/F0(D>");
    PutInt(s, x);
    Put(s, ")\tF1/F0(D>");
    PutInt(s, x);
    Put(s, ")");
    EndLine(s);

    // Cell rows, with the sums of the Average row.
    AOI frameSums(size_t(N), 0);
    Means all, above;
    for (int64_t i = 0; i < C; ++i) {
        const nf& cell = in.CellData[size_t(i)];
        const ExtSD& e = cell.esl;
        PutInt(s, i);
        for (int32_t k = 1; k <= N; ++k) {
            s.append('\t');
            if (size_t(k - 1) < cell.FPF.size()) {
                PutInt(s, cell.FPF[k - 1]);
                frameSums[k - 1] += cell.FPF[k - 1];
            }
        }
        s.append("\t\t");
        FitFields(s, e);
        s.append('\t');
        DeltaFields(s, e);
        s.append('\t');
        all.Add(e);
        if (Delta(e) > x) {
            DeltaFields(s, e);
            above.AddThresholded(e);
        } else {
            s.append("\t\t");
        }
        EndLine(s);
    }
    EndLine(s);

    if (C > 0) {
        Put(s, "Average");
        for (int32_t k = 1; k <= N; ++k) {
            s.append('\t');
            PutIntMean(s, frameSums[k - 1], C);
        }
        s.append('\t');
        const auto field = [&s]() { s.append('\t'); };
        field();
        PutIntMean(s, all.Upbottom, C);
        field();
        PutIntMean(s, all.UpEC50, C);
        field();
        PutIntMean(s, all.top, C);
        field();
        PutRealMean(s, all.UpHillSlope, C);
        field();
        PutIntMean(s, all.Border, C);
        field();
        PutIntMean(s, all.DownEC50, C);
        field();
        PutIntMean(s, all.Downbottom, C);
        field();
        PutRealMean(s, all.DownHillSlope, C);
        field();
        PutIntMean(s, all.D, C);
        field();
        if (all.quotientsDefined) PutRealMean(s, all.DF0, C);
        field();
        if (all.quotientsDefined) PutRealMean(s, all.TopF0, C);
        field();
        if (above.count > 0) PutIntMean(s, above.D, above.count);
        field();
        if (above.count > 0 && above.quotientsDefined) PutRealMean(s, above.DF0, above.count);
        field();
        if (above.count > 0 && above.quotientsDefined) PutRealMean(s, above.TopF0, above.count);
        field();  // the row ends with a tab
        EndLine(s);
    }

    if (sums) *sums = ComputeReportSums(in.CellData, N, in.SummaryDelta);
}

}  // namespace

QByteArray ResultFileText(const ResultFileInput& in, AOI* sums) {
    TextOut s;
    s.reserve(4096 + (int64_t(in.CellData.size()) + 12) * (int64_t(std::max(in.N, 0)) * 6 + 200));
    BuildResultText(in, sums, s);
    return std::move(s.Text());
}

bool WriteResultFile(const QString& path, const ResultFileInput& in, AOI& ReportSums, QString* error) {
    const auto fail = [&](const QString& reason) {
        if (error) *error = QStringLiteral("Cannot write the result file \"%1\": %2").arg(DisplayFileName(path), reason);
        return false;
    };
    if (const QString problem = OutputProblem(path, {in.caption}); !problem.isEmpty()) return fail(problem);
    if (in.N < 1 || in.w < 1 || in.h < 1)
        return fail(QStringLiteral("the movie has no frames (%1 frames of %2 x %3 pixels)")
                        .arg(in.N).arg(in.w).arg(in.h));
    if (in.ud1 < 1 || in.ud2 < in.ud1 || in.ud2 > in.N)
        return fail(QStringLiteral("the frame range %1..%2 is not within the %3 frames of the movie")
                        .arg(in.ud1).arg(in.ud2).arg(in.N));

    AOI sums;
    WholeFile file(path);
    QString reason;
    if (!file.Open(&reason)) return fail(reason);
    TextOut text(&file);
    BuildResultText(in, &sums, text);
    if (!text.Finish(&reason) || !file.Commit(&reason)) return fail(reason);
    ReportSums = std::move(sums);
    return true;
}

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

QString FileLinePath(const QString& moviePath) { return QString::fromLocal8Bit(OneLinePath(moviePath).toLocal8Bit()); }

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
            AddTo(sum1[k - 1], static_cast<long double>(F - F0) / F0);
            AddTo(sum2[k - 1], static_cast<long double>(F) / F0);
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
