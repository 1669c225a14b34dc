/*
 * Runs a folder evaluation as Slurm jobs and reads their results back. SubmitSlurmFolderRun makes
 * a job folder under the movie folder and writes the movie list, a settings record and two shell
 * scripts into it. It then submits an array job of tasks, followed by a summary job that starts
 * once the array has ended, and can wait for the summary. Each array task runs RunSlurmTask, which
 * takes its slice of the list by SLURM_ARRAY_TASK_ID and writes one escaped status line per movie
 * into status/<task>. ReadSlurmOutcome merges those files and asks Slurm how a task ended for any
 * movie that has no line. Slurm's commands are started through QProcess with argument lists.
 */
#include "app/slurmrun.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commandline.h"
#include "core/filenames.h"
#include "core/wholefile.h"
#include "report/folderrun.h"
#include "platform/hooks.h"

namespace {
QString SystemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Backslash, tab, newline, carriage return and other control bytes are escaped, so a field can
// never split a tab-separated status line or the line itself. Byte 0x1B, for example, becomes
// "\x1b" with lowercase hex.
QByteArray Escaped(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (b < 0x20 || b == 0x7F) out += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
        else out += c;
    }
    return out;
}

// This reverses Escaped. A lone trailing backslash, an unknown escape, or \x without two hex
// digits after it makes the field invalid.
bool Unescaped(const QByteArray& field, QByteArray& out) {
    out.clear();
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // The byte after the backslash picks the escape; a backslash as the last byte has nothing
        // to pick and is rejected.
        if (++i >= field.size()) return false;
        switch (field[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                bool ok = false;
                // The two hex digits follow the 'x' at i+1 and i+2, and i then skips them.
                const int b = i + 2 < field.size() ? field.mid(i + 1, 2).toInt(&ok, 16) : 0;
                if (!ok) return false;
                out += char(b);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// A whole file of the job folder; false with *error naming it.
bool WriteJobFile(const QString& path, const QByteArray& bytes, QString* error) {
    WholeFile f(path);
    QString why;
    // Open, Write and Commit run in that order and stop at the first failure, whose reason goes
    // into the message.
    if (f.Open(&why) && f.Write(bytes, &why) && f.Commit(&why)) return true;
    *error = QStringLiteral("cannot write %1: %2").arg(DisplayFileName(path), why);
    return false;
}

// A file's bytes by its name's bytes; false with *error.
bool ReadJobFile(const QString& path, QByteArray& bytes, QString* error) {
    bytes.clear();
    // The file is opened by its name's encoded bytes, so names that are not valid text can still
    // be read.
    const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(DisplayFileName(path), SystemError(errno));
        return false;
    }
    char buffer[65536];
    ssize_t n;
    // The file is read in 64 KiB pieces until end of file. A read interrupted by a signal is
    // simply retried.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) bytes.append(buffer, n);
    // errno is saved before close, which could change it.
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(DisplayFileName(path), SystemError(err));
        return false;
    }
    return true;
}

// A non-zero return from remove stops the nftw walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Removes a job folder made by this run, and the folder of job folders when it is left empty.
void RemoveJobFolder(const QString& job) {
    const QByteArray path = EncodeFileName(job);
    ::nftw(path.constData(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    // For "/m/.tarnix-slurm/NAME/", the trailing slash is dropped and the name cut at the last
    // '/', which leaves "/m/.tarnix-slurm". rmdir succeeds there only when no other job folder
    // remains.
    QByteArray parent = path.endsWith('/') ? path.chopped(1) : path;
    parent.truncate(parent.lastIndexOf('/'));
    ::rmdir(parent.constData());
}

struct CommandResult {
    // This is false when the program could not start, timed out or was killed by a signal; status
    // is then -1.
    bool ran = false;  // started and ended by itself
    int status = -1;
    QByteArray out, err;
    QString problem;  // why it did not run
};

// One of Slurm's commands, its arguments as a list (no shell); in the folder open as dirFd when
// given, which reaches any folder name.
CommandResult RunCommand(const QString& program, const QStringList& args, int dirFd = -1, int timeoutMs = 300000) {
    CommandResult r;
    QProcess p;
    // The modifier runs in the child before exec. A folder it cannot enter ends the child with
    // status 127, so the command never runs in the wrong place.
    if (dirFd >= 0) p.setChildProcessModifier([dirFd] {
            if (::fchdir(dirFd) != 0) ::_exit(127);
        });
    p.start(program, args);
    if (!p.waitForStarted(30000)) {
        r.problem = QStringLiteral("cannot run %1: %2").arg(program, p.errorString());
        return r;
    }
    // The default wait is 300000 ms, or 300 s. A command still running after that is killed and
    // given 5 s to go.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.problem = QStringLiteral("%1 did not answer within %2 s").arg(program).arg(timeoutMs / 1000);
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.ran = p.exitStatus() == QProcess::NormalExit;
    r.status = r.ran ? p.exitCode() : -1;
    if (!r.ran) r.problem = QStringLiteral("%1 ended abnormally").arg(program);
    return r;
}

// What a command said when it failed, on one line.
QString Complaint(const CommandResult& r) {
    // The order is: the reason it did not run, then standard error, then standard output, then the
    // bare exit status. Newlines become "; " so the complaint fits on one line.
    if (!r.problem.isEmpty()) return r.problem;
    QString text = QString::fromLocal8Bit(r.err.trimmed());
    if (text.isEmpty()) text = QString::fromLocal8Bit(r.out.trimmed());
    if (text.isEmpty()) text = QStringLiteral("no message, exit status %1").arg(r.status);
    return text.replace(u'\n', QStringLiteral("; "));
}

// How Slurm says a job ended, while it still knows: scontrol from the controller's memory, else
// sacct from the accounts. The state and the exit code ("4:0"); empty when neither knows.
struct JobEnd {
    QString state, exitCode;
};
JobEnd AskJobState(const QString& job) {
    const CommandResult c = RunCommand(QStringLiteral("scontrol"), {QStringLiteral("show"), QStringLiteral("job"),
                                                                     QStringLiteral("-o"), job},
                                       -1, 60000);
    if (c.ran && c.status == 0) {
        // With -o, scontrol prints the whole job as one line of space-separated Key=Value fields.
        const QByteArray record = c.out.split('\n').first();
        const QString state = ScontrolField(record, QStringLiteral("JobState"));
        if (!state.isEmpty()) return {state, ScontrolField(record, QStringLiteral("ExitCode"))};
    }
    // -n drops the header, -X keeps the allocation and not its steps, and -P separates fields with
    // '|'. "CANCELLED by 0|0:0" thus gives state "CANCELLED" and exit code "0:0".
    const CommandResult a = RunCommand(QStringLiteral("sacct"), {QStringLiteral("-n"), QStringLiteral("-X"), QStringLiteral("-P"),
                                                                  QStringLiteral("-o"), QStringLiteral("State,ExitCode"),
                                                                  QStringLiteral("-j"), job},
                                       -1, 60000);
    if (a.ran && a.status == 0) {
        const QList<QByteArray> fields = a.out.split('\n').first().trimmed().split('|');
        // "CANCELLED by 0": the state is the first word.
        const QString state = QString::fromLatin1(fields.first().split(' ').first());
        if (!state.isEmpty()) return {state, fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString()};
    }
    return {};
}

// Waits for the summary job and takes its status; its log goes to standard error.
int WaitForSummary(const QString& job, const QString& jobFolder, const QString& movieFolder) {
    JobEnd end;
    int unknown = 0;
    // The job is polled once a second. More than 30 answers in a row in which neither scontrol nor
    // sacct knows the job end the wait; a known, still-running state resets that count.
    for (;;) {
        end = AskJobState(job);
        if (end.state.isEmpty()) {
            // A controller that is restarting forgets for a moment; one that purged the job for good does not come back.
            if (++unknown > 30) {
                PrintProgramMessage(QStringLiteral("Slurm no longer knows the summary job %1; its log is %2")
                        .arg(job, DisplayFileName(jobFolder + QStringLiteral("summary-") + job + QStringLiteral(".out"))));
                return kExitFailure;
            }
        } else if (SlurmJobEnded(end.state)) {
            break;
        } else {
            unknown = 0;
        }
        QThread::msleep(1000);
    }
    QByteArray log;
    if (ReadJobFile(jobFolder + QStringLiteral("summary-") + job + QStringLiteral(".out"), log, nullptr))
        std::fwrite(log.constData(), 1, size_t(log.size()), stderr);
    int status = kExitFailure;
    // A FAILED job's exit code "4:0" gives 4, the summary's own exit status. Anything other than
    // the three statuses the program itself exits with becomes kExitFailure, and so do CANCELLED,
    // TIMEOUT and the other end states.
    if (end.state == u"COMPLETED") status = kExitOk;
    else if (end.state == u"FAILED") status = end.exitCode.section(u':', 0, 0).toInt();
    if (status != kExitOk && status != kExitSomeFailed && status != kExitFailure) status = kExitFailure;
    if (end.state != u"COMPLETED" && end.state != u"FAILED")
        PrintProgramMessage(QStringLiteral("the summary job %1 ended: %2").arg(job, end.state));
    const QString book = SummaryWorkbookFileName(movieFolder);
    // The workbook path is printed only when the summary succeeded at least in part and the file
    // exists.
    if ((status == kExitOk || status == kExitSomeFailed) && KindOfPath(book) == PathKind::RegularFile)
        std::printf("%s\n", EncodeFileName(book).constData());
    return status;
}

// Makes DIR/.tarnix-slurm/<UTC time>/ (with a suffix when a run of the same second has it).
QString MakeJobFolder(const QString& movieFolder, QString* error) {
    // The name is appended directly, so movieFolder must end in '/' for the folder to lie inside
    // it. An existing .tarnix-slurm folder is reused.
    const QString base = movieFolder + QStringLiteral(".tarnix-slurm/");
    if (::mkdir(EncodeFileName(base).constData(), 0777) != 0 && errno != EEXIST) {
        *error = QStringLiteral("Cannot write into the folder %1: %2").arg(DisplayFileName(movieFolder), SystemError(errno));
        return QString();
    }
    const QString name = JobFolderName(QDateTime::currentDateTimeUtc());
    // Names are tried as NAME, NAME-2 and so on up to NAME-999; mkdir's EEXIST is what moves on to
    // the next one.
    for (int n = 1; n < 1000; ++n) {
        const QString job = base + name + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + u'/';
        if (::mkdir(EncodeFileName(job).constData(), 0777) == 0) return job;
        if (errno != EEXIST) {
            *error = QStringLiteral("Cannot write into the folder %1: %2").arg(DisplayFileName(base), SystemError(errno));
            ::rmdir(EncodeFileName(base).constData());
            return QString();
        }
    }
    *error = QStringLiteral("Cannot make a job folder in %1").arg(DisplayFileName(base));
    return QString();
}

QString YesNo(bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); }
}  // namespace

QByteArray MovieListText(const QStringList& names) {
    QByteArray text;
    // Each name is followed by a NUL byte, which no file name can contain, so any name survives
    // the round trip through ParseMovieList.
    for (const QString& name : names) text += EncodeFileName(name) + '\0';
    return text;
}

bool ParseMovieList(const QByteArray& text, QStringList& names) {
    names.clear();
    // Empty text and text without a final NUL are rejected. "a\0b\0" is chopped to "a\0b" and
    // gives the names a and b. Two NULs in a row give an empty name and are rejected.
    if (text.isEmpty() || !text.endsWith('\0')) return false;
    for (const QByteArray& name : text.chopped(1).split('\0')) {
        if (name.isEmpty()) return false;
        names << DecodeFileName(name);
    }
    return true;
}

QByteArray ShellWord(const QByteArray& word) {
    QByteArray out = "'";
    // Inside single quotes the shell takes every byte literally. A quote is closed, escaped and
    // reopened, so it's becomes 'it'\''s'.
    for (const char c : word) out += c == '\'' ? QByteArray("'\\''") : QByteArray(1, c);
    return out + '\'';
}

QByteArray JobScript(const QString& comment, const QString& program, const QStringList& args) {
    QByteArray text = "#!/bin/sh\n";
    for (const QString& line : comment.split(u'\n')) text += "# " + line.toUtf8() + '\n';
    // exec replaces the shell with the program, so the job's exit status is the program's own.
    text += "exec " + ShellWord(EncodeFileName(program));
    for (const QString& a : args) text += ' ' + ShellWord(EncodeFileName(a));
    return text + '\n';
}

QByteArray StatusLine(const SlurmMovieStatus& status) {
    // The line is escaped name, TAB, "evaluated" or "failed", TAB, escaped reason, newline; an
    // evaluated movie's reason is empty.
    return Escaped(EncodeFileName(status.name)) + (status.evaluated ? "\tevaluated\t" : "\tfailed\t") +
           Escaped(EncodeFileName(status.reason)) + '\n';
}

std::vector<SlurmMovieStatus> ParseStatusLines(const QByteArray& text) {
    std::vector<SlurmMovieStatus> statuses;
    qsizetype start = 0, end;
    // Only text ending in '\n' makes a line, so a cut last line is never parsed. Lines with the
    // wrong field count, an unknown word, a bad escape or an empty name are skipped.
    while ((end = text.indexOf('\n', start)) >= 0) {
        const QList<QByteArray> f = text.mid(start, end - start).split('\t');
        start = end + 1;
        QByteArray name, reason;
        if (f.size() != 3 || (f[1] != "evaluated" && f[1] != "failed") || !Unescaped(f[0], name) ||
            !Unescaped(f[2], reason) || name.isEmpty())
            continue;
        statuses.push_back({DecodeFileName(name), f[1] == "evaluated", DecodeFileName(reason)});
    }
    return statuses;
}

// This is ceiling division: 10 movies at 3 per task give (10 + 2) / 3 = 4 tasks. A perTask of zero
// or less gives 0.
int SlurmTaskCount(int movies, int perTask) { return perTask > 0 ? (movies + perTask - 1) / perTask : 0; }

QString SlurmArrayRange(int tasks, std::optional<int> maxRunning) {
    QString range = QStringLiteral("0-%1").arg(tasks - 1);
    // The "%%1" leaves a literal '%' before the number, so 4 tasks with at most 2 running give
    // "0-3%2".
    if (maxRunning) range += QStringLiteral("%%1").arg(*maxRunning);
    return range;
}

QString ParseSbatchJobId(const QByteArray& out) {
    const auto number = [](const QByteArray& word) {
        if (word.isEmpty()) return false;
        for (const char c : word)
            if (c < '0' || c > '9') return false;
        return true;
    };
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // --parsable: "ID" or "ID;CLUSTER" on the first line.
    const QByteArray first = lines.first().split(';').first().trimmed();
    if (number(first)) return QString::fromLatin1(first);
    // An sbatch that does not take --parsable (a wrapper, an older one): "Submitted batch job ID"
    // ("... on cluster CLUSTER"), on whichever line it says so.
    const QByteArray said = "Submitted batch job ";
    for (const QByteArray& line : lines) {
        const QByteArray l = line.trimmed();
        if (!l.startsWith(said)) continue;
        // "Submitted batch job 12345 on cluster x" gives "12345".
        const QByteArray id = l.mid(said.size()).split(' ').first();
        if (number(id)) return QString::fromLatin1(id);
    }
    return QString();
}

QString ScontrolField(const QByteArray& record, const QString& key) {
    const QByteArray k = key.toLatin1() + '=';
    // The value is taken from the first space-separated field that starts with "Key="; an empty
    // string means the key is absent.
    for (const QByteArray& field : record.trimmed().split(' '))
        if (field.startsWith(k)) return QString::fromLocal8Bit(field.mid(k.size()));
    return QString();
}

bool SlurmJobEnded(const QString& state) {
    // Only these states count as finished; any other state, such as PENDING or RUNNING, keeps
    // WaitForSummary polling.
    static const QStringList ended{"COMPLETED", "FAILED",   "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED",
                                   "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY", "REVOKED"};
    return ended.contains(state);
}

QString JobFolderName(const QDateTime& utc) { return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")); }

QString TaskEndedReason(const QString& arrayJob, int task, const QString& state) {
    // Task 4 of array job 123 that hit TIMEOUT reads "not evaluated (job 123_4 ended: TIMEOUT)".
    return QStringLiteral("not evaluated (job %1_%2 ended: %3)").arg(arrayJob, QString::number(task), state);
}

QStringList SlurmFolderSettings(const CommandLine& cmd, const RunSettings& settings) {
    // The same list goes into both the task and the summary scripts and into the settings record.
    // --stop defaults to 0 and --movies-per-task to 1.
    return QStringList{QStringLiteral("--stop"), QString::number(settings.ud2.value_or(0)), QStringLiteral("--delta"),
                       QString::number(settings.SummaryDelta)} +
           RunSettingsArguments(settings) +
           QStringList{QStringLiteral("--movies-per-task"), QString::number(cmd.moviesPerTask.value_or(1))};
}

int SubmitSlurmFolderRun(const CommandLine& cmd, const RunSettings& settings, const QString& movieFolder,
                         const QStringList& names) {
    const QString sbatch = QStandardPaths::findExecutable(QStringLiteral("sbatch"));
    if (sbatch.isEmpty()) {
        PrintProgramMessage(QStringLiteral("sbatch was not found on PATH: --slurm runs where Slurm's commands are (a cluster's login "
                           "node); nothing was submitted"));
        return kExitFailure;
    }
    QString error;
    QString tarnix = QCoreApplication::applicationFilePath();
    if (!cmd.tarnixProgram.isEmpty()) tarnix = AbsoluteFilePath(cmd.tarnixProgram, &error);
    // The program must be a regular file that this user may execute. A path error from
    // AbsoluteFilePath is reported as it is.
    if (tarnix.isEmpty() || KindOfPath(tarnix) != PathKind::RegularFile ||
        ::access(EncodeFileName(tarnix).constData(), X_OK) != 0) {
        PrintProgramMessage(error.isEmpty() ? QStringLiteral("the program the jobs are to run, %1, is not an executable file")
                                  .arg(DisplayFileName(tarnix.isEmpty() ? cmd.tarnixProgram : tarnix))
                            : error);
        return kExitFailure;
    }
    const int K = cmd.moviesPerTask.value_or(1);
    const int F = int(names.size());
    const int T = SlurmTaskCount(F, K);

    const QString job = MakeJobFolder(movieFolder, &error);
    if (job.isEmpty()) {
        PrintProgramMessage(error + QStringLiteral("; nothing was submitted"));
        return kExitFailure;
    }
    // After this point every refusal removes the job folder again, so a failed submit leaves
    // nothing behind.
    const auto giveUp = [&](const QString& why) {
        RemoveJobFolder(job);
        PrintProgramMessage(why);
        return kExitFailure;
    };
    const QStringList settingArgs = SlurmFolderSettings(cmd, settings);
    const QString dir = movieFolder;
    QString record = QStringLiteral("folder\t%1\nmovies\t%2\ntasks\t%3\nsubmitted\t%4\nprogram\t%5\n")
                         .arg(DisplayFileName(dir))
                         .arg(F)
                         .arg(T)
                         .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), DisplayFileName(tarnix));
    // Each "--key value" pair becomes "key\tvalue". A flag that is last or followed by another
    // "--" word becomes "key\tyes", so ["--stop","0","--x"] gives "stop\t0" and "x\tyes".
    for (qsizetype i = 0; i < settingArgs.size(); ++i) {
        const QString key = settingArgs[i].mid(2);
        const bool flag = i + 1 >= settingArgs.size() || settingArgs[i + 1].startsWith(QStringLiteral("--"));
        record += key + u'\t' + (flag ? YesNo(true) : settingArgs[++i]) + u'\n';
    }
    if (!settings.acceptDamaged) record += QStringLiteral("accept-damaged\tno\n");
    record += QStringLiteral("max-running\t%1\n").arg(cmd.maxRunning ? QString::number(*cmd.maxRunning) : QStringLiteral("all"));
    record += QStringLiteral("sbatch-options\t%1\n").arg(cmd.sbatchOptions.join(u' '));

    const QString taskComment = QStringLiteral(
        "A folder run of Tarnix on Slurm (tarnix folder --slurm): array task $SLURM_ARRAY_TASK_ID\n"
        "evaluates its %1 movie(s) of the list \"movies\" in this folder and writes a status line for\n"
        "each into status/$SLURM_ARRAY_TASK_ID.").arg(K);
    const QString summaryComment = QStringLiteral(
        "A folder run of Tarnix on Slurm (tarnix folder --slurm): the summary workbook from the result\n"
        "files and the tasks' status lines in this folder.");
    const QStringList taskArgs = QStringList{QStringLiteral("folder"), QStringLiteral("--slurm-task"), job} +
                                 settingArgs + QStringList{QStringLiteral("--"), dir};
    const QStringList summaryArgs = QStringList{QStringLiteral("folder"), QStringLiteral("--from-results"),
                                                QStringLiteral("--slurm-status"), job} +
                                    settingArgs + QStringList{QStringLiteral("--"), dir};
    // The status folder must exist before any task runs, since each task opens status/<task>
    // without creating folders.
    if (::mkdir(EncodeFileName(job + QStringLiteral("status")).constData(), 0777) != 0)
        return giveUp(QStringLiteral("Cannot write into the folder %1: %2; nothing was submitted")
                          .arg(DisplayFileName(job), SystemError(errno)));
    if (!WriteJobFile(job + QStringLiteral("movies"), MovieListText(names), &error) ||
        !WriteJobFile(job + QStringLiteral("settings"), record.toUtf8(), &error) ||
        !WriteJobFile(job + QStringLiteral("task.sh"), JobScript(taskComment, tarnix, taskArgs), &error) ||
        !WriteJobFile(job + QStringLiteral("summary.sh"), JobScript(summaryComment, tarnix, summaryArgs), &error))
        return giveUp(error + QStringLiteral("; nothing was submitted"));

    // sbatch runs in the job folder: the scripts and logs are named relative to it, and the jobs
    // start there, whatever bytes the folder's name holds.
    const int dirFd = ::open(EncodeFileName(job).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return giveUp(QStringLiteral("Cannot open the job folder %1: %2; nothing was submitted")
                          .arg(DisplayFileName(job), SystemError(errno)));
    // %A is the array's job id and %a the task index. The logs are therefore "<array>_<task>.out"
    // in the job folder, as the final message tells.
    const CommandResult array =
        RunCommand(sbatch,
                   QStringList{QStringLiteral("--parsable"), QStringLiteral("--array=") + SlurmArrayRange(T, cmd.maxRunning),
                               QStringLiteral("--job-name=tarnix"), QStringLiteral("--output=%A_%a.out")} +
                       cmd.sbatchOptions + QStringList{QStringLiteral("task.sh")},
                   dirFd);
    const QString arrayId = array.ran && array.status == 0 ? ParseSbatchJobId(array.out) : QString();
    if (arrayId.isEmpty()) {
        ::close(dirFd);
        const QString said = Complaint(array);
        // Clusters cap an array's size (MaxArraySize, 1001 by default).
        const QString hint = said.contains(QStringLiteral("array"), Qt::CaseInsensitive) && T > 1
                                 ? QStringLiteral(" (%1 tasks: a larger --movies-per-task makes fewer)").arg(T)
                                 : QString();
        return giveUp(QStringLiteral("Slurm refused the array job: %1%2; nothing was submitted").arg(said, hint));
    }
    // If the array id cannot be recorded, the array is cancelled before the folder is removed, so
    // no task runs without its folder.
    if (!WriteJobFile(job + QStringLiteral("jobs"), "array " + arrayId.toLatin1() + '\n', &error)) {
        ::close(dirFd);
        RunCommand(QStringLiteral("scancel"), {arrayId}, -1, 60000);
        return giveUp(error + QStringLiteral("; the array job %1 was cancelled").arg(arrayId));
    }
    // afterany starts the summary once every array task has ended, whether it succeeded, failed or
    // was cancelled. %j names its log summary-<id>.out, the file WaitForSummary reads.
    const CommandResult summary =
        RunCommand(sbatch,
                   QStringList{QStringLiteral("--parsable"), QStringLiteral("--dependency=afterany:") + arrayId,
                               QStringLiteral("--job-name=tarnix-summary"), QStringLiteral("--output=summary-%j.out")} +
                       cmd.sbatchOptions + QStringList{QStringLiteral("summary.sh")},
                   dirFd);
    ::close(dirFd);
    const QString summaryId = summary.ran && summary.status == 0 ? ParseSbatchJobId(summary.out) : QString();
    if (summaryId.isEmpty()) {
        // The array was already submitted, so it is cancelled. If that fails too, the message
        // tells the user how to cancel it by hand.
        const CommandResult cancel = RunCommand(QStringLiteral("scancel"), {arrayId}, -1, 60000);
        const QString cancelled = cancel.ran && cancel.status == 0
                                      ? QStringLiteral("the array job %1 was cancelled").arg(arrayId)
                                      : QStringLiteral("cancelling the array job %1 failed too (%2): cancel it with scancel %1")
                                            .arg(arrayId, Complaint(cancel));
        return giveUp(QStringLiteral("Slurm refused the summary job: %1; %2").arg(Complaint(summary), cancelled));
    }
    // The jobs file is rewritten with both ids; ReadSlurmOutcome takes the array id from its
    // "array " line.
    WriteJobFile(job + QStringLiteral("jobs"), "array " + arrayId.toLatin1() + "\nsummary " + summaryId.toLatin1() + '\n',
                 &error);

    // Put together piece by piece: a job id next to a placeholder would make another placeholder.
    const QString shown = DisplayFileName(job);
    const QString text =
        QStringLiteral("Submitted %1 movie(s) of %2 to Slurm: array job %3 (%4 task(s) of up to %5 movie(s)) and summary "
                       "job %6.\n")
            .arg(QString::number(F), DisplayFileName(dir), arrayId, QString::number(T), QString::number(K), summaryId) +
        QStringLiteral("Job folder: ") + shown + QStringLiteral("\nFollow:     squeue -j ") + arrayId + u',' + summaryId +
        QStringLiteral("\nLogs:       ") + shown + arrayId + QStringLiteral("_<task>.out, ") + shown +
        QStringLiteral("summary-") + summaryId + QStringLiteral(".out\nCancel:     scancel ") + arrayId + u' ' + summaryId +
        QStringLiteral("\nWorkbook:   ") + DisplayFileName(SummaryWorkbookFileName(dir)) +
        QStringLiteral(" (when the summary job has ended)\n");
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    if (!cmd.wait) return kExitOk;
    return WaitForSummary(summaryId, job, dir);
}

int RunSlurmTask(const CommandLine& cmd, const QString& movieFolder, const SlurmEvaluate& evaluate) {
    QString error;
    QString job = AbsoluteFilePath(cmd.slurmTask, &error);
    if (job.isEmpty()) {
        PrintProgramMessage(error);
        return kExitFailure;
    }
    // AsFolder gives the path a form to which file names can be appended directly.
    job = AsFolder(job);
    QByteArray list;
    QStringList names;
    if (!ReadJobFile(job + QStringLiteral("movies"), list, &error) || !ParseMovieList(list, names)) {
        PrintProgramMessage(error.isEmpty() ? QStringLiteral("%1 is not a movie list").arg(DisplayFileName(job + QStringLiteral("movies"))) : error);
        return kExitFailure;
    }
    bool ok = false;
    // A missing or non-numeric task id fails toInt and is a usage error.
    const int task = qEnvironmentVariable("SLURM_ARRAY_TASK_ID").toInt(&ok);
    if (!ok || task < 0) {
        PrintProgramMessage(QStringLiteral("--slurm-task runs as a task of a Slurm array job (SLURM_ARRAY_TASK_ID names it)"));
        return kExitUsage;
    }
    const int K = cmd.moviesPerTask.value_or(1);
    // Task 2 with 3 movies per task starts at index 6 and takes movies 6, 7 and 8; mid stops at
    // the end of the list.
    const qsizetype first = qsizetype(task) * K;
    if (first >= names.size()) return kExitOk;  // an array longer than the list: nothing to do
    const QStringList slice = names.mid(first, K);
    const std::vector<QString> clashes = ResultFileClashes(names, movieFolder);
    // skip is sliced from clashes at the same offsets as slice is from names, so skip[i] belongs
    // to slice[i].
    const std::vector<QString> skip(clashes.begin() + first, clashes.begin() + first + slice.size());
    // The worker uses the CPUs Slurm gave the task, not every core of the node.
    if (qEnvironmentVariableIsEmpty("TARNIX_THREADS")) {
        const QByteArray cpus = qgetenv("SLURM_CPUS_ON_NODE");
        qputenv("TARNIX_THREADS", cpus.toInt() > 0 ? cpus : QByteArray("1"));
    }

    const QString statusFile = job + QStringLiteral("status/") + QString::number(task);
    // O_TRUNC clears lines from an earlier run of this task, and O_APPEND puts each write at the
    // end of the file.
    const int fd = ::open(EncodeFileName(statusFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        PrintProgramMessage(QStringLiteral("cannot write %1: %2").arg(DisplayFileName(statusFile), SystemError(errno)));
        return kExitFailure;
    }
    int failed = 0;
    bool written = true;
    // i indexes slice, and an empty reason means the movie was evaluated.
    evaluate(slice, skip, [&](int i, const QString& reason) {
        if (!reason.isEmpty()) ++failed;
        // One write a line: a task killed meanwhile leaves whole lines only (or one cut line, which is read as none).
        const QByteArray line = StatusLine({slice[i], reason.isEmpty(), reason});
        if (::write(fd, line.constData(), size_t(line.size())) != line.size()) written = false;
    });
    if (::close(fd) != 0) written = false;
    if (!written) {
        PrintProgramMessage(QStringLiteral("cannot write %1: %2").arg(DisplayFileName(statusFile), SystemError(errno)));
        return kExitFailure;
    }
    if (failed == 0) return kExitOk;
    // The task fails outright only when every movie of its slice failed; a mix gives
    // kExitSomeFailed.
    return failed == int(slice.size()) ? kExitFailure : kExitSomeFailed;
}

bool ReadSlurmOutcome(const QString& jobFolder, int perTask, SlurmOutcome& outcome, QString* error) {
    const QString job = AsFolder(jobFolder);
    QByteArray text;
    if (!ReadJobFile(job + QStringLiteral("movies"), text, error)) return false;
    if (!ParseMovieList(text, outcome.names)) {
        *error = QStringLiteral("%1 is not a movie list of a folder run on Slurm").arg(DisplayFileName(job + QStringLiteral("movies")));
        return false;
    }
    // Without a readable jobs file the array id is "?", and it appears as such in the reasons.
    QString arrayId = QStringLiteral("?");
    if (ReadJobFile(job + QStringLiteral("jobs"), text, nullptr))
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("array ")) arrayId = QString::fromLatin1(line.mid(6).trimmed());
    const int F = int(outcome.names.size());
    const int K = std::max(1, perTask);
    // Every movie's reason starts empty; empty means evaluated, so a failed line with no reason
    // gets a stock text below.
    outcome.reasons.assign(size_t(F), QString());
    for (int t = 0; t < SlurmTaskCount(F, K); ++t) {
        std::vector<SlurmMovieStatus> lines;
        if (ReadJobFile(job + QStringLiteral("status/") + QString::number(t), text, nullptr)) lines = ParseStatusLines(text);
        // The last line of a movie holds (a requeued task writes its lines again).
        QHash<QString, const SlurmMovieStatus*> last;
        // QHash::insert replaces an earlier entry, so a movie's last line wins. The pointers stay
        // valid because lines lives until the end of this task's loop.
        for (const SlurmMovieStatus& s : lines) last.insert(s.name, &s);
        QString state;  // asked once a task, when it is needed
        for (int i = t * K; i < std::min(F, t * K + K); ++i) {
            const SlurmMovieStatus* found = last.value(outcome.names[i], nullptr);
            if (found) {
                outcome.reasons[size_t(i)] =
                    found->evaluated ? QString()
                                     : found->reason.isEmpty() ? QStringLiteral("the evaluation gave no reason") : found->reason;
                continue;
            }
            // Slurm is asked at most once per task, and only when one of its movies has no line. A
            // task Slurm no longer knows is reported as "unknown".
            if (state.isEmpty()) {
                state = AskJobState(arrayId + u'_' + QString::number(t)).state;
                if (state.isEmpty()) state = QStringLiteral("unknown");
            }
            outcome.reasons[size_t(i)] = TaskEndedReason(arrayId, t, state);
        }
    }
    return true;
}
