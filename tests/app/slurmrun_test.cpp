// Folder runs on Slurm: the job folder's texts, the submission's failures (with stand-ins for
// sbatch and scancel), and whole runs on a private single-node cluster shared by the tests of
// this program (SlurmTest; skipped with a message where it cannot run).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "app/commandline.h"
#include "app/slurmrun.h"
#include "core/filenames.h"
#include "tests/app/slurmcluster.h"
#include "tests/formats/xlsxread.h"
#include "tests/smallmovie.h"

namespace {

// TARNIX_BINARY_DIR comes from the build; this is the program under test, run as a separate
// process.
const QString kTarnix = QStringLiteral(TARNIX_BINARY_DIR "/tarnix");

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    // An unreadable file gives "<missing>", which differs from any expected content, including
    // empty text.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteBytes(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile f(path);
    // As an ASSERT inside a void helper, a failed open ends only this helper; the calling test
    // goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// Names that break naive lists and scripts.
const QStringList kOddNames = {
    "plain.avi", "it's a movie.avi", "two\nlines.avi", "-leading-dash.avi", "back\\slash\ttab.avi",
    DecodeFileName("b\xff\xfe.avi"), "$(touch pwned).avi", "\"quoted\" `tick`.avi"};

TEST(SlurmRunTexts, MovieListAndStatusLinesKeepAnyName) {
    QStringList names;
    // Every odd name, including the one made from undecodable bytes, must survive the round trip
    // unchanged and in order.
    ASSERT_TRUE(ParseMovieList(MovieListText(kOddNames), names));
    EXPECT_EQ(names, kOddNames);
    // The length 7 keeps the two embedded NUL bytes, which a plain C string would cut off.
    for (const QByteArray bad : {QByteArray(), QByteArray("a.avi"), QByteArray("a.avi\0\0", 7)})
        EXPECT_FALSE(ParseMovieList(bad, names)) << bad.toStdString();

    QByteArray text;
    std::vector<SlurmMovieStatus> written;
    for (const QString& name : kOddNames) {
        // Even entries are evaluated with no reason; odd ones fail with a reason holding a tab, a
        // newline, a backslash and the name itself.
        const bool ok = written.size() % 2 == 0;
        written.push_back({name, ok, ok ? QString() : "failed:\tbecause\nof " + name + "\\"});
        text += StatusLine(written.back());
    }
    // Despite the newlines in names and reasons, the escaping must leave exactly one line per
    // status.
    EXPECT_EQ(text.count('\n'), kOddNames.size());  // one line each
    // The appended fragment has no newline, like a line cut off mid-write; it must be dropped,
    // leaving exactly the written entries.
    const std::vector<SlurmMovieStatus> read = ParseStatusLines(text + "cut by a kill\tevaluat");
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, written[i].name);
        EXPECT_EQ(read[i].evaluated, written[i].evaluated);
        EXPECT_EQ(read[i].reason, written[i].reason);
    }
    // Each line here has an unknown state word, a bad escape or an empty name, and the test
    // expects nothing back at all.
    EXPECT_TRUE(ParseStatusLines("a.avi\tmaybe\t\nb.avi\tfailed\tbad \\q escape\n\tevaluated\t\n").empty());
}

// The job script hands every word to the program byte for byte through a real sh.
TEST(SlurmRunTexts, JobScriptQuotesEveryWordForTheShell) {
    QTemporaryDir dir;
    const QString script = dir.filePath("job.sh");
    // printf reuses "%s\0" for each remaining argument, printing each followed by a NUL, which is
    // why the expected output skips index 0.
    QStringList args{"%s\\0"};
    args += kOddNames;
    // An empty word, a lone quote and two quotes test quoting at its edges.
    args << "" << "'" << "''";
    WriteBytes(script, JobScript("line one\nline two", "/usr/bin/printf", args));
    // Each line of the description becomes its own "# " comment line, followed by an exec of the
    // single-quoted program path.
    EXPECT_TRUE(ReadBytes(script).startsWith("#!/bin/sh\n# line one\n# line two\nexec '/usr/bin/printf' "));
    QProcess sh;
    sh.setWorkingDirectory(dir.path());
    sh.start("/bin/sh", {script});
    ASSERT_TRUE(sh.waitForFinished(30000));
    QByteArray expected;
    // EncodeFileName turns each name back into its bytes, so the undecodable name is compared as
    // its raw bytes.
    for (qsizetype i = 1; i < args.size(); ++i) expected += EncodeFileName(args[i]) + '\0';
    EXPECT_EQ(sh.readAllStandardOutput(), expected);
    // The "$(touch pwned)" name must reach printf as text; a file named pwned in the working
    // folder would mean the shell ran it.
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
}

