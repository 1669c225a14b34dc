// Headless commands: the loading, evaluation, publishing, result-file and workbook steps of the
// window, on a core application without any widget.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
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

#include "app/commandline.h"
#include "app/slurmrun.h"
#include "compare/comparecommand.h"
#include "core/filenames.h"
#include "core/parallel.h"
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
#include "report/foldersummary.h"
#include "report/overview.h"
#include "report/folderrun.h"
#include "report/resultfile.h"
#include "report/spreadsheet.h"

namespace {
void Fail(const QString& text) { std::fprintf(stderr, "tarnix: %s\n", text.toLocal8Bit().constData()); }
// A written file's path on standard output, in the bytes that name it.
void PrintPath(const QString& path) { std::printf("%s\n", EncodeFileName(path).constData()); }
// The folder part of an absolute path, ending with "/".
QString FolderOf(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }
QString AsFolder(const QString& path) { return path.endsWith(u'/') ? path : path + u'/'; }

// The nuclei settings in the order of the window's bars; false after saying which rule they break.
// A nucleus level above the high cut-off, which the bars allow, gets a note (unless quiet).
bool ThresholdsInOrder(const NucleiThresholds& th, bool quiet = false) {
    const QString problem = ThresholdOrderProblem(th);
    if (problem.isEmpty()) {
        if (const QString note = ThresholdOrderNote(th); !note.isEmpty() && !quiet) Fail("note: " + note);
        return true;
    }
    Fail(QStringLiteral("the nuclei settings contradict each other: %1").arg(problem));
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

// How one movie is evaluated: the frame range ud1..ud2 (1-based), the Delta threshold x of its
// result file and the SummaryDelta of its ReportSums.
struct MovieRun {
    int ud1 = 1;
    std::optional<int> ud2;   // unset: the last frame
    bool clampUd2 = false;    // a ud2 past the movie's end ends at its last frame
    int32_t x = 0;
    int32_t SummaryDelta = 0;
    bool acceptDamaged = false;  // evaluate a movie whose data is damaged
    bool refineFits = false;  // also the refined fits beside the result file
    bool pictures = false;    // also the overview picture beside the result file
    bool inMemory = false;    // every frame kept, as the window does, instead of two readings of the file
    int64_t maxMemory = 0;    // the memory the run may take (0: no limit)
    MovieInputOptions input;  // how a TIFF movie's channels are taken
};
// Changed: the movie file changed while it was read, so that its readings cannot be put together.
enum class RunStatus { Cells, NoCells, Failed, BadRange, Damaged, Changed };

// What evaluating one movie gave.
struct MovieRunResult {
    RunStatus status = RunStatus::Failed;
    int32_t ud1 = 1, ud2 = 1;  // the frame range evaluated
    ExportedResult exported;   // the result file written
    QString summary;           // one line on what the run found
    std::unique_ptr<OverviewJob> overview;  // with run.pictures: the picture, released once the files are written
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
// With run.pictures the overview is drawn and written meanwhile, on another thread, and released
// once these files are written; the caller waits for it (OverviewJob::Write).
MovieRunResult LoadEvaluateExport(const QString& path, const QString& folder, const NucleiThresholds& th,
                                  const MovieRun& run, QString* error) {
    MovieRunResult out;
    const int ud1 = run.ud1;
    const int lastWanted = run.ud2.value_or(INT_MAX);
    int64_t readingBytes = 0;  // the reader's own memory, as the check before the run found it
    if (run.maxMemory > 0 || run.input.Any()) {
        // The movie as the run opens it: the options it leaves unused, the memory it needs (from
        // the frames the file can hold). A limit that cannot be checked refuses the run.
        MovieOutline outline;
        QString why;
        if (OutlineMovie(path, run.input, &outline, &why)) {
            for (const QString& note : outline.notes) Fail(note);
            readingBytes = outline.readingBytes;
            if (const QString problem = MemoryLimitProblem(path, outline.width, outline.height, run.inMemory,
                                                           outline.frames, run.maxMemory, readingBytes);
                !problem.isEmpty()) {
                *error = problem;
                return out;
            }
        } else if (run.maxMemory > 0) {
            *error = why;
            return out;
        }
    }
    MovieDetection first;
    ChannelPicture startBlue;  // for the overview picture
    // Fonts for the overview loaded on another core while the movie loads.
    const std::future<void> prepared =
        run.pictures ? std::async(std::launch::async, PrepareOverviewDrawing) : std::future<void>();
    LoadedMovie frames;
    if (run.inMemory) {
        const bool loaded = LoadMovieFrames(
            path, frames,
            [&](int k, const ChannelPicture&, const ChannelPicture& blue) {
                if (k < ud1 || k > lastWanted) return;
                if (run.pictures && k == ud1) startBlue = blue;
                if (!first.pass) first.pass.emplace(blue.Width(), blue.Height(), th, ud1);
                first.pass->AddFrame(k, blue);
            },
            error, false, run.input);
        if (!loaded) return out;
        first.frames = static_cast<int32_t>(frames.green.size());
        first.width = frames.width;
        first.height = frames.height;
        first.warning = frames.warning;
        first.damaged = frames.damaged;
        first.inputMapping = frames.inputMapping;
        first.inputReport = frames.inputReport;
    } else if (!DetectMovieFile(path, th, ud1, lastWanted, first, error,
                                StandardErrorProgress(QStringLiteral("pass 1 of 2 (detection)")), 0,
                                run.pictures ? &startBlue : nullptr, run.input)) {
        if (first.fileChanged) out.status = RunStatus::Changed;
        return out;
    }
    // A TIFF movie's mapping to 8 bits is part of the result.
    if (!first.inputMapping.isEmpty()) Fail(DisplayFileName(path) + QStringLiteral(": ") + first.inputMapping);
    if (!first.warning.isEmpty()) ShowWarning(first.warning);
    if (first.damaged && !run.acceptDamaged) {
        *error = DamagedMovieReason(first.warning);
        out.status = RunStatus::Damaged;
        return out;
    }
    const int n = first.frames;
    const int ud2 = run.clampUd2 ? std::min(lastWanted, n) : run.ud2.value_or(n);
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
    if (const QString problem = MemoryLimitProblem(path, first.width, first.height, run.inMemory, n, run.maxMemory,
                                                   readingBytes, int64_t(result.cells.NucList.size()), n);
        !problem.isEmpty()) {
        *error = problem;
        return out;
    }
    if (run.inMemory) {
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
            if (!run.acceptDamaged) {
                *error = DamagedMovieReason(changed);
                out.status = RunStatus::Damaged;
                return out;
            }
        }
    }
    const bool cells = result.FoundCells();
    if (!cells) ShowWarning("There are no cells that are measurable in enough frames! (black frames?)");
    std::optional<OverviewInput> picture;
    if (run.pictures) picture = OverviewOfEvaluation(result, path, th, std::move(startBlue));
    const AON cellNuclei = result.cells.NucList;  // the cells of the result file, in its order
    ResultFileInput in = EvaluationResultFileInput(EvaluationValuesOf(std::move(result)), path, ud1, ud2, n,
                                                   first.width, first.height, th, run.x, run.SummaryDelta);
    std::vector<RefinedFit> refined;
    if (run.refineFits) refined = RefineAllCells(in.CellData, ud1, ud2);
    if (picture) {
        picture->refined = run.refineFits;
        picture->refinedFits = refined;
        out.overview = std::make_unique<OverviewJob>(
            std::move(*picture), OverviewFileName(DeriveResultNames(path, folder).ResultFileName));
    }
    std::optional<ExportedResult> exported = ExportResultFile(in, folder, error);
    if (!exported || !WriteInputFile(exported->ResultFileName, first.inputReport, error)) return out;
    out.exported = std::move(*exported);
    if (run.refineFits && !WriteFitsFile(FitsFileName(out.exported.ResultFileName), cellNuclei, refined, first.width,
                                         first.height, error))
        return out;
    out.summary = SummaryLine(ud1, ud2, EvaluationValues{std::move(in.CellData), std::move(in.BlueCounts),
                                                         std::move(in.RedCounts), std::move(in.YellowCounts),
                                                         {}, {}, 0},
                              run.x);
    out.status = cells ? RunStatus::Cells : RunStatus::NoCells;
    if (out.overview) out.overview->Release();
    return out;
}

// A folder run's step for one movie, the same in one process and in its workers: frames
// 1..min(S, N), x = 0, its result file into the movie's folder. What it wrote, else nullopt with
// *reason.
std::optional<ExportedResult> EvaluateFolderMovie(const QString& path, const NucleiThresholds& th, int32_t S,
                                                  int32_t SummaryDelta, const CommandLine& cmd, QString* reason) {
    MovieRun run;
    run.input = cmd.input;
    run.ud2 = S;
    run.SummaryDelta = SummaryDelta;
    run.acceptDamaged = cmd.acceptDamaged;
    run.inMemory = cmd.inMemory;
    run.maxMemory = cmd.maxMemory.value_or(0);
    run.clampUd2 = true;
    run.pictures = cmd.pictures;
    OutputGroup group;  // the movie's files put in place together, once all are written
    MovieRunResult r = LoadEvaluateExport(path, FolderOf(path), th, run, reason);
    if (r.status == RunStatus::Changed) *reason = DamagedMovieReason(*reason);
    if (r.status != RunStatus::Cells && r.status != RunStatus::NoCells) return std::nullopt;
    if (r.overview && !r.overview->Write(reason)) return std::nullopt;
    if (!group.Commit(reason)) return std::nullopt;
    return std::move(r.exported);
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

// A worker of a folder run: each movie named on standard input (a record ending in a NUL byte) is
// evaluated as the folder run's own step does, and answered with "STATUS\tREASON\0" on standard
// output: 0 and no reason when its result file was written, else 1 and why not. One process
// evaluates many movies, so its start and its warm memory are paid once.
int EvaluateNamedMovies(const CommandLine& cmd) {
    const NucleiThresholds th = cmd.Thresholds();
    QString protectedFolder;  // the folder whose movies are protected
    char* record = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getdelim(&record, &capacity, '\0', stdin)) > 0) {
        const QString name = DecodeFileName(QByteArray(record, length - (record[length - 1] == '\0' ? 1 : 0)));
        QString reason;
        const QString path = AbsoluteFilePath(name, &reason);
        bool written = false;
        if (!path.isEmpty()) {
            if (FolderOf(path) != protectedFolder) {
                // No result file may replace another movie of the run (a link of its name).
                protectedFolder = FolderOf(path);
                QStringList movies;
                for (const QString& m : FolderMovies(protectedFolder)) movies << protectedFolder + m;
                ProtectInputFiles(movies);
            }
            // The worker's ReportSums are not used: the run takes them from the result file.
            written = EvaluateFolderMovie(path, th, *cmd.folderStop, 0, cmd, &reason).has_value();
        }
        const QByteArray answer = (written ? QByteArray("0\t") : "1\t" + EncodeFileName(reason)) + '\0';
        std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
        std::fflush(stdout);
    }
    std::free(record);
    return kExitOk;
}

int Evaluate(const CommandLine& cmd) {
    QString error;
    if (!SettingsInRange(cmd, &error) || !InRange(cmd.start, 1, INT_MAX, "--start", &error) ||
        !InRange(cmd.stop, 2, INT_MAX, "--stop", &error) || !InRange(cmd.folderStop, 2, INT_MAX, "--folder-stop", &error)) {
        Fail(error);
        return kExitUsage;
    }
    if (!ThresholdsInOrder(cmd.Thresholds(), cmd.worker)) return kExitUsage;
    if (cmd.worker) return EvaluateNamedMovies(cmd);
    const QString moviePath = AbsoluteFilePath(cmd.movies.first(), &error);
    if (moviePath.isEmpty()) {
        Fail(error);
        return kExitFailure;
    }
    QString outDir = FolderOf(moviePath);
    if (!cmd.outDir.isEmpty()) {
        outDir = AbsoluteFilePath(cmd.outDir, &error);
        if (outDir.isEmpty()) {
            Fail(error);
            return kExitFailure;
        }
        if (const QString why = FolderProblem(outDir); !why.isEmpty()) {
            Fail(QStringLiteral("the output folder %1: %2").arg(DisplayFileName(cmd.outDir), why));
            return kExitFailure;
        }
    }
    outDir = AsFolder(outDir);
    // Every output is checked before anything is read or written.
    const QString resultFile = DeriveResultNames(moviePath, outDir).ResultFileName;
    std::vector<OutputTarget> outputs{{QStringLiteral("the result file"), resultFile}};
    if (!cmd.resultOnly) outputs.push_back({QStringLiteral("the workbook"), WorkbookFileName(resultFile)});
    if (cmd.refineFits) outputs.push_back({QStringLiteral("the refined fits file"), FitsFileName(resultFile)});
    if (cmd.pictures) outputs.push_back({QStringLiteral("the overview picture"), OverviewFileName(resultFile)});
    // A TIFF movie (known by its bytes, whatever its name) gets its input file beside the result file.
    if (StartsAsTiff(NativePath(moviePath).Path()))
        outputs.push_back({QStringLiteral("the input file"), InputFileName(resultFile)});
    if (const QString problem = OutputsProblem(outputs, {moviePath}); !problem.isEmpty()) {
        Fail(problem);
        return kExitFailure;
    }
    // Another movie's results under the same base name ("a.avi" and "a.b.avi") are not replaced
    // unasked.
    if (const QString other = OtherMovieOfResultFile(resultFile, moviePath); !other.isEmpty() && !cmd.overwrite) {
        Fail(QStringLiteral("the result file %1 holds the results of the movie %2; evaluating %3 would replace them. "
                            "Give --overwrite to replace them.")
                 .arg(DisplayFileName(resultFile), other, DisplayFileName(moviePath)));
        return kExitFailure;
    }
    MovieRun run;
    run.ud1 = cmd.start.value_or(1);
    run.ud2 = cmd.folderStop ? cmd.folderStop : cmd.stop;
    run.clampUd2 = cmd.folderStop.has_value();
    run.x = cmd.delta.value_or(0);
    run.SummaryDelta = run.x;
    run.acceptDamaged = cmd.acceptDamaged;
    run.refineFits = cmd.refineFits;
    run.pictures = cmd.pictures;
    run.inMemory = cmd.inMemory;
    run.maxMemory = cmd.maxMemory.value_or(0);
    run.input = cmd.input;
    // A sheet name the spreadsheet refuses leaves the workbook out; the result file is written.
    const QString sheetProblem =
        cmd.resultOnly ? QString() : OneMovieWorkbookNameProblem(DeriveResultNames(moviePath, outDir).SheetName);
    // Every file of the run put in place together once all are written; none when one fails.
    OutputGroup group;
    const MovieRunResult result = LoadEvaluateExport(moviePath, outDir, cmd.Thresholds(), run, &error);
    const RunStatus status = result.status;
    if (status == RunStatus::BadRange) {
        Fail(error);
        return kExitUsage;
    }
    if (status == RunStatus::Failed) {
        ShowError(error);
        return kExitFailure;
    }
    if (status == RunStatus::Changed) {
        Fail(error + QStringLiteral(" Nothing was written: a movie that changes while it is read is never evaluated, "
                                    "not even with --accept-damaged."));
        return kExitDamaged;
    }
    if (status == RunStatus::Damaged) {
        Fail(QStringLiteral("%1 is damaged (see above); nothing was written. Give --accept-damaged to evaluate it "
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
    if (cmd.refineFits) PrintPath(FitsFileName(written.ResultFileName));
    if (result.overview) PrintPath(OverviewFileName(written.ResultFileName));
    if (!sheetProblem.isEmpty()) {
        ShowError(sheetProblem);
        return kExitFailure;
    }
    return status == RunStatus::Cells ? kExitOk : kExitNoCells;
}

// Frames of a movie: what its header says, else counted by decoding it; 0 with *error when it
// cannot be opened.
int MovieFrames(const QString& path, QString* error, const MovieInputOptions& input) {
    MovieReader source;
    const NativePath native(path);
    if (!source.Open(native.Path(), error, input)) {
        *error = native.Restore(*error);
        return 0;
    }
    if (source.HeaderFrameCount() > 0) return source.HeaderFrameCount();
    int n = 0;
    QString ignored;
    while (source.ReadFrame(&ignored)) ++n;
    return n;
}

// The movies of a folder run evaluated by worker processes (`tarnix evaluate --worker`), jobs at a
// time: each worker takes the next movie as soon as it is free, and a worker that dies is replaced.
// The run goes on meanwhile: Wait(i) returns as soon as movie i is done, so its sheet is built while
// the workers evaluate the movies after it.
class FolderWorkers {
public:
    // The movies names of folder (ending with "/"); movies with a reason in skip are not evaluated.
    FolderWorkers(const QString& folder, const QStringList& names, int jobs, QStringList arguments,
                  std::vector<QString> skip)
        : folder_(folder), names_(names), arguments_(std::move(arguments)), reasons_(std::move(skip)),
          done_(size_t(names.size())) {
        for (size_t i = 0; i < done_.size(); ++i) done_[i] = !reasons_[i].isEmpty();
        // The workers share the cores instead of each taking all of them.
        env_ = QProcessEnvironment::systemEnvironment();
        if (!env_.contains(QStringLiteral("TARNIX_THREADS")))
            env_.insert(QStringLiteral("TARNIX_THREADS"), QString::number(std::max(1, DefaultThreadCount() / jobs)));
        for (int k = 0; k < jobs && Pending(); ++k) StartWorker();
    }
    ~FolderWorkers() {
        for (Worker* w : workers_) {
            QObject::disconnect(w->process, nullptr, nullptr, nullptr);
            w->process->closeWriteChannel();  // an idle worker ends at the end of its input
            if (!w->process->waitForFinished(5000)) w->process->kill();
            w->process->waitForFinished(1000);
            delete w->process;
            delete w;
        }
    }

    // "" when movie i's result file was written, else why not.
    QString Wait(int i) {
        while (!done_[size_t(i)]) loop_.processEvents(QEventLoop::WaitForMoreEvents);
        return reasons_[size_t(i)];
    }

private:
    struct Worker {
        QProcess* process = nullptr;
        int movie = -1;  // the movie it evaluates, -1 when idle
        QByteArray answer;
    };

    // Whether a movie is still to be given to a worker.
    bool Pending() {
        while (next_ < int(names_.size()) && done_[size_t(next_)]) ++next_;
        return next_ < int(names_.size());
    }

    void Report(int i, const char* what) const {
        std::fprintf(stderr, "tarnix: movie %d of %d: %s: %s\n", i + 1, int(names_.size()),
                     names_[i].toLocal8Bit().constData(), what);
    }

    void Finish(Worker* w, const QString& reason) {
        const int i = w->movie;
        w->movie = -1;
        reasons_[size_t(i)] = reason;
        done_[size_t(i)] = true;
        Report(i, reason.isEmpty() ? "evaluated" : "failed");
    }

    // Gives the worker the next movie; without one it may end (and free its memory).
    void Feed(Worker* w) {
        if (!Pending()) {
            w->process->closeWriteChannel();
            return;
        }
        w->movie = next_++;
        Report(w->movie, "evaluating");
        w->process->write(EncodeFileName(folder_ + names_[w->movie]) + '\0');
    }

    void StartWorker() {
        auto* w = new Worker;
        w->process = new QProcess;
        workers_.push_back(w);
        QProcess* p = w->process;
        p->setProcessEnvironment(env_);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(p, &QProcess::readyReadStandardOutput, [this, w] {
            w->answer += w->process->readAllStandardOutput();
            qsizetype end;
            while ((end = w->answer.indexOf('\0')) >= 0) {
                const QByteArray a = w->answer.left(end);
                w->answer.remove(0, end + 1);
                if (w->movie < 0) continue;  // nothing was asked
                const qsizetype tab = a.indexOf('\t');
                const bool written = a.startsWith("0\t");
                Finish(w, written ? QString()
                                  : tab >= 0 ? DecodeFileName(a.mid(tab + 1))
                                             : QStringLiteral("the evaluation gave no reason"));
                Feed(w);
            }
        });
        const auto ended = [this, w](const QString& why) {
            if (w->movie >= 0) Finish(w, why);
            // A replacement takes the movies still to come.
            if (Pending()) QTimer::singleShot(0, &loop_, [this] { if (Pending()) StartWorker(); });
        };
        QObject::connect(p, &QProcess::finished, [w, ended](int code, QProcess::ExitStatus status) {
            ended(status != QProcess::NormalExit
                      ? QStringLiteral("the evaluation ended abnormally (%1)").arg(w->process->errorString())
                      : QStringLiteral("the evaluation ended abnormally (status %1)").arg(code));
        });
        QObject::connect(p, &QProcess::errorOccurred, [w, ended](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart) return;  // the others end in finished
            ended(QStringLiteral("cannot start the evaluation: %1").arg(w->process->errorString()));
        });
        p->start(QCoreApplication::applicationFilePath(), arguments_);
        Feed(w);
    }

    const QString folder_;
    const QStringList names_;
    const QStringList arguments_;
    std::vector<QString> reasons_;
    std::vector<bool> done_;
    int next_ = 0;
    QProcessEnvironment env_;
    std::vector<Worker*> workers_;
    QEventLoop loop_;
};

// The arguments of a folder run's worker process: the run's settings with stop frame S.
QStringList WorkerArguments(const CommandLine& cmd, int32_t S) {
    const NucleiThresholds th = cmd.Thresholds();
    QStringList arguments{QStringLiteral("evaluate"), QStringLiteral("--worker"),
                          QStringLiteral("--folder-stop"), QString::number(S),
                          QStringLiteral("--result-only"),
                          QStringLiteral("--low-cutoff"), QString::number(th.lowCutOff),
                          QStringLiteral("--nucleus-level"), QString::number(th.nucleusLevel),
                          QStringLiteral("--high-cutoff"), QString::number(th.highCutOff),
                          QStringLiteral("--min-size"), QString::number(th.minSize),
                          QStringLiteral("--max-size"), QString::number(th.maxSize)};
    if (cmd.acceptDamaged) arguments << QStringLiteral("--accept-damaged");
    if (cmd.pictures) arguments << QStringLiteral("--pictures");
    arguments << MovieInputArguments(cmd.input);
    if (cmd.inMemory) arguments << QStringLiteral("--in-memory");
    if (cmd.maxMemory) arguments << QStringLiteral("--max-memory") << QString::number(*cmd.maxMemory);
    return arguments;
}

int Folder(const CommandLine& cmd) {
    QString error;
    if (!SettingsInRange(cmd, &error) || !InRange(cmd.stop, 2, kXlsMaxColumns, "--stop", &error) ||
        !InRange(cmd.jobs, 1, 64, "--jobs", &error) || !InRange(cmd.moviesPerTask, 1, 1000000, "--movies-per-task", &error) ||
        !InRange(cmd.maxRunning, 1, 1000000, "--max-running", &error)) {
        Fail(error);
        return kExitUsage;
    }
    if (!ThresholdsInOrder(cmd.Thresholds())) return kExitUsage;
    const QString folder = AbsoluteFilePath(cmd.movies.first(), &error);
    if (folder.isEmpty()) {
        Fail(error);
        return kExitFailure;
    }
    if (const QString why = FolderProblem(folder); !why.isEmpty()) {
        Fail(QStringLiteral("the folder %1: %2").arg(DisplayFileName(cmd.movies.first()), why));
        return kExitFailure;
    }
    const QString movieFolder = AsFolder(folder);
    if (!cmd.slurmTask.isEmpty()) {
        // One task of a run on Slurm: its movies through a worker, as --jobs evaluates them.
        if (!cmd.stop) {
            Fail("--slurm-task needs --stop");
            return kExitUsage;
        }
        const QStringList arguments = WorkerArguments(cmd, *cmd.stop);
        return RunSlurmTask(cmd, movieFolder, [&](const QStringList& slice, const std::vector<QString>& skip,
                                                  const std::function<void(int, const QString&)>& done) {
            FolderWorkers workers(movieFolder, slice, 1, arguments, skip);
            for (int i = 0; i < int(slice.size()); ++i) done(i, workers.Wait(i));
        });
    }
    // The summary of a run on Slurm: the movies it submitted and how its tasks ended.
    std::optional<SlurmOutcome> slurm;
    if (!cmd.slurmStatus.isEmpty()) {
        slurm.emplace();
        if (!ReadSlurmOutcome(cmd.slurmStatus, cmd.moviesPerTask.value_or(1), *slurm, &error)) {
            Fail(error);
            return kExitFailure;
        }
    }
    const QStringList names = slurm ? slurm->names : FolderMovies(movieFolder);
    if (names.isEmpty()) {
        Fail(QStringLiteral("No .avi files in this subdirectory: %1").arg(DisplayFileName(movieFolder)));
        return kExitFailure;
    }
    // The workbook may not replace one of the movies (checked before the run as well as at its end).
    QStringList moviePaths;
    for (const QString& name : names) moviePaths << movieFolder + name;
    std::vector<OutputTarget> outputs{{QStringLiteral("the workbook"), SummaryWorkbookFileName(movieFolder)}};
    if (cmd.pictures) outputs.push_back({QStringLiteral("the summary picture"), FolderSummaryPictureName(movieFolder)});
    if (const QString problem = OutputsProblem(outputs, moviePaths); !problem.isEmpty()) {
        Fail(problem);
        return kExitFailure;
    }
    int32_t S = cmd.stop.value_or(0);
    if (!cmd.stop) {
        S = std::min(MovieFrames(movieFolder + names.first(), &error, cmd.input), kXlsMaxColumns);
        if (S < 2) {
            Fail((error.isEmpty() ? QStringLiteral("the first movie %1 has fewer than two frames").arg(names.first()) : error) +
                 QStringLiteral("; give the stop frame with --stop"));
            return kExitFailure;
        }
    }
    if (cmd.slurm) return SubmitSlurmFolderRun(cmd, movieFolder, names, S);
    const NucleiThresholds th = cmd.Thresholds();
    const int32_t SummaryDelta = cmd.delta.value_or(0);

    XlsWorkbook wb;
    SetUpSummary(wb, movieFolder, int(names.size()), S, SummaryDelta);
    FolderRunSteps steps;
    steps.progress = [](int i, int F, const QString& movie, const QString& stage) {
        std::fprintf(stderr, "tarnix: movie %d of %d: %s: %s\n", i + 1, F, movie.toLocal8Bit().constData(),
                     stage.toLocal8Bit().constData());
    };
    const int jobs = cmd.jobs.value_or(1);
    std::optional<FolderWorkers> workers;
    if (jobs == 1 && !cmd.fromResults) {
        // The batch step of the window, without the window.
        steps.evaluate = [th, S, SummaryDelta, &cmd](const QString& path, QString* reason) {
            return EvaluateFolderMovie(path, th, S, SummaryDelta, cmd, reason);
        };
    } else {
        // The result files are there (written by workers now, or earlier): the sheets come from them.
        if (!cmd.fromResults)
            workers.emplace(movieFolder, names, jobs, WorkerArguments(cmd, S),
                            ResultFileClashes(names, movieFolder));
        steps.sumsFromFile = true;
        steps.progress = {};
        steps.evaluate = [&workers, &slurm, names, movieFolder](const QString& path,
                                                                QString* reason) -> std::optional<ExportedResult> {
            if (workers || slurm) {
                const qsizetype i = names.indexOf(QFileInfo(path).fileName());
                if (i >= 0) *reason = workers ? workers->Wait(int(i)) : slurm->reasons[size_t(i)];
                if (!reason->isEmpty()) return std::nullopt;
            }
            const ResultNames n = DeriveResultNames(path, movieFolder);
            return ExportedResult{n.ResultFileName, n.SheetName, {}};
        };
    }
    FolderRunOutcome out = RunFolderMovies(wb, movieFolder, names, S, SummaryDelta, steps);
    OutputGroup group;  // the workbook and the summary picture put in place together
    FinishFolderRun(wb, movieFolder, out,
                    cmd.acceptDamaged ? QString()
                                      : QStringLiteral("Give --accept-damaged to evaluate damaged movies from the "
                                                       "frames that could be read."));
    if (out.workbook.isEmpty()) return kExitFailure;
    if (cmd.pictures) {
        std::vector<std::pair<QString, QString>> failed;
        for (const FolderFailure& f : out.failures) failed.emplace_back(f.movie, f.reason);
        if (!WriteFolderSummary(movieFolder, names, failed, &error)) {
            Fail(error);
            return kExitFailure;
        }
    }
    if (!group.Commit(&error)) {
        Fail(error);
        return kExitFailure;
    }
    PrintPath(out.workbook);
    if (cmd.pictures) PrintPath(FolderSummaryPictureName(movieFolder));
    if (out.failures.empty()) return kExitOk;
    return int(out.failures.size()) == out.movies ? kExitFailure : kExitSomeFailed;
}
int Compare(const CommandLine& cmd) {
    if (cmd.commandArgs.contains("--help") || cmd.commandArgs.contains("-h")) {
        std::fputs(CompareUsageText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    CompareCommand compare;
    QString error;
    if (!ParseCompareArguments(cmd.commandArgs, compare, &error)) {
        Fail(error);
        std::fputs(CompareUsageText().toLocal8Bit().constData(), stderr);
        return kExitUsage;
    }
    return RunCompareCommand(compare);
}
}  // namespace

int RunHeadless(const CommandLine& cmd) {
    SetHeadlessHooks(true, true);
    ResetSharedState();
    try {
        switch (cmd.command) {
            case CommandLine::Evaluate:
                return Evaluate(cmd);
            case CommandLine::Folder:
                return Folder(cmd);
            case CommandLine::Compare:
                return Compare(cmd);
            case CommandLine::Movie:
                return RunMovieCommand(cmd);
            case CommandLine::Gui:
                break;
        }
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        Fail(QString::fromLocal8Bit(e.what()));
        return kExitFailure;
    }
    return kExitUsage;
}
