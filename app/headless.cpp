// Headless commands: the loading, evaluation, publishing, result-file and workbook steps of the
// window, on a core application without any widget. Here the run of one movie (the evaluate
// command and the folder run's step) and the commands' dispatch; the folder command is
// app/headlessfolder.cpp.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>

#include "app/headless.h"
#include "compare/comparecommand.h"
#include "core/filenames.h"
#include "core/sharedstate.h"
#include "core/wholefile.h"
#include "evaluation/evaluate.h"
#include "evaluation/movierun.h"
#include "evaluation/refine.h"
#include "platform/hooks.h"
#include "platform/memory.h"
#include "platform/movieloader.h"
#include "platform/moviereader.h"
#include "formats/tiffmovie.h"
#include "report/inputfile.h"
#include "report/fitsfile.h"
#include "report/overview.h"
#include "report/folderrun.h"
#include "report/resultfile.h"
#include "report/resultread.h"
#include "report/spreadsheet.h"

void PrintPath(const QString& path) { std::printf("%s\n", EncodeFileName(path).constData()); }
QString FolderOf(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }

bool ThresholdsInOrder(const NucleiThresholds& th, bool quiet) {
    const QString problem = ThresholdOrderProblem(th);
    if (problem.isEmpty()) {
        if (const QString note = ThresholdOrderNote(th); !note.isEmpty() && !quiet) PrintProgramMessage("note: " + note);
        return true;
    }
    PrintProgramMessage(QStringLiteral("the nuclei settings contradict each other: %1").arg(problem));
    return false;
}

bool InRange(const std::optional<int>& v, int lo, int hi, const char* name, QString* error) {
    if (v && (*v < lo || *v > hi)) {
        *error = QStringLiteral("%1 must lie in %2..%3, not %4").arg(name).arg(lo).arg(hi).arg(*v);
        return false;
    }
    return true;
}

bool SettingsInRange(const CommandLine& cmd, QString* error) {
    return InRange(cmd.lowCutOff, 0, 255, "--low-cutoff", error) &&
           InRange(cmd.nucleusLevel, 0, 255, "--nucleus-level", error) &&
           InRange(cmd.highCutOff, 0, 255, "--high-cutoff", error) && InRange(cmd.minSize, 0, 255, "--min-size", error) &&
           InRange(cmd.maxSize, 0, 1024, "--max-size", error) && InRange(cmd.delta, -255, 255, "--delta", error);
}