TEST(SlurmRunTexts, SlurmsAnswersAndTheArray) {
    // The task count rounds up: 5 movies at 2 per task give 3 tasks, 4 give 2.
    EXPECT_EQ(SlurmTaskCount(5, 2), 3);
    EXPECT_EQ(SlurmTaskCount(4, 2), 2);
    EXPECT_EQ(SlurmTaskCount(1000, 1), 1000);
    EXPECT_EQ(SlurmArrayRange(3, std::nullopt), "0-2");
    // A limit on running tasks is appended after "%", as in "0-0%4".
    EXPECT_EQ(SlurmArrayRange(1, 4), "0-0%4");
    const struct {
        const char* out;
        const char* id;
    } sbatch[] = {{"1234\n", "1234"}, {"77;cluster2\n", "77"}, {"  9\r\n", "9"}, {"", ""},
                  {"12a\n", ""},
                  // An sbatch that ignores --parsable says it in words.
                  {"Submitted batch job 5\n", "5"}, {"Submitted batch job 6 on cluster c2\n", "6"},
                  {"sbatch: note: a wrapper\nSubmitted batch job 7\n", "7"}, {"Submitted batch job\n", ""},
                  {"Submitted batch job 8x\n", ""}};
    // Each sbatch answer is paired with the id expected from it; an empty id means the answer must
    // be rejected.
    for (const auto& c : sbatch) EXPECT_EQ(ParseSbatchJobId(c.out), c.id) << c.out;
    const QByteArray record = "JobId=12 ArrayJobId=11 ArrayTaskId=1 JobName=tarnix UserId=root(0) JobState=CANCELLED "
                              "Reason=None ExitCode=0:15 RunTime=00:00:03\n";
    // Fields are looked up by name in the one-line scontrol record; an absent field such as
    // Partition gives an empty string.
    EXPECT_EQ(ScontrolField(record, "JobState"), "CANCELLED");
    EXPECT_EQ(ScontrolField(record, "ExitCode"), "0:15");
    EXPECT_EQ(ScontrolField(record, "JobId"), "12");
    EXPECT_EQ(ScontrolField(record, "Partition"), "");
    EXPECT_TRUE(SlurmJobEnded("TIMEOUT"));
    EXPECT_FALSE(SlurmJobEnded("PENDING"));
    EXPECT_FALSE(SlurmJobEnded("COMPLETING"));
    // The job folder name is the UTC time in compact ISO form, with a trailing Z.
    EXPECT_EQ(JobFolderName(QDateTime(QDate(2026, 12, 13), QTime(14, 5, 9), Qt::UTC)), "20261213T140509Z");
    EXPECT_EQ(TaskEndedReason("11", 1, "TIMEOUT"), "not evaluated (job 11_1 ended: TIMEOUT)");

    CommandLine cmd;
    cmd.stop = 50;  // ignored: the run's S is given
    cmd.minSize = 20;
    cmd.delta = -3;
    cmd.acceptDamaged = true;
    cmd.moviesPerTask = 4;
    RunSettings settings = cmd.Settings();
    // The expected line takes --stop 8 from settings.ud2, not the 50 set on cmd.stop.
    settings.ud2 = 8;
    EXPECT_EQ(SlurmFolderSettings(cmd, settings).join(' '),
              "--stop 8 --delta -3 --low-cutoff 16 --nucleus-level 17 --high-cutoff 255 --min-size 20 --max-size 1024 "
              "--accept-damaged --movies-per-task 4");
}

// The program as a user runs it from a shell, with the environment given.
int RunTarnix(const QStringList& args, const QProcessEnvironment& env, QString* out = nullptr, QString* err = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kTarnix, args);
    // Waits up to 300 s; a crash or timeout makes the return value -1, and a timeout also fails
    // the calling test.
    EXPECT_TRUE(p.waitForFinished(300000));
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString Synthetic(const QString& path, int frames, uint32_t seed) {
    // Writes a 96x96 synthetic movie with the given frame count and seed, and returns the path so
    // callers can use it inline.
    smallmovie::Write(path, smallmovie::PlainLayout(96, 96, frames, 6, seed));
    return path;
}

