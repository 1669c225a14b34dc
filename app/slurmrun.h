// Folder runs on Slurm. `tarnix folder DIR --slurm` lists the movies as the folder run does, writes
// a job folder DIR/.tarnix-slurm/<UTC time>/ and submits two jobs:
//   movies        the movie list: each name's bytes ended by a NUL byte (any file name passes)
//   settings      the run's settings, for the record
//   task.sh       the array job's script: task i evaluates movies i*K .. i*K+K-1 of the list
//                 (`tarnix folder DIR --slurm-task JOB ...`) through the worker of `--jobs`
//   summary.sh    the summary job's script (`--dependency=afterany:<array>`):
//                 `tarnix folder DIR --stop S --from-results --slurm-status JOB ...`
//   jobs          "array ID" and "summary ID", one a line
//   status/<i>    task i's status lines, one a movie as it ends
//   <A>_<i>.out   task i's log; summary-<B>.out the summary job's log
// The summary lists a movie its task left no status line for as "not evaluated (job A_i ended:
// STATE)", the state as `scontrol show job` (while the controller keeps the job) or `sacct` (where
// the cluster keeps accounts) tells it, else "unknown".
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/slurmrun.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct CommandLine;
struct RunSettings;

// The movie list's text: each name's bytes (EncodeFileName) followed by a NUL byte.
QByteArray MovieListText(const QStringList& names);
// The names of a movie list; false when the text is not one (empty, or its last name unended).
bool ParseMovieList(const QByteArray& text, QStringList& names);

// word as one word of sh: in single quotes, each ' written '\''; every byte but NUL passes.
QByteArray ShellWord(const QByteArray& word);
// A job script: "#!/bin/sh", the comment (each line after "# "), then
// `exec PROGRAM ARG...`, every word quoted by ShellWord.
QByteArray JobScript(const QString& comment, const QString& program, const QStringList& args);

// One movie in a task's status file, one line each: NAME TAB "evaluated" TAB, or NAME TAB "failed"
// TAB REASON, ended by LF. In NAME and REASON a backslash is written \\, TAB \t, LF \n, CR \r and
// any other byte below 0x20 or 0x7F as \xHH, so that any name stays on its line.
struct SlurmMovieStatus {
    QString name;
    bool evaluated = false;
    QString reason;
};
QByteArray StatusLine(const SlurmMovieStatus& status);
// The statuses of a status file's text, in order; a line that is not ended (cut by a killed task)
// or not of that form is left out.
std::vector<SlurmMovieStatus> ParseStatusLines(const QByteArray& text);

// The tasks of an array of up to perTask movies each: ceil(movies / perTask).
int SlurmTaskCount(int movies, int perTask);
// sbatch's --array for tasks tasks, at most maxRunning at a time: "0-7", "0-7%2".
QString SlurmArrayRange(int tasks, std::optional<int> maxRunning);
// The job id that `sbatch --parsable` printed ("ID" or "ID;CLUSTER" on its first line), or that an
// sbatch ignoring --parsable printed ("Submitted batch job ID" on a line); "" when the output holds none.
QString ParseSbatchJobId(const QByteArray& out);
// VALUE of "KEY=VALUE" in a record of `scontrol show job -o` (fields separated by spaces); "" when absent.
QString ScontrolField(const QByteArray& record, const QString& key);
// Whether a job in this state (JobState of scontrol, State of sacct) has ended.
bool SlurmJobEnded(const QString& state);
// The name of a job folder made at the UTC time: "20261213T141509Z".
QString JobFolderName(const QDateTime& utc);
// Why a movie is not evaluated when task `task` of array job arrayJob left no line for it.
QString TaskEndedReason(const QString& arrayJob, int task, const QString& state);

// The settings a folder run on Slurm hands to its tasks and its summary: --stop S (settings.ud2),
// the Delta threshold, the run's settings as arguments (RunSettingsArguments), --movies-per-task.
QStringList SlurmFolderSettings(const CommandLine& cmd, const RunSettings& settings);

// `tarnix folder DIR --slurm`: called after the folder run's own checks with the run's settings
// (its stop frame S = settings.ud2) and the movies of movieFolder (ends with "/"). Writes the job folder, submits both jobs and
// prints their ids and how to follow them; with --wait waits for the summary job. The exit status:
// 0 submitted (with --wait: the folder run's 0, 4 or 1); 1 when sbatch is missing, the job folder
// cannot be written or Slurm refuses a job: then the job folder is removed and nothing stays
// submitted (an accepted array job is cancelled when its summary job is refused).
int SubmitSlurmFolderRun(const CommandLine& cmd, const RunSettings& settings, const QString& movieFolder,
                         const QStringList& names);

// How a task evaluates its movies: the folder run's workers, one movie after the other. names are
// in movieFolder; a movie with a reason in skip is not evaluated; done(i, reason) is called for
// each movie in order, reason "" when its result file was written.
using SlurmEvaluate = std::function<void(const QStringList& names, const std::vector<QString>& skip,
                                         const std::function<void(int i, const QString& reason)>& done)>;
// `tarnix folder DIR --slurm-task JOB`: the array task SLURM_ARRAY_TASK_ID evaluates its movies of
// the job folder's list and writes a status line for each as it ends. Exit status 0 all evaluated,
// 4 some failed, 1 none or the job folder cannot be read.
int RunSlurmTask(const CommandLine& cmd, const QString& movieFolder, const SlurmEvaluate& evaluate);

// What the summary of a run on Slurm starts from: the job folder's movie list and, per movie, ""
// when its task evaluated it (its result file is to be read) or why it was not.
struct SlurmOutcome {
    QStringList names;
    std::vector<QString> reasons;
};
// Reads the job folder (movie list, job ids, status lines) for tasks of perTask movies; asks Slurm
// how a task ended that left movies without a line. False with *error when the job folder has no
// readable movie list.
bool ReadSlurmOutcome(const QString& jobFolder, int perTask, SlurmOutcome& outcome, QString* error);