namespace {
// Changed: the movie file changed while it was read, so that its readings cannot be put together.
enum class RunStatus { Cells, NoCells, Failed, BadRange, Damaged, Changed };

// What evaluating one movie gave.
struct MovieRunResult {
    RunStatus status = RunStatus::Failed;
    int32_t ud1 = 1, ud2 = 1;  // the frame range evaluated
    ExportedResult exported;   // the result file written
    QString summary;           // one line on what the run found
    std::unique_ptr<OverviewJob> overview;  // with settings.pictures: the picture, released once the files are written
};

QString SummaryLine(int32_t ud1, int32_t ud2, const EvaluationValues& v, int32_t x);

// Why a run of a width x height movie would take more memory than the limit: "" when it fits.
// keptFrames: the frames kept in memory (with --in-memory), cells and frames: the results,
// readingBytes: what the movie's reader holds besides the frame (a TIFF movie's pages).
QString MemoryLimitProblem(const QString& path, int width, int height, bool inMemory, int64_t keptFrames,
                           int64_t limit, int64_t readingBytes, int64_t cells = 0, int64_t frames = 0) {
    if (limit <= 0) return QString();
    const int64_t kept = inMemory ? std::max<int64_t>(keptFrames, 1) : 0;
    const int64_t need = EvaluationMemoryBytes(width, height, kept, cells, frames, readingBytes);
    if (need <= limit) return QString();
    return MemoryLimitText(QStringLiteral("the evaluation of %1").arg(DisplayFileName(path)), need, limit, inMemory,
                           cells > 0 ? QStringLiteral(" for its %1 cells").arg(cells) : QString());
}

// The window's steps without the window: read the movie, evaluate the range, write the result file
// into folder (ending in "/") and, when asked, the refined fits. The movie is read twice, frame by
// frame: the first reading detects each frame of the range as it is decoded, the second measures
// the cells found; with inMemory its green pictures are kept instead, as the window keeps them.
// With settings.pictures the overview is drawn and written meanwhile, on another thread, and
// released once these files are written; the caller waits for it (OverviewJob::Write).
MovieRunResult LoadEvaluateExport(const QString& path, const QString& folder, const RunSettings& settings,
                                  QString* error) {
    MovieRunResult out;
    const NucleiThresholds& th = settings.thresholds;
    const int ud1 = settings.ud1;
    const int lastWanted = settings.LastWanted();
    int64_t readingBytes = 0;  // the reader's own memory, as the check before the run found it
    if (settings.maxMemory > 0 || settings.input.Any()) {
        // The movie as the run opens it: the options it leaves unused, the memory it needs (from
        // the frames the file can hold). A limit that cannot be checked refuses the run.
        MovieOutline outline;
        QString why;
        if (OutlineMovie(path, settings.input, &outline, &why)) {
            for (const QString& note : outline.notes) PrintProgramMessage(note);
            readingBytes = outline.readingBytes;
            if (const QString problem = MemoryLimitProblem(path, outline.width, outline.height, settings.inMemory,
                                                           outline.frames, settings.maxMemory, readingBytes);
                !problem.isEmpty()) {
                *error = problem;
                return out;
            }
        } else if (settings.maxMemory > 0) {
            *error = why;
            return out;
        }
    }
    MovieDetection first;
    ChannelPicture startBlue;  // for the overview picture
    // Fonts for the overview loaded on another core while the movie loads.
    const std::future<void> prepared =
        settings.pictures ? std::async(std::launch::async, PrepareOverviewDrawing) : std::future<void>();
    LoadedMovie frames;
    if (settings.inMemory) {
        const bool loaded = LoadMovieFrames(
            path, frames,
            [&](int k, const ChannelPicture&, const ChannelPicture& blue) {
                if (k < ud1 || k > lastWanted) return;
                if (settings.pictures && k == ud1) startBlue = blue;
                if (!first.pass) first.pass.emplace(blue.Width(), blue.Height(), th, ud1);
                first.pass->AddFrame(k, blue);
            },
            error, false, settings.input);
        if (!loaded) return out;
        first.frames = static_cast<int32_t>(frames.green.size());
        first.width = frames.width;
        first.height = frames.height;
        first.warning = frames.warning;
        first.damaged = frames.damaged;
        first.inputMapping = frames.inputMapping;
        first.inputReport = frames.inputReport;
    } else if (!DetectMovieFile(path, settings, first, error,
                                StandardErrorProgress(QStringLiteral("pass 1 of 2 (detection)")), 0,
                                settings.pictures ? &startBlue : nullptr)) {
        if (first.fileChanged) out.status = RunStatus::Changed;
        return out;
    }
    // A TIFF movie's mapping to 8 bits is part of the result.
    if (!first.inputMapping.isEmpty()) PrintProgramMessage(DisplayFileName(path) + QStringLiteral(": ") + first.inputMapping);
    if (!first.warning.isEmpty()) ShowWarning(first.warning);
    if (first.damaged && !settings.acceptDamaged) {
        *error = DamagedMovieReason(first.warning);
        out.status = RunStatus::Damaged;
        return out;
    }
    const int n = first.frames;
    const int ud2 = settings.Ud2(n);
    if (ud1 > n - 1 || ud2 > n || ud1 >= ud2 || !first.pass || first.pass->ud2() != ud2) {
        *error = QStringLiteral("the frame range %1..%2 does not fit the movie's %3 frames (start 1..%4, stop 2..%3, "
                                "start before stop)")
                     .arg(ud1)
                     .arg(ud2)
                     .arg(n)
                     .arg(n - 1);
        out.status = RunStatus::BadRange;
        return out;
    }
    out.ud1 = ud1;
    out.ud2 = ud2;
    EvaluationResult result;
    first.pass->Finish(result, n);
    first.pass.reset();
    // The traces of the cells found take memory of their own.
    if (const QString problem = MemoryLimitProblem(path, first.width, first.height, settings.inMemory, n, settings.maxMemory,
                                                   readingBytes, int64_t(result.cells.NucList.size()), n);
        !problem.isEmpty()) {
        *error = problem;
        return out;
    }
    if (settings.inMemory) {
        EvaluateCells(frames.green, result);
    } else {
        QString changed;
        bool fileChanged = false;
        if (!MeasureMovieFile(path, first, result, &changed, error,
                              StandardErrorProgress(QStringLiteral("pass 2 of 2 (traces)")), 0, &fileChanged)) {
            if (fileChanged) out.status = RunStatus::Changed;
            return out;
        }
        if (!changed.isEmpty()) {
            ShowWarning(changed);
            if (!settings.acceptDamaged) {
                *error = DamagedMovieReason(changed);
                out.status = RunStatus::Damaged;
                return out;
            }
        }
    }
    const bool cells = result.FoundCells();
    if (!cells) ShowWarning("There are no cells that are measurable in enough frames! (black frames?)");
    std::optional<OverviewInput> picture;
    if (settings.pictures) picture = OverviewOfEvaluation(result, path, th, std::move(startBlue));
    const AON cellNuclei = result.cells.NucList;  // the cells of the result file, in its order
    ResultFileInput in = EvaluationResultFileInput(EvaluationValuesOf(std::move(result)), path, settings, n,
                                                   first.width, first.height);
    std::vector<RefinedFit> refined;
    if (settings.refineFits) refined = RefineAllCells(in.CellData, ud1, ud2);
    if (picture) {
        picture->refined = settings.refineFits;
        picture->refinedFits = refined;
        out.overview = std::make_unique<OverviewJob>(
            std::move(*picture), OverviewFileName(DeriveResultNames(path, folder).ResultFileName));
    }
    std::optional<ExportedResult> exported = ExportResultFile(in, folder, error);
    if (!exported || !WriteInputFile(exported->ResultFileName, first.inputReport, error)) return out;
    out.exported = std::move(*exported);
    if (settings.refineFits && !WriteFitsFile(FitsFileName(out.exported.ResultFileName), cellNuclei, refined, first.width,
                                         first.height, error))
        return out;
    out.summary = SummaryLine(ud1, ud2, EvaluationValues{std::move(in.CellData), std::move(in.BlueCounts),
                                                         std::move(in.RedCounts), std::move(in.YellowCounts),
                                                         {}, {}, 0},
                              settings.x);
    out.status = cells ? RunStatus::Cells : RunStatus::NoCells;
    if (out.overview) out.overview->Release();
    return out;
}

// One line on what a run found: frames, cells, the nuclei classes of its first frame and the cells
// rising by more than the Delta threshold x.
QString SummaryLine(int32_t ud1, int32_t ud2, const EvaluationValues& v, int32_t x) {
    auto at = [ud1](const std::vector<int32_t>& counts) { return ud1 - 1 < int32_t(counts.size()) ? counts[ud1 - 1] : 0; };
    return QStringLiteral("%1 frames evaluated (%2..%3), %4 cells found; frame %2: %5 blue, %6 red, %7 yellow "
                          "nuclei; %8 cells rise by more than %9")
        .arg(ud2 - ud1 + 1)
        .arg(ud1)
        .arg(ud2)
        .arg(v.CellData.size())
        .arg(at(v.BlueCounts))
        .arg(at(v.RedCounts))
        .arg(at(v.YellowCounts))
        .arg(CellsRisingAbove(v.CellData, x))
        .arg(x);
}

int Evaluate(const CommandLine& cmd) {
    QString error;
    if (!SettingsInRange(cmd, &error) || !InRange(cmd.start, 1, INT_MAX, "--start", &error) ||
        !InRange(cmd.stop, 2, INT_MAX, "--stop", &error) || !InRange(cmd.folderStop, 2, INT_MAX, "--folder-stop", &error)) {
        PrintProgramMessage(error);
        return kExitUsage;
    }
    if (!ThresholdsInOrder(cmd.Thresholds(), cmd.worker)) return kExitUsage;
    if (cmd.worker) return EvaluateNamedMovies(cmd);
    const QString moviePath = AbsoluteFilePath(cmd.movies.first(), &error);
    if (moviePath.isEmpty()) {
        PrintProgramMessage(error);
        return kExitFailure;
    }
    QString outDir = FolderOf(moviePath);
    if (!cmd.outDir.isEmpty()) {
        outDir = AbsoluteFilePath(cmd.outDir, &error);
        if (outDir.isEmpty()) {
            PrintProgramMessage(error);
            return kExitFailure;
        }
        if (const QString why = FolderProblem(outDir); !why.isEmpty()) {
            PrintProgramMessage(QStringLiteral("the output folder %1: %2").arg(DisplayFileName(cmd.outDir), why));
            return kExitFailure;
        }
    }
    outDir = AsFolder(outDir);
    const RunSettings settings = cmd.Settings();
    // Every output is checked before anything is read or written.
    const QString resultFile = DeriveResultNames(moviePath, outDir).ResultFileName;
    std::vector<OutputTarget> outputs{{QStringLiteral("the result file"), resultFile}};
    if (!cmd.resultOnly) outputs.push_back({QStringLiteral("the workbook"), WorkbookFileName(resultFile)});
    if (settings.refineFits) outputs.push_back({QStringLiteral("the refined fits file"), FitsFileName(resultFile)});
    if (settings.pictures) outputs.push_back({QStringLiteral("the overview picture"), OverviewFileName(resultFile)});
    // A TIFF movie (known by its bytes, whatever its name) gets its input file beside the result file.
    if (StartsAsTiff(NativePath(moviePath).Path()))
        outputs.push_back({QStringLiteral("the input file"), InputFileName(resultFile)});
    if (const QString problem = OutputsProblem(outputs, {moviePath}); !problem.isEmpty()) {
        PrintProgramMessage(problem);
        return kExitFailure;
    }
    // Another movie's results under the same base name ("a.avi" and "a.b.avi") are not replaced
    // unasked.
    if (const QString other = OtherMovieOfResultFile(resultFile, moviePath); !other.isEmpty() && !cmd.overwrite) {
        PrintProgramMessage(QStringLiteral("the result file %1 holds the results of the movie %2; evaluating %3 would replace them. "
                            "Give --overwrite to replace them.")
                 .arg(DisplayFileName(resultFile), other, DisplayFileName(moviePath)));
        return kExitFailure;
    }
    // A sheet name the spreadsheet refuses leaves the workbook out; the result file is written.
    const QString sheetProblem =
        cmd.resultOnly ? QString() : OneMovieWorkbookNameProblem(DeriveResultNames(moviePath, outDir).SheetName);
    // Every file of the run put in place together once all are written; none when one fails.
    OutputGroup group;
    const MovieRunResult result = LoadEvaluateExport(moviePath, outDir, settings, &error);
    const RunStatus status = result.status;
    if (status == RunStatus::BadRange) {
        PrintProgramMessage(error);
        return kExitUsage;
    }
    if (status == RunStatus::Failed) {
        ShowError(error);
        return kExitFailure;
    }
    if (status == RunStatus::Changed) {
        PrintProgramMessage(error + QStringLiteral(" Nothing was written: a movie that changes while it is read is never evaluated, "
                                    "not even with --accept-damaged."));
        return kExitDamaged;
    }
    if (status == RunStatus::Damaged) {
        PrintProgramMessage(QStringLiteral("%1 is damaged (see above); nothing was written. Give --accept-damaged to evaluate it "
                            "anyway.")
                 .arg(DisplayFileName(moviePath)));
        return kExitDamaged;
    }
    const ExportedResult& written = result.exported;
    std::fprintf(stderr, "tarnix: %s\n", result.summary.toLocal8Bit().constData());
    // As the "Excel" button does: the workbook too, nothing opened.
    const bool workbook = !cmd.resultOnly && sheetProblem.isEmpty();
    if (workbook && !WriteOneMovieWorkbook(written.ResultFileName, written.SheetName, &error)) {
        ShowError(error);
        return kExitFailure;
    }
    // Drawn and written while the other files were written.
    if (result.overview && !result.overview->Write(&error)) {
        ShowError(error);
        return kExitFailure;
    }
    if (!group.Commit(&error)) {
        ShowError(error);
        return kExitFailure;
    }
    PrintPath(written.ResultFileName);
    if (workbook) PrintPath(WorkbookFileName(written.ResultFileName));
    if (settings.refineFits) PrintPath(FitsFileName(written.ResultFileName));
    if (result.overview) PrintPath(OverviewFileName(written.ResultFileName));
    if (!sheetProblem.isEmpty()) {
        ShowError(sheetProblem);
        return kExitFailure;
    }
    return status == RunStatus::Cells ? kExitOk : kExitNoCells;
}

int Compare(const CommandLine& cmd) {
    if (cmd.commandArgs.contains("--help") || cmd.commandArgs.contains("-h")) {
        std::fputs(CompareUsageText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    CompareCommand compare;
    QString error;
    if (!ParseCompareArguments(cmd.commandArgs, compare, &error)) {
        PrintProgramMessage(error);
        std::fputs(CompareUsageText().toLocal8Bit().constData(), stderr);
        return kExitUsage;
    }
    return RunCompareCommand(compare);
}
}  // namespace

std::optional<ExportedResult> EvaluateFolderMovie(const QString& path, const RunSettings& settings, QString* reason) {
    OutputGroup group;  // the movie's files put in place together, once all are written
    MovieRunResult r = LoadEvaluateExport(path, FolderOf(path), settings, reason);
    if (r.status == RunStatus::Changed) *reason = DamagedMovieReason(*reason);
    if (r.status != RunStatus::Cells && r.status != RunStatus::NoCells) return std::nullopt;
    if (r.overview && !r.overview->Write(reason)) return std::nullopt;
    if (!group.Commit(reason)) return std::nullopt;
    return std::move(r.exported);
}

int RunHeadless(const CommandLine& cmd) {
    SetHeadlessHooks(true, true);
    ResetSharedState();
    try {
        switch (cmd.command) {
            case CommandLine::Evaluate:
                return Evaluate(cmd);
            case CommandLine::Folder:
                return RunFolderCommand(cmd);
            case CommandLine::Compare:
                return Compare(cmd);
            case CommandLine::Movie:
                return RunMovieCommand(cmd);
            case CommandLine::Gui:
                break;
        }
    } catch (const std::bad_alloc&) {
        PrintProgramMessage("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        PrintProgramMessage(QString::fromLocal8Bit(e.what()));
        return kExitFailure;
    }
    return kExitUsage;
}