TEST(SlurmRunCommand, OptionsBelongTogether) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString out, err;
    for (const QStringList& args :
         {QStringList{"folder", "/tmp", "--slurm", "--jobs", "2"}, QStringList{"folder", "/tmp", "--slurm", "--from-results"},
          QStringList{"folder", "/tmp", "--wait"}, QStringList{"folder", "/tmp", "--movies-per-task", "2"},
          QStringList{"folder", "/tmp", "--sbatch-option=--mem=1G"}, QStringList{"folder", "/tmp", "--slurm", "--tarnix"},
          QStringList{"folder", "/tmp", "--slurm-status", "/tmp"}, QStringList{"folder", "/tmp", "--slurm", "--movies-per-task", "0"},
          QStringList{"folder", "/tmp", "--slurm", "--max-running", "-1"}})
        EXPECT_EQ(RunTarnix(args, env, &out, &err), 2) << args.join(' ').toStdString() << err.toStdString();
}

// Stand-ins for Slurm's commands on PATH: each call noted in calls.log; sbatch answers with the
// job ids given (in turn), "refuse" making that submission fail.
class SlurmStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.filePath("movies");
        bin = dir.filePath("bin");
        QDir().mkpath(folder);
        QDir().mkpath(bin);
        Synthetic(folder + "/a.avi", 6, 3);
        Synthetic(folder + "/b.avi", 6, 4);
    }
    QProcessEnvironment Env(const QStringList& answers) {
        const QByteArray log = QFile::encodeName(dir.filePath("calls.log"));
        // Each sbatch call first logs its arguments and working folder, then counts the sbatch
        // lines in the log to know which call it is.
        QByteArray sbatch = "#!/bin/sh\necho \"sbatch $* in $(pwd)\" >> '" + log + "'\n"
                            "n=$(grep -c '^sbatch' '" + log + "')\ncase $n in\n";
        for (int i = 0; i < answers.size(); ++i)
            sbatch += QByteArray::number(i + 1) + ") " +
                      (answers[i] == "refuse" ? QByteArray("echo 'sbatch: error: Batch job submission failed: Job dependency "
                                                           "problem' >&2; exit 1;;\n")
                                              : "test -f task.sh || exit 9; echo '" + answers[i].toLatin1() + "';;\n");
        sbatch += "esac\n";
        WriteBytes(bin + "/sbatch", sbatch, true);
        WriteBytes(bin + "/scancel", "#!/bin/sh\necho \"scancel $*\" >> '" + log + "'\n", true);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin + ":/usr/bin:/bin");
        return env;
    }
    QString Calls() { return QFile::exists(dir.filePath("calls.log")) ? QString::fromLocal8Bit(ReadBytes(dir.filePath("calls.log"))) : ""; }
    QTemporaryDir dir;
    QString folder, bin;
};

TEST_F(SlurmStandInTest, NoSbatchOrNoJobFolderSubmitsNothingAndLeavesNothing) {
    QString out, err;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // bin holds nothing yet, so no sbatch can be found.
    env.insert("PATH", bin);  // empty: no sbatch
    EXPECT_EQ(RunTarnix({"folder", folder, "--slurm"}, env, &out, &err), 1);
    EXPECT_TRUE(err.contains("sbatch was not found on PATH")) << err.toStdString();
    // A run that fails this way must leave the movie folder exactly as it was.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{"a.avi", "b.avi"}));

    // A file where the job folders go: the folder cannot take a job folder.
    WriteBytes(folder + "/.tarnix-slurm", "in the way");
    EXPECT_EQ(RunTarnix({"folder", folder, "--slurm"}, Env({"5", "6"}), &out, &err), 1);
    EXPECT_TRUE(err.contains("Cannot write into the folder " + folder + "/")) << err.toStdString();
    EXPECT_TRUE(err.contains("nothing was submitted")) << err.toStdString();
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(ReadBytes(folder + "/.tarnix-slurm"), "in the way");
}

