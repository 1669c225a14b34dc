// Writing a result file: its text (general info, nucleus counts, the green traces with their fits,
// the cell table and its Average row) built in pieces and written whole, and the per-frame mean
// traces (ReportSums) the folder run takes from the cells.
#include "report/resultfile.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <QLocale>

#include "core/filenames.h"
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
        AddExtended(UpHillSlope, e.UpHillSlope);
        AddExtended(DownHillSlope, e.DownHillSlope);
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
        AddExtended(DF0, df0);
        AddExtended(TopF0, tf0);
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

// The movie's path on one line of the result file: tabs and line breaks would split its fields
// and lines, so each becomes "?".
QString OneLinePath(QString path) {
    for (QChar& c : path)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u'?';
    return path;
}

// ---- the text, part by part ------------------------------------------------------------------

// Lines 1 to 29: the title, general info, the picture size, the frame range and the nuclei settings.
void PutGeneralInfo(TextOut& s, const ResultFileInput& in, int32_t N) {
    const QLocale locale;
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
}

// Lines 30 to 38: the nuclei of each class per frame and their total.
void PutNucleusCounts(TextOut& s, const ResultFileInput& in, int32_t N) {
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
}

// A green trace under its title: per frame, per pixel of den pixels, and (under fitTitle) its
// double sigmoid over in.ud1..in.ud2 with Delta per pixel. Fifteen lines.
void PutGreenTrace(TextOut& s, const char* title, const char* label, const AOI& trace, int64_t den,
                   const char* fitTitle, const ResultFileInput& in, int32_t N) {
    Put(s, title);
    EndLine(s);
    EndLine(s);
    FrameHeader(s, N);
    EndLine(s);
    PerFrameRow(s, label, trace, N);
    PerPixelRow(s, trace, den, N);
    const ExtSD fit = FitTrace(trace, N, in.ud1, in.ud2);
    EmptyLines(s, 2);
    Put(s, fitTitle);
    EndLine(s);
    EmptyLines(s, 2);
    Put(s, kFitHeader);
    Put(s, "\tDelta/pix");
    EndLine(s);
    FitRow(s, fit, den);
}

// Lines 68 to 76: the head of the cell table of C cells; x is the Delta threshold of its last
// three columns.
void PutCellTableHead(TextOut& s, int64_t C, int32_t N, int64_t x) {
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
}

// The sums of the Average row, gathered over the cell rows.
struct CellTableSums {
    AOI frameSums;  // per frame, the cells' traces
    Means all;      // every cell
    Means above;    // the cells whose Delta exceeds x
};

// One row per cell: its trace, its fit, its Delta fields and (when Delta > x) them once more.
CellTableSums PutCellRows(TextOut& s, const ResultFileInput& in, int32_t N, int64_t x) {
    const int64_t C = int64_t(in.CellData.size());
    CellTableSums t{AOI(size_t(N), 0), {}, {}};
    for (int64_t i = 0; i < C; ++i) {
        const nf& cell = in.CellData[size_t(i)];
        const ExtSD& e = cell.esl;
        PutInt(s, i);
        for (int32_t k = 1; k <= N; ++k) {
            s.append('\t');
            if (size_t(k - 1) < cell.FPF.size()) {
                PutInt(s, cell.FPF[k - 1]);
                t.frameSums[k - 1] += cell.FPF[k - 1];
            }
        }
        s.append("\t\t");
        FitFields(s, e);
        s.append('\t');
        DeltaFields(s, e);
        s.append('\t');
        t.all.Add(e);
        if (Delta(e) > x) {
            DeltaFields(s, e);
            t.above.AddThresholded(e);
        } else {
            s.append("\t\t");
        }
        EndLine(s);
    }
    return t;
}

// The Average row of C > 0 cells: the mean of every column, the last three over the cells above x.
void PutAverageRow(TextOut& s, const CellTableSums& t, int64_t C, int32_t N) {
    const Means& all = t.all;
    const Means& above = t.above;
    Put(s, "Average");
    for (int32_t k = 1; k <= N; ++k) {
        s.append('\t');
        PutIntMean(s, t.frameSums[k - 1], C);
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

// The result file's text into s (see ResultFileText).
void BuildResultText(const ResultFileInput& in, AOI* sums, TextOut& s) {
    const int32_t N = std::max(in.N, 0);
    const int64_t C = int64_t(in.CellData.size());
    const int64_t x = in.x;
    const int64_t area = int64_t(in.w) * in.h;

    PutGeneralInfo(s, in, N);
    PutNucleusCounts(s, in, N);
    // Lines 39 to 52: whole-frame green and its fit.
    EmptyLines(s, 2);
    PutGreenTrace(s, "Green itensity", "Total green:", in.TotalGreen, area,
                  "Some calculations with total greenness - used double sigmoid curve to calculate", in, N);
    // Lines 53 to 67: nuclear green and its fit.
    EmptyLines(s, 3);
    PutGreenTrace(s, "Nuclear green itensity", "Nuclear green:", in.NucGreen, in.EvalNucArea,
                  "Some calculations with greenness over nuclei - used double sigmoid curve to calculate", in, N);
    PutCellTableHead(s, C, N, x);
    const CellTableSums t = PutCellRows(s, in, N, x);
    EndLine(s);
    if (C > 0) PutAverageRow(s, t, C, N);

    if (sums) *sums = ComputeReportSums(in.CellData, N, in.SummaryDelta);
}

}  // namespace

// ---- the cells above a threshold -------------------------------------------------------------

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

// ---- writing ---------------------------------------------------------------------------------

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

QString FileLinePath(const QString& moviePath) { return QString::fromLocal8Bit(OneLinePath(moviePath).toLocal8Bit()); }
