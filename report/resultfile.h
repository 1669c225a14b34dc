// The result file of one evaluated movie: its name, writing it (with the per-frame means for the
// folder run) whole or not at all, and the dates and path it names. Reading it back is in
// report/resultread.h. Plain algorithms on explicit inputs; the "Excel" handler gathers the inputs
// from its window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QString>

#include "core/runsettings.h"
#include "core/thresholds.h"
#include "core/types.h"
#include "evaluation/evaluate.h"

struct ResultNames {
    QString baseName;        // last path component cut before its first "." after any leading dots
                             // ("" without a ".", the whole name when only leading dots)
    QString SheetName;       // baseName with the sheet-name replacements, at most its last 31 characters
    QString ResultFileName;  // movieFolder + "Tarnix_" + baseName + ".csv"
};

// Names of the result file and worksheet of the movie whose full path is caption.
// movieFolder ends with "/".
ResultNames DeriveResultNames(const QString& caption, const QString& movieFolder);

// Everything the result file holds, taken from the exporting window and the shared state.
struct ResultFileInput {
    QString caption;          // full path of the movie (the window caption)
    int32_t ud1 = 1;          // frame range, 1-based
    int32_t ud2 = 1;
    int32_t N = 0;            // frames of the window's picture series
    int32_t w = 0;            // frame width and height of the window's pictures
    int32_t h = 0;
    NucleiThresholds thresholds;  // the nuclei-selection settings
    int32_t x = 0;            // Delta threshold of the last three cell columns (the window's UpDown12)
    int32_t Image2Width = 512;   // size of the blue display (always 512 x 512)
    int32_t Image2Height = 512;
    nfa CellData;             // evaluated cells with their fits (esl)
    std::vector<int32_t> BlueCounts, RedCounts, YellowCounts;
    AOI TotalGreen;
    AOI NucGreen;
    int64_t EvalNucArea = 0;
    int32_t SummaryDelta = 0; // threshold of ReportSums
    QDate evaluationDate;     // "Date of Evaluation"
    QDate creationDate;       // "Creation date" of the movie file; invalid: the line stays empty
                              // (MovieCreationDate gives it)
};

// The file's text (8-bit, CR LF line ends) and, when sums is given, ReportSums. Fits the total
// and nuclear traces; the cells' stored fits are used as they are.
QByteArray ResultFileText(const ResultFileInput& in, AOI* sums = nullptr);

// Per frame 1..N: r(1000 * T_k / P') over the P' cells with Delta > SummaryDelta; all 0 when P' = 0.
AOI ComputeReportSums(const nfa& cells, int32_t N, int32_t SummaryDelta);
// Per frame 1..N: r(1000 * T_k / P) over the P traces given (a shorter trace adds nothing to the
// frames it does not reach); all 0 when there is none.
AOI MeanTracesTimes1000(const std::vector<const AOI*>& traces, int32_t N);

// Number of cells whose Delta (esl.top - esl.Upbottom) exceeds x: the P of the Average row.
int64_t CellsRisingAbove(const nfa& cells, int32_t x);

// Writes the result file whole or not at all (WholeFile), never onto the movie in.caption. On
// success ReportSums is replaced; on failure it and any earlier file at path stay as they were, and
// error (when given) names the file and the reason.
bool WriteResultFile(const QString& path, const ResultFileInput& in, AOI& ReportSums, QString* error);

// The values of one evaluation that its result file is written from (counts outside its range
// included).
struct EvaluationValues {
    nfa CellData;
    std::vector<int32_t> BlueCounts, RedCounts, YellowCounts;
    AOI TotalGreen;
    AOI NucGreen;
    int64_t EvalNucArea = 0;
};
// Copies of CellData, the per-frame counts, TotalGreen, NucGreen and EvalNucArea as the latest
// evaluation left them in the shared values (a window keeps them as its own).
EvaluationValues SharedEvaluationValues();
// The same values taken from a run itself, as publishing it would leave them in a program that
// evaluated nothing before (counts outside its range 0). The run is moved from.
EvaluationValues EvaluationValuesOf(EvaluationResult&& r);

// The input for the evaluation v with the settings of its run: the movie's path, the frame range
// ud1..Ud2(N) (1-based, both included), the frame count N and size w x h, the thresholds, the Delta
// threshold x of the last three cell columns and the SummaryDelta of ReportSums. The evaluation
// date is today, the creation date read from the movie file.
ResultFileInput EvaluationResultFileInput(EvaluationValues v, const QString& caption, const RunSettings& settings,
                                          int32_t N, int32_t w, int32_t h);

// What writing a movie's result file produced: the folder run's sheet and Summary rows are built
// from it; a window publishes it into the shared values of the same names.
struct ExportedResult {
    QString ResultFileName;  // the file written
    QString SheetName;       // the name of its worksheet
    AOI ReportSums;          // per frame, the mean trace of the cells above SummaryDelta (empty when
                             // not computed: a folder run then takes it from the file)
};

// The result file of an evaluation: its names from in.caption and folder (ending in "/"), the file
// written whole or not at all (WriteResultFile). nullopt with *error naming the file and the reason.
std::optional<ExportedResult> ExportResultFile(const ResultFileInput& in, const QString& folder, QString* error);
// Into ResultFileName, SheetName and ReportSums, as the window's "Excel" leaves them.
void PublishExportedResult(ExportedResult r);

// Creation date of the movie file in local time (birth time where recorded, else modification
// time; 1900-01-01 when neither converts); invalid QDate when the file is missing, hidden or not a
// regular file.
QDate MovieCreationDate(const QString& path);

// The movie's path as a result file read back shows it on its "File:" line.
QString FileLinePath(const QString& moviePath);