TEST_F(SlurmStandInTest, ARefusedSummaryCancelsTheArrayAndRemovesTheJobFolder) {
    QString out, err;
    EXPECT_EQ(RunTarnix({"folder", folder, "--slurm", "--sbatch-option=--mem=1G", "--sbatch-option", "--qos=low"},
                  Env({"41;cluster", "refuse"}), &out, &err),
              1);
    EXPECT_TRUE(err.contains("Slurm refused the summary job: sbatch: error: Batch job submission failed: Job "
                             "dependency problem; the array job 41 was cancelled"))
        << err.toStdString();
    const QStringList calls = Calls().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(calls.size(), 3) << Calls().toStdString();
    // The text after the last " in " is the job folder in which sbatch was run.
    const QString job = calls[0].section(" in ", -1);
    EXPECT_TRUE(job.startsWith(folder + "/.tarnix-slurm/")) << job.toStdString();
    // Both --sbatch-option spellings end up in the order given, after the program's own options.
    EXPECT_EQ(calls[0], "sbatch --parsable --array=0-1 --job-name=tarnix --output=%A_%a.out --mem=1G --qos=low task.sh in " + job);
    EXPECT_EQ(calls[1], "sbatch --parsable --dependency=afterany:41 --job-name=tarnix-summary --output=summary-%j.out "
                        "--mem=1G --qos=low summary.sh in " + job);
    // Refusing the summary cancels the array job that was already submitted.
    EXPECT_EQ(calls[2], "scancel 41");
    EXPECT_FALSE(QFile::exists(folder + "/.tarnix-slurm"));
    EXPECT_EQ(out, "");
}

TEST_F(SlurmStandInTest, AnSbatchIgnoringParsableStillGivesTheJobIds) {
    QString out, err;
    EXPECT_EQ(RunTarnix({"folder", folder, "--slurm"},
                        Env({"Submitted batch job 41", "Submitted batch job 42 on cluster c2"}), &out, &err),
              0)
        << err.toStdString();
    EXPECT_TRUE(out.contains("array job 41")) << out.toStdString();
    EXPECT_TRUE(out.contains("summary job 42")) << out.toStdString();
    const QStringList calls = Calls().split('\n', Qt::SkipEmptyParts);
    // Only the two submissions are logged; no scancel follows.
    ASSERT_EQ(calls.size(), 2) << Calls().toStdString();  // nothing cancelled
    EXPECT_TRUE(calls[1].startsWith("sbatch --parsable --dependency=afterany:41 ")) << calls[1].toStdString();
    const QString job = calls[0].section(" in ", -1);
    // The jobs file records both ids, one per line, with their kind.
    EXPECT_EQ(ReadBytes(job + "/jobs"), "array 41\nsummary 42\n");
}

// --- On a private cluster ---

class SlurmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One cluster serves every SlurmTest test. skip_ is set where the machine cannot run one,
        // and failure_ holds the reason when Start failed.
        skip_ = SlurmCluster::Unavailable();
        if (!skip_.isEmpty()) return;
        cluster_ = new SlurmCluster;
        if (!cluster_->Start(&failure_)) {
            delete cluster_;
            cluster_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        // Deleting the cluster runs its destructor, which calls Stop.
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.isEmpty()) GTEST_SKIP() << skip_.toStdString();
        // A machine that could run the cluster but did not start it fails each test instead of
        // skipping it.
        ASSERT_NE(cluster_, nullptr) << "the private Slurm cluster did not start: " << failure_.toStdString();
        folder = dir.filePath("movies");
        QDir().mkpath(folder);
    }

    // Five movies: two tasks of two and one of one with --movies-per-task 2; "cut.avi" is
    // damaged (the index and the end of its last frame cut off).
    void MakeFolder() {
        Synthetic(folder + "/a.avi", 8, 3);
        Synthetic(folder + "/b.avi", 8, 4);
        Synthetic(folder + "/cut.avi", 8, 5);
        Synthetic(folder + "/it's a movie.avi", 8, 6);
        Synthetic(folder + "/z.avi", 6, 7);
        QFile cut(folder + "/cut.avi");
        // Cutting 500 bytes off the end damages cut.avi; the ASSERT ends only this helper on
        // failure.
        ASSERT_TRUE(cut.resize(cut.size() - 500));
    }
    QStringList ResultFiles() const {
        // Hidden files count too, and names are sorted so two lists compare in order.
        return QDir(folder).entryList({"Tarnix_*.csv"}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    // A result file without its date of evaluation, which may differ between two runs.
    QByteArray ResultText(const QString& name) const {
        QList<QByteArray> lines = ReadBytes(folder + "/" + name).split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith("Date of Evaluation:"); });
        return lines.join('\n');
    }
    // The job folder of the one run made in the folder.
    QString JobFolder() const {
        const QStringList jobs = QDir(folder + "/.tarnix-slurm").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Empty when there are no job folders or more than one.
        return jobs.size() == 1 ? folder + "/.tarnix-slurm/" + jobs.first() + "/" : QString();
    }

    static SlurmCluster* cluster_;
    static QString skip_, failure_;
    QTemporaryDir dir;
    QString folder;
};
// Static members shared by the suite's setup and every test.
SlurmCluster* SlurmTest::cluster_ = nullptr;
QString SlurmTest::skip_, SlurmTest::failure_;

