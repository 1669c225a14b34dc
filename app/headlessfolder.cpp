// The headless folder run: `tarnix folder DIR` evaluates every movie of a folder in this process,
// in worker processes (`--jobs`, each a `tarnix evaluate --worker`) or as tasks on Slurm, and
// builds the summary workbook from their result files.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "app/headless.h"
#include "app/slurmrun.h"
#include "core/filenames.h"
#include "core/parallel.h"
#include "core/wholefile.h"
#include "platform/moviereader.h"
#include "report/folderrun.h"
#include "report/foldersummary.h"
#include "report/overview.h"
#include "report/spreadsheet.h"

// A worker of a folder run: each movie named on standard input (a record ending in a NUL byte) is
// evaluated as the folder run's own step does, and answered with "STATUS\tREASON\0" on standard
// output: 0 and no reason when its result file was written, else 1 and why not. One process
// evaluates many movies, so its start and its warm memory are paid once.
int EvaluateNamedMovies(const CommandLine& cmd) {
    RunSettings settings = cmd.Settings();
    settings.SummaryDelta = 0;  // the worker's ReportSums are not used: the run takes them from the result file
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
            written = EvaluateFolderMovie(path, settings, &reason).has_value();
        }
        const QByteArray answer = (written ? QByteArray("0\t") : "1\t" + EncodeFileName(reason)) + '\0';
        std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
        std::fflush(stdout);
    }
    std::free(record);
    return kExitOk;
}

namespace {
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

// The arguments of a folder run's worker process: the run's settings with its stop frame S (ud2).
QStringList WorkerArguments(const RunSettings& settings) {
    return QStringList{QStringLiteral("evaluate"), QStringLiteral("--worker"), QStringLiteral("--folder-stop"),
                       QString::number(settings.ud2.value_or(0)), QStringLiteral("--result-only")} +
           RunSettingsArguments(settings);
}

}  // namespace

int RunFolderCommand(const CommandLine& cmd) {
    QString error;
    if (!SettingsInRange(cmd, &error) || !InRange(cmd.stop, 2, kXlsMaxColumns, "--stop", &error) ||
        !InRange(cmd.jobs, 1, 64, "--jobs", &error) || !InRange(cmd.moviesPerTask, 1, 1000000, "--movies-per-task", &error) ||
        !InRange(cmd.maxRunning, 1, 1000000, "--max-running", &error)) {
        PrintProgramMessage(error);
        return kExitUsage;
    }
    RunSettings settings = cmd.Settings();
    if (!ThresholdsInOrder(settings.thresholds)) return kExitUsage;
    const QString folder = AbsoluteFilePath(cmd.movies.first(), &error);
    if (folder.isEmpty()) {
        PrintProgramMessage(error);
        return kExitFailure;
    }
    if (const QString why = FolderProblem(folder); !why.isEmpty()) {
        PrintProgramMessage(QStringLiteral("the folder %1: %2").arg(DisplayFileName(cmd.movies.first()), why));
        return kExitFailure;
    }
    const QString movieFolder = AsFolder(folder);
    if (!cmd.slurmTask.isEmpty()) {
        // One task of a run on Slurm: its movies through a worker, as --jobs evaluates them.
        if (!cmd.stop) {
            PrintProgramMessage("--slurm-task needs --stop");
            return kExitUsage;
        }
        const QStringList arguments = WorkerArguments(settings);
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
            PrintProgramMessage(error);
            return kExitFailure;
        }
    }
    const QStringList names = slurm ? slurm->names : FolderMovies(movieFolder);
    if (names.isEmpty()) {
        PrintProgramMessage(QStringLiteral("No .avi files in this subdirectory: %1").arg(DisplayFileName(movieFolder)));
        return kExitFailure;
    }
    // The workbook may not replace one of the movies (checked before the run as well as at its end).
    QStringList moviePaths;
    for (const QString& name : names) moviePaths << movieFolder + name;
    std::vector<OutputTarget> outputs{{QStringLiteral("the workbook"), SummaryWorkbookFileName(movieFolder)}};
    if (settings.pictures) outputs.push_back({QStringLiteral("the summary picture"), FolderSummaryPictureName(movieFolder)});
    if (const QString problem = OutputsProblem(outputs, moviePaths); !problem.isEmpty()) {
        PrintProgramMessage(problem);
        return kExitFailure;
    }
    if (!settings.ud2) {
        const int32_t S = std::min(MovieFrames(movieFolder + names.first(), &error, settings.input), kXlsMaxColumns);
        if (S < 2) {
            PrintProgramMessage((error.isEmpty() ? QStringLiteral("the first movie %1 has fewer than two frames").arg(names.first()) : error) +
                 QStringLiteral("; give the stop frame with --stop"));
            return kExitFailure;
        }
        settings.ud2 = S;
    }
    if (cmd.slurm) return SubmitSlurmFolderRun(cmd, settings, movieFolder, names);

    XlsWorkbook wb;
    SetUpSummary(wb, movieFolder, int(names.size()), *settings.ud2, settings.SummaryDelta);
    FolderRunSteps steps;
    steps.progress = [](int i, int F, const QString& movie, const QString& stage) {
        std::fprintf(stderr, "tarnix: movie %d of %d: %s: %s\n", i + 1, F, movie.toLocal8Bit().constData(),
                     stage.toLocal8Bit().constData());
    };
    const int jobs = cmd.jobs.value_or(1);
    std::optional<FolderWorkers> workers;
    if (jobs == 1 && !cmd.fromResults) {
        // The batch step of the window, without the window.
        steps.evaluate = [&settings](const QString& path, QString* reason) {
            return EvaluateFolderMovie(path, settings, reason);
        };
    } else {
        // The result files are there (written by workers now, or earlier): the sheets come from them.
        if (!cmd.fromResults)
            workers.emplace(movieFolder, names, jobs, WorkerArguments(settings),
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
    FolderRunOutcome out = RunFolderMovies(wb, movieFolder, names, settings, steps);
    OutputGroup group;  // the workbook and the summary picture put in place together
    FinishFolderRun(wb, movieFolder, out,
                    settings.acceptDamaged ? QString()
                                           : QStringLiteral("Give --accept-damaged to evaluate damaged movies from "
                                                            "the frames that could be read."));
    if (out.workbook.isEmpty()) return kExitFailure;
    if (settings.pictures) {
        std::vector<std::pair<QString, QString>> failed;
        for (const FolderFailure& f : out.failures) failed.emplace_back(f.movie, f.reason);
        if (!WriteFolderSummary(movieFolder, names, failed, &error)) {
            PrintProgramMessage(error);
            return kExitFailure;
        }
    }
    if (!group.Commit(&error)) {
        PrintProgramMessage(error);
        return kExitFailure;
    }
    PrintPath(out.workbook);
    if (settings.pictures) PrintPath(FolderSummaryPictureName(movieFolder));
    if (out.failures.empty()) return kExitOk;
    return int(out.failures.size()) == out.movies ? kExitFailure : kExitSomeFailed;
}
