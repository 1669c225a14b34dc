// The folder run's plain parts: the movie list, the "Summary" sheet with its four blocks, unique
// sheet names, and one movie's sheet and summary rows built from its result file.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "report/folderrun.h builds on the platform workbook, above this layer"
#endif

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/types.h"
#include "formats/workbook.h"
#include "report/resultfile.h"

// Names of a folder's movies: entries matching "*.avi", "*.tif" or "*.tiff" without regard to case, hidden ones too,
// regular files or links to them only, sorted by name in byte order.
QStringList FolderMovies(const QString& folder);

// Per movie of names (in movieFolder): why it is not evaluated because an earlier movie of the
// list has the same result file (a.avi and a.x.avi both write Tarnix_a.csv), else "". Evaluating
// it would overwrite the earlier movie's results.
std::vector<QString> ResultFileClashes(const QStringList& names, const QString& movieFolder);

// The summary workbook's name in the folder (ends with "/").
QString SummaryWorkbookFileName(const QString& movieFolder);

// Rows of the Summary for F movies: block b (1..4) has its head on HeadRow and movie i on HeadRow + 1 + i.
inline int SummaryHeadRow(int block, int F) { return 5 + (block - 1) * (F + 2); }

// Whether a summary of S - 1 frame columns fits a sheet; *error says why not.
bool SummaryFits(int32_t S, QString* error);

// Names the active (only) sheet "Summary" and lays out its head: folder, column 1 width 45, and the
// four head rows with their texts, colours and the frame numbers 1 .. S - 1.
void SetUpSummary(XlsWorkbook& wb, const QString& movieFolder, int F, int32_t S, int32_t SummaryDelta);

// The values of one movie in the four blocks: column 1 its sheet name, then S - 1 fields each.
struct SummaryRows {
    QString sheetName;
    std::vector<QString> average, aboveDelta, deltaF0, f1F0;  // frames 1 .. S - 1; "" = empty cell
};
SummaryRows MovieSummaryRows(const QString& sheetName, const std::vector<QString>& ResultRow,
                             const AOI& ReportSums, const std::vector<QString>& ratio1,
                             const std::vector<QString>& ratio2, int32_t S);
// A movie that failed: its name and the reason in column 2 of each block.
SummaryRows FailedSummaryRows(const QString& sheetName, const QString& reason);
// Movie i's rows of the four blocks into the sheet "Summary".
void PutSummaryRows(XlsWorkbook& wb, int i, int F, const SummaryRows& rows);

// name when a new sheet may take it; for a name already taken, the first free "name (2)",
// "name (3)", ... (the name's last characters kept, so it stays within 31). name itself when it is
// refused for another reason (SingleXlsPage then says why).
QString UniqueSheetName(const XlsWorkbook& wb, const QString& name);

// ReportSums of a result file read back: the cells' traces and Deltas taken from its cell rows,
// averaged by the writer's rule. Empty when the file has no cell table; a cell with a field out of
// the bounds of CheckResultTable is left out.
AOI ReportSumsFromTable(const std::vector<std::vector<QString>>& ResultTable, int32_t SummaryDelta);

// What is wrong with a result file read back (ReadResultFile; lineEnded as it says) for the movie
// at moviePath; "" when nothing. The file must have the writer's layout line by line, be whole
// (every line there and ended), name the movie's file on its "File:" line (in whichever folder the
// movie was evaluated) and hold only numbers within what the writer can produce. The answer says
// what is wrong and where (line and field); for a file without the cell table it begins with the
// message of AverageRatios.
QString CheckResultTable(const std::vector<std::vector<QString>>& ResultTable, bool lineEnded,
                         const QString& moviePath);

// One movie of a folder run from the result file its evaluation wrote (movie.ResultFileName): read
// back and checked (CheckResultTable), its sheet added under a unique name from movie.SheetName,
// ReportSums recomputed from the file when sumsFromFile (else movie.ReportSums), AverageRatios, and
// its four Summary rows into rows (rows.sheetName: the sheet's name). False with *reason naming
// the file and what is wrong; nothing is added then.
bool MovieFromResultFile(XlsWorkbook& wb, const QString& moviePath, const ExportedResult& movie, int32_t S,
                         int32_t SummaryDelta, bool sumsFromFile, SummaryRows& rows, QString* reason);

// One movie failed in a folder run.
struct FolderFailure {
    QString movie;   // file name
    QString reason;
};
// The closing message that lists them; damagedHint follows when one of them is a damaged movie
// (other than one that changed while it was read, which no option evaluates).
QString FolderFailureText(const std::vector<FolderFailure>& failures, const QString& damagedHint = {});

// Why a folder run does not evaluate a damaged movie (warning: the loader's warning about it), the
// same in the window's run and the headless one.
QString DamagedMovieReason(const QString& warning);
bool IsDamagedMovieReason(const QString& reason);

// What a folder run did with one movie.
struct FolderMovieOutcome {
    QString movie;       // file name
    QString resultFile;  // its result file, "" when none was used
    QString sheet;       // its sheet in the workbook, "" when none was added
    QString reason;      // why it failed, "" when its sheet and rows were added
};

// What a folder run did.
struct FolderRunOutcome {
    int movies = 0;                       // F
    int done = 0;                         // movies gone through before the end or a stop
    bool started = false;                 // false: nothing was run (no movie, a refused set-up)
    bool cancelled = false;
    std::vector<FolderMovieOutcome> perMovie;  // in list order, the movies gone through
    std::vector<FolderFailure> failures;  // in list order
    QString workbook;                     // the workbook written, "" when none
};

// The steps a folder run leaves to its driver (the main window, or the headless command).
struct FolderRunSteps {
    // Evaluates the movie at path and writes its result file; what it wrote, or nullopt with
    // *reason.
    std::function<std::optional<ExportedResult>(const QString& path, QString* reason)> evaluate;
    // ReportSums recomputed from each result file read back (a workbook built from files).
    bool sumsFromFile = false;
    // Progress of movie i of F; stage says what is being done.
    std::function<void(int i, int F, const QString& movie, const QString& stage)> progress;
    // Asked before each movie: true stops the run there.
    std::function<bool()> stopRequested;
};

// The movies of names (in movieFolder, ending with "/"; list order) into wb, whose sheet "Summary"
// is set up for the run's settings (the stop frame S = settings.ud2, set, and SummaryDelta): per
// movie its evaluation step, its sheet (under a unique name), AverageRatios and its four Summary
// rows. A movie that fails keeps its rows with its name and the reason, and the run goes on; the
// movies after a stop get rows saying so.
FolderRunOutcome RunFolderMovies(XlsWorkbook& wb, const QString& movieFolder, const QStringList& names,
                                 const RunSettings& settings, const FolderRunSteps& steps);

// The end of a run: the workbook written as SummaryWorkbookFileName(movieFolder) and opened with
// the desktop's program; then a message for a stop and one listing the failures (with damagedHint
// when a damaged movie is among them).
void FinishFolderRun(const XlsWorkbook& wb, const QString& movieFolder, FolderRunOutcome& out,
                     const QString& damagedHint = {});