TEST_F(SlurmTest, ArrayTasksGiveTheResultFilesAndWorkbookOfOneMachine) {
    MakeFolder();
    const QString book = folder + "/Tarnix Summary.xlsx";
    QString out, err;
    // A run on this machine without --slurm gives the reference result files and workbook to
    // compare the Slurm run with; exit code 4 is expected in both runs.
    ASSERT_EQ(RunTarnix({"folder", folder, "--delta", "1"}, cluster_->Environment(), &out, &err), 4) << err.toStdString();
    const auto one = WorkbookCells(book);
    const QStringList files = ResultFiles();
    // cut.avi is damaged, so it gets no result file.
    ASSERT_EQ(files, (QStringList{"Tarnix_a.csv", "Tarnix_b.csv", "Tarnix_it's a movie.csv", "Tarnix_z.csv"}));
    std::map<QString, QByteArray> texts;
    for (const QString& f : files) texts[f] = ResultText(f);
    // The reference outputs are removed, so the Slurm run must make them anew.
    for (const QString& f : files) QFile::remove(folder + "/" + f);
    QFile::remove(book);

    ASSERT_EQ(RunTarnix({"folder", folder, "--delta", "1", "--slurm", "--movies-per-task", "2", "--wait"},
                  cluster_->Environment(), &out, &err),
              4)
        << out.toStdString() << err.toStdString();
    // Captures the array and summary job ids from the program's report of three tasks of up to two
    // movies.
    const QRegularExpressionMatch ids = QRegularExpression("array job (\\d+) \\(3 task\\(s\\) of up to 2 movie\\(s\\)\\) and "
                                                           "summary job (\\d+)")
                                            .match(out);
    ASSERT_TRUE(ids.hasMatch()) << out.toStdString();
    const QString job = JobFolder();
    ASSERT_FALSE(job.isEmpty());
    // The output names an squeue command for both ids.
    EXPECT_TRUE(out.contains("squeue -j " + ids.captured(1) + "," + ids.captured(2))) << out.toStdString();
    EXPECT_TRUE(out.endsWith(book + "\n")) << out.toStdString();
    EXPECT_TRUE(err.contains("cut.avi: not evaluated: the movie is damaged.")) << err.toStdString();  // the summary's log
    // An empty difference means the Slurm workbook matches the reference cell for cell.
    EXPECT_EQ(WorkbookDifference(WorkbookCells(book), one), "");
    EXPECT_EQ(ResultFiles(), files);
    for (const QString& f : files) EXPECT_EQ(ResultText(f), texts[f]) << f.toStdString();
    // Each task ran as a task of the array and wrote its lines.
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(QFile::exists(job + ids.captured(1) + "_" + QString::number(t) + ".out")) << t;
        // Sorted, the five movies split as a, b | cut, it's a movie | z, so tasks 0 and 1 write
        // two lines and task 2 writes one.
        EXPECT_EQ(ReadBytes(job + "status/" + QString::number(t)).count('\n'), t < 2 ? 2 : 1) << t;
    }
    EXPECT_TRUE(ReadBytes(job + "status/1").contains("cut.avi\tfailed\tnot evaluated: the movie is damaged."));
    EXPECT_TRUE(ReadBytes(job + "status/1").contains("it's a movie.avi\tevaluated\t\n"));
    QStringList listed;
    EXPECT_TRUE(ParseMovieList(ReadBytes(job + "movies"), listed));
    // The movies file lists all five names in sorted order, the damaged one included.
    EXPECT_EQ(listed, (QStringList{"a.avi", "b.avi", "cut.avi", "it's a movie.avi", "z.avi"}));
}

// Task 1 hangs (a stand-in for the program that sleeps in that task) until it is cancelled: its
// two movies are failed ones in the workbook, with the task's end as Slurm tells it.
TEST_F(SlurmTest, AKilledTaskLeavesItsMoviesListedAsFailed) {
    MakeFolder();
    const QString marker = dir.filePath("task 1 started");
    const QString standIn = dir.filePath("tarnix-stand-in");
    WriteBytes(standIn,
               "#!/bin/sh\n"
               "if [ \"$SLURM_ARRAY_TASK_ID\" = 1 ]; then : > " + ShellWord(QFile::encodeName(marker)) + "; sleep 600; fi\n"
               "exec " + ShellWord(QFile::encodeName(kTarnix)) + " \"$@\"\n",
               true);
    QProcess run;
    run.setProcessEnvironment(cluster_->Environment());
    run.start(kTarnix, {"folder", folder, "--slurm", "--movies-per-task", "2", "--wait", "--tarnix", standIn});
    ASSERT_TRUE(run.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(marker) && run.state() == QProcess::Running && waited.elapsed() < 120000) QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(marker)) << run.readAllStandardError().toStdString();
    // The first line of the jobs file is "array <id>"; e.g. "array 41" gives "41".
    const QString arrayId = QString::fromLatin1(ReadBytes(JobFolder() + "jobs")).section('\n', 0, 0).section(' ', 1);
    int code = 0;
    QByteArray cancelErr;
    // "<id>_1" cancels only task 1 of the array.
    cluster_->Run("scancel", {arrayId + "_1"}, &code, &cancelErr);
    ASSERT_EQ(code, 0) << cancelErr.toStdString();
    ASSERT_TRUE(run.waitForFinished(180000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 4) << out.toStdString() << err.toStdString();

    const auto cells = WorkbookCells(folder + "/Tarnix Summary.xlsx");
    // F = 5: the heads on rows 5, 12, 19, 26; movie i on head + 1 + i. Task 1 has movies 2 and 3.
    const QString reason = "not evaluated (job " + arrayId + "_1 ended: CANCELLED)";
    for (int block = 0; block < 4; ++block) {
        for (int i = 0; i < 5; ++i) {
            // Row = head + 1 + i with heads 5 + 7 * block; block 0, movie 2 gives row 8.
            const QString ref = QStringLiteral("Summary!B%1").arg(5 + 7 * block + 1 + i);
            ASSERT_EQ(cells.count(ref), 1u) << ref.toStdString();
            // Only movies 2 and 3 must have the cancellation reason in the cell's second '|'
            // field.
            EXPECT_EQ(cells.at(ref).section('|', 1, 1) == reason, i == 2 || i == 3) << cells.at(ref).toStdString();
        }
    }
    // lower_bound finds the first cell key at or after "a!", so its first two characters must be
    // the sheet prefix itself.
    for (const char* sheet : {"a!", "b!", "z!"}) EXPECT_EQ(cells.lower_bound(sheet)->first.left(2), sheet);
    EXPECT_TRUE(err.contains("it's a movie.avi: " + reason)) << err.toStdString();
    // The cancelled task left no result file for its movie.
    EXPECT_FALSE(QFile::exists(folder + "/Tarnix_it's a movie.csv"));
}

TEST_F(SlurmTest, ARefusedSubmissionLeavesNothingBehind) {
    Synthetic(folder + "/a.avi", 6, 3);
    // The queue is noted first, so a leftover job from this run would show up as a change.
    const QByteArray before = cluster_->Run("squeue", {"-h"});
    QString out, err;
    EXPECT_EQ(RunTarnix({"folder", folder, "--slurm", "--sbatch-option=--partition=no-such-partition"}, cluster_->Environment(),
                  &out, &err),
              1);
    EXPECT_TRUE(err.contains("Slurm refused the array job: sbatch: error:")) << err.toStdString();
    // "nvalid" matches the message whether it starts with "Invalid" or "invalid".
    EXPECT_TRUE(err.contains("nvalid partition")) << err.toStdString();
    // A refused array job leaves no job folder behind: only the movie remains.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"a.avi"});
    EXPECT_EQ(cluster_->Run("squeue", {"-h"}), before);
    EXPECT_EQ(out, "");
}

}  // namespace
