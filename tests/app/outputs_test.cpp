// What the commands and the windows write, and what they refuse: an output never replaces the movie
// it comes from or anything but a regular file, two outputs of one command are two files, folders
// must be folders, names are bytes, paths are never taken relative to another folder; `--` ends the
// options of every command, damaged movies and contradictory nuclei settings stop every command.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <map>
#include <random>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/filenames.h"
#include "core/thresholds.h"
#include "platform/hooks.h"
#include "tests/app/windowfixture.h"
#include "tests/platform/filesizelimit.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"

using namespace mediatest;

namespace {

const QString kTarnix = QStringLiteral(TARNIX_BINARY_DIR "/tarnix");

// What a folder holds: names with their kind and, for files, their bytes.
std::map<QString, QByteArray> Snapshot(const QString& folder) {
    std::map<QString, QByteArray> files;
    QStringList names;
    FolderEntryNames(folder, names, nullptr);
    for (const QString& n : names) {
        const QString path = folder + "/" + n;
        struct stat st {};
        lstat(EncodeFileName(path).constData(), &st);
        files[n] = S_ISREG(st.st_mode) ? ReadFile(path) : QByteArray::number(st.st_mode, 8);
    }
    return files;
}

class OutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        movie = dir.filePath("m.avi");
        ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 96, 12, 6)));
    }
    Outcome Tarnix(const QStringList& args) { return Run(kTarnix, args, QProcessEnvironment::systemEnvironment()); }
    // A shell script in the test folder, with $TARNIX and $MOVIE set: for names that are not UTF-8
    // and working folders no QProcess can enter.
    Outcome Shell(const QString& script) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNIX", kTarnix);
        env.insert("MOVIE", movie);
        return Run("/bin/bash", {"-c", script}, env);
    }
    Outcome Run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        return RunProcess(program, args, dir.path(), env);
    }
    void MakeFifo(const QString& path) { ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0); }
    QTemporaryDir dir;
    QString movie;
};

TEST_F(OutputsTest, CommandsRefuseTheMovieAndWhatIsNotARegularFile) {
    const QString hard = dir.filePath("hard.avi"), link = dir.filePath("link.avi"), fifo = dir.filePath("fifo");
    ASSERT_EQ(::link(QFile::encodeName(movie).constData(), QFile::encodeName(hard).constData()), 0);
    ASSERT_TRUE(QFile::link(movie, link));
    MakeFifo(fifo);
    ASSERT_TRUE(QDir().mkdir(dir.filePath("sub")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("csvfifo")));
    MakeFifo(dir.filePath("csvfifo/Tarnix_m.csv"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("xlsxmovie")));
    ASSERT_EQ(::link(QFile::encodeName(movie).constData(), QFile::encodeName(dir.filePath("xlsxmovie/Tarnix_m.xlsx")).constData()), 0);
    // A device node of our own (never the system's /dev/null), when we may make one.
    const QString node = dir.filePath("node");
    const bool root = geteuid() == 0 && mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    const QStringList compare{"compare", movie, "--reference", "1-2", "--difference", "6-8"};
    const QString same = "is the same file as the movie \"" + movie + "\"";
    const struct {
        QStringList args;
        int status;
        QString says;
        bool needsRoot = false;
    } cases[] = {
        {{"movie", movie, "--out", movie}, 1, "Cannot write the clip \"" + movie + "\": it " + same},
        {{"movie", movie, "--out", "m.avi"}, 1, same},
        {{"movie", movie, "--out", hard}, 1, same},
        {{"movie", movie, "--picture", "1", link}, 1, "Cannot write the picture \"" + link + "\": it " + same},
        {{"movie", movie, "--picture", "1", fifo}, 1, "it is a named pipe (FIFO), not a regular file"},
        {{"movie", movie, "--out", dir.filePath("sub")}, 1, "it is a folder, not a regular file"},
        {{"movie", movie, "--out", node}, 1, "it is a device, not a regular file", true},
        {compare + QStringList{"--jpeg", hard}, 1, same},
        {compare + QStringList{"--pov", fifo}, 1, "Cannot write the scene \"" + fifo + "\": it is a named pipe"},
        {compare + QStringList{"--jpeg", dir.filePath("ok.jpg"), "--pov", node}, 1, "it is a device", true},
        {compare + QStringList{"--jpeg", dir.filePath("F"), "--pov", dir.filePath("F")}, 2,
         "the picture and the scene would be the same file"},
        {compare + QStringList{"--jpeg", hard, "--pov", hard}, 2, "would be the same file"},
        {{"evaluate", movie, "--out-dir", dir.filePath("csvfifo")}, 1,
         "Cannot write the result file \"" + dir.filePath("csvfifo/Tarnix_m.csv") + "\": it is a named pipe"},
        {{"evaluate", movie, "--out-dir", dir.filePath("xlsxmovie")}, 1,
         "Cannot write the workbook \"" + dir.filePath("xlsxmovie/Tarnix_m.xlsx") + "\": it " + same},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        const auto before = Snapshot(dir.path());
        const auto beforeCsv = Snapshot(dir.filePath("csvfifo"));
        const auto beforeXlsx = Snapshot(dir.filePath("xlsxmovie"));
        const Outcome r = Tarnix(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << what;
        // Nothing written, nothing replaced.
        EXPECT_EQ(Snapshot(dir.path()), before) << what;
        EXPECT_EQ(Snapshot(dir.filePath("csvfifo")), beforeCsv) << what;
        EXPECT_EQ(Snapshot(dir.filePath("xlsxmovie")), beforeXlsx) << what;
    }
}

TEST_F(OutputsTest, FoldersMustBeFoldersAndEveryCommandTakesTheEndOfOptions) {
    const struct {
        QStringList args;
        QString says;
    } notFolders[] = {
        {{"folder", movie}, "the folder " + movie + ": it is not a folder"},
        {{"folder", dir.filePath("none")}, "the folder " + dir.filePath("none") + ": it does not exist"},
        {{"evaluate", movie, "--out-dir", movie}, "the output folder " + movie + ": it is not a folder"},
    };
    for (const auto& c : notFolders) {
        const Outcome r = Tarnix(c.args);
        EXPECT_EQ(r.status, 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }

    ASSERT_TRUE(QFile::copy(movie, dir.filePath("-dash.avi")));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("-run")));
    ASSERT_TRUE(QFile::copy(movie, dir.filePath("-run/a.avi")));
    const struct {
        QStringList args;
        QString writes;
    } dashes[] = {
        {{"compare", "--reference", "1-2", "--difference", "6-8", "--jpeg", "d.jpg", "--", "-dash.avi"}, "d.jpg"},
        {{"movie", "--picture", "2", "p.jpg", "--", "-dash.avi"}, "p.jpg"},
        {{"evaluate", "--result-only", "--", "-dash.avi"}, "Tarnix_-dash.csv"},
        {{"folder", "--stop", "6", "--", "-run"}, "-run/Tarnix Summary.xlsx"},
    };
    for (const auto& c : dashes) {
        const Outcome r = Tarnix(c.args);
        EXPECT_EQ(r.status, 0) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(QFileInfo(dir.filePath(c.writes)).isFile()) << c.writes.toStdString();
    }
}

TEST_F(OutputsTest, DamagedMoviesStopMovieAndCompareUnlessAccepted) {
    // The last frame cut short: frames are lost.
    const QString damaged = dir.filePath("cut.avi");
    QByteArray bytes = ReadFile(movie);
    bytes.truncate(bytes.lastIndexOf("idx1") - 500);
    ASSERT_TRUE(WriteFile(damaged, bytes));
    const struct {
        QStringList args;
        QString writes;
    } cases[] = {
        {{"movie", damaged, "--out", dir.filePath("clip.avi")}, "clip.avi"},
        {{"movie", damaged, "--picture", "1", dir.filePath("p.jpg")}, "p.jpg"},
        {{"compare", damaged, "--reference", "1-2", "--difference", "6-8", "--pov", dir.filePath("s.pov")}, "s.pov"},
    };
    for (const auto& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        Outcome r = Tarnix(c.args);
        EXPECT_EQ(r.status, 5) << what << "\n" << r.err.toStdString();
        EXPECT_GE(r.err.count(damaged), 2) << r.err.toStdString();  // its warning and the refusal
        EXPECT_TRUE(r.err.contains("--accept-damaged")) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.writes))) << what;
        r = Tarnix(c.args + QStringList{"--accept-damaged"});
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(QFileInfo(dir.filePath(c.writes)).isFile()) << what;
    }
    for (const QString& command : {"movie", "compare"})
        EXPECT_TRUE(Tarnix({command, "--help"}).out.contains("--accept-damaged")) << command.toStdString();
}

TEST_F(OutputsTest, ContradictoryNucleiSettingsAreAUsageError) {
    const struct {
        QStringList options;
        QString rule;
    } cases[] = {
        {{"--low-cutoff", "40", "--nucleus-level", "30"}, "the low cut-off (40) must not lie above the nucleus level (30)"},
        {{"--min-size", "50", "--max-size", "40"}, "the minimum nucleus size (50) must not lie above the maximum size (40)"},
    };
    const QStringList commands[] = {
        {"evaluate", movie},
        {"folder", dir.path()},
        {"compare", movie, "--reference", "1-2", "--difference", "6-8", "--nuclei", "20", "--jpeg", "x.jpg"},
    };
    const auto before = Snapshot(dir.path());
    for (const QStringList& command : commands)
        for (const auto& c : cases) {
            const Outcome r = Tarnix(command + c.options);
            EXPECT_EQ(r.status, 2) << (command + c.options).join(' ').toStdString();
            EXPECT_TRUE(r.err.contains("the nuclei settings contradict each other: " + c.rule)) << r.err.toStdString();
        }
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_TRUE(Tarnix({"--help"}).out.contains("low cut-off <= nucleus level"));
    EXPECT_TRUE(Tarnix({"compare", "--help"}).out.contains("low cut-off <= nucleus level"));
    // What the window's bars can reach is accepted: their ends, and a nucleus level above the high
    // cut-off (with a note).
    Outcome r = Tarnix({"evaluate", movie, "--result-only", "--low-cutoff", "255", "--nucleus-level", "255",
                        "--high-cutoff", "255", "--min-size", "0", "--max-size", "0"});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    r = Tarnix({"evaluate", movie, "--result-only", "--low-cutoff", "254", "--nucleus-level", "255", "--high-cutoff",
                "211"});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("note: the nucleus level (255) lies above the high cut-off (211): every nucleus pixel "
                               "counts as saturated"))
        << r.err.toStdString();
}

TEST_F(OutputsTest, NamesThatAreNotUtf8AreEvaluated) {
    // A folder run lists and evaluates the movie; evaluate opens it by its name and prints the
    // result file's name in its bytes.
    const Outcome r = Shell(R"sh(
        trap 'rm -rf bad' EXIT  # Qt cannot remove what it cannot name
        mkdir bad && cp "$MOVIE" "bad/$(printf 'b\377.avi')" || exit 90
        "$TARNIX" folder bad --stop 6 >/dev/null 2>folder.err || exit 91
        test -f "bad/$(printf 'Tarnix_b\377.csv')" || exit 92
        "$TARNIX" evaluate "bad/$(printf 'b\377.avi')" --result-only >out.txt || exit 93
        test "$(cat out.txt)" = "$PWD/bad/$(printf 'Tarnix_b\377.csv')" || exit 94
    )sh");
    EXPECT_EQ(r.status, 0) << r.err.toStdString() << ReadFile(dir.filePath("folder.err")).toStdString();
    EXPECT_TRUE(ReadFile(dir.filePath("folder.err")).contains("movie 1 of 1: b\xEF\xBF\xBD.avi: evaluating"));
}

TEST_F(OutputsTest, AWorkingFolderTooDeepToNameIsRefused) {
    ASSERT_FALSE(QFileInfo::exists("/Tarnix_a.csv"));
    const Outcome r = Shell(R"sh(
        top=$PWD
        d=dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd
        for i in $(seq 45); do mkdir $d && cd -P $d || exit 90; done
        cp "$MOVIE" a.avi || exit 91
        "$TARNIX" evaluate a.avi; echo "evaluate $?"
        "$TARNIX" folder .; echo "folder $?"
        "$TARNIX" movie a.avi --picture 1 p.jpg; echo "movie $?"
        ls
        cd "$top" && rm -rf $d
    )sh");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "evaluate 1\nfolder 1\nmovie 1\na.avi\n");
    EXPECT_EQ(r.err.count("the working folder lies deeper than the system's path limit"), 3) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists("/Tarnix_a.csv"));
    EXPECT_FALSE(QFileInfo::exists("/Tarnix Summary.xlsx"));
}

// The movie a result file names on its "File:" line ("" when it has none).
QString FileLine(const QString& resultFile) {
    for (const QByteArray& line : ReadFile(resultFile).split('\n'))
        if (line.startsWith("File:\t")) return QString::fromLocal8Bit(line.mid(6).trimmed());
    return QString();
}

// A memory file system mounted on folder while the object lives (root only): the files given are
// copied in, then it is made read-only.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(const QString& folder, const QStringList& copies = {}) : path_(QFile::encodeName(folder)) {
        if (!QDir().mkpath(folder) || geteuid() != 0 || mount("tmpfs", path_.constData(), "tmpfs", 0, "size=1m") != 0)
            return;
        mounted_ = true;
        for (const QString& c : copies) QFile::copy(c, folder + "/" + QFileInfo(c).fileName());
        readOnly_ = mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder() {
        if (mounted_) umount(path_.constData());
    }
    bool ReadOnly() const { return readOnly_; }

private:
    QByteArray path_;
    bool mounted_ = false, readOnly_ = false;
};

// "a.avi" and "a.b.avi" share the result file Tarnix_a.csv: evaluate does not replace the results
// of a movie of another file name (in whichever folder it was evaluated) unless told to.
TEST_F(OutputsTest, AnotherMoviesResultFileIsKeptUnlessOverwriteIsGiven) {
    for (const QString& name : {"a.avi", "a.b.avi", "elsewhere/a.avi"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dir.filePath(name)).path()));
        ASSERT_TRUE(QFile::copy(movie, dir.filePath(name)));
    }
    const QString csv = dir.filePath("Tarnix_a.csv");
    const QString a = dir.filePath("a.avi"), ab = dir.filePath("a.b.avi"), elsewhere = dir.filePath("elsewhere/a.avi");
    const struct {
        QStringList args;
        int status;
        QString named;  // the movie on the result file's "File:" line afterwards
    } steps[] = {
        {{"evaluate", "a.avi"}, 0, a},
        {{"evaluate", "a.b.avi"}, 1, a},
        {{"evaluate", "a.b.avi", "--result-only", "--pictures"}, 1, a},
        {{"evaluate", "elsewhere/a.avi", "--out-dir", "."}, 0, elsewhere},  // the same file name
        {{"evaluate", "a.b.avi", "--overwrite"}, 0, ab},
        {{"evaluate", "a.avi", "--result-only"}, 1, ab},
        {{"evaluate", "a.b.avi", "--result-only"}, 0, ab},
    };
    for (const auto& step : steps) {
        const std::string what = step.args.join(' ').toStdString();
        const auto before = Snapshot(dir.path());
        const Outcome r = Tarnix(step.args);
        EXPECT_EQ(r.status, step.status) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(FileLine(csv), step.named) << what;
        if (step.status == 0) continue;
        const QString movieRun = dir.filePath(step.args[1]);
        EXPECT_TRUE(r.err.contains(QStringLiteral("the result file %1 holds the results of the movie %2; evaluating %3 "
                                                  "would replace them. Give --overwrite to replace them.")
                                       .arg(csv, FileLine(csv), movieRun)))
            << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << what;
        EXPECT_EQ(Snapshot(dir.path()), before) << what;  // nothing read, nothing written
    }
    EXPECT_TRUE(Tarnix({"--help"}).out.contains("--overwrite"));
}

// A folder that takes no new file (read-only, missing, a file on the way) is found before the movie
// is read: the movie here is damaged, which a reading would report with status 5.
TEST_F(OutputsTest, UnwritableFoldersAreFoundBeforeTheMovieIsRead) {
    const QString cut = dir.filePath("cut.avi");
    QByteArray bytes = ReadFile(movie);
    bytes.truncate(bytes.lastIndexOf("idx1") - 500);
    ASSERT_TRUE(WriteFile(cut, bytes));
    ASSERT_TRUE(WriteFile(dir.filePath("plain"), "a file"));
    const ReadOnlyFolder ro(dir.filePath("ro"), {cut});
    const QString notDir = QString::fromLocal8Bit(strerror(ENOTDIR)), missing = QString::fromLocal8Bit(strerror(ENOENT)),
                  readOnly = QString::fromLocal8Bit(strerror(EROFS));
    const QStringList compare{"compare", cut, "--reference", "1-2", "--difference", "6-8"};
    const struct {
        QStringList args;
        QString says;
        bool needsRoot = false;
    } cases[] = {
        {compare + QStringList{"--jpeg", dir.filePath("plain/x.jpg")},
         "Cannot write the picture \"" + dir.filePath("plain/x.jpg") + "\": " + notDir},
        {compare + QStringList{"--jpeg", dir.filePath("x.jpg"), "--pov", dir.filePath("none/s.pov")},
         "Cannot write the scene \"" + dir.filePath("none/s.pov") + "\": " + missing},
        {{"movie", cut, "--picture", "1", dir.filePath("plain/p.jpg")},
         "Cannot write the picture \"" + dir.filePath("plain/p.jpg") + "\": " + notDir},
        {{"movie", cut, "--out", dir.filePath("none/clip.avi")},
         "Cannot write the clip \"" + dir.filePath("none/clip.avi") + "\": " + missing},
        {{"evaluate", cut, "--out-dir", dir.filePath("ro")},
         "Cannot write the result file \"" + dir.filePath("ro/Tarnix_cut.csv") + "\": " + readOnly, true},
        {{"folder", dir.filePath("ro"), "--stop", "6"},
         "Cannot write the workbook \"" + dir.filePath("ro/Tarnix Summary.xlsx") + "\": " + readOnly, true},
        {compare + QStringList{"--pov", dir.filePath("ro/s.pov")},
         "Cannot write the scene \"" + dir.filePath("ro/s.pov") + "\": " + readOnly, true},
        {{"movie", cut, "--out", dir.filePath("ro/clip.avi")},
         "Cannot write the clip \"" + dir.filePath("ro/clip.avi") + "\": " + readOnly, true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !ro.ReadOnly()) continue;
        const std::string what = c.args.join(' ').toStdString();
        const auto before = Snapshot(dir.path());
        const Outcome r = Tarnix(c.args);
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << what << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("damaged")) << what << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("evaluating")) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(Snapshot(dir.path()), before) << what;
    }
}

// A run that fails half-way (a full disk at its last file) replaces none of its files: the result
// file of an earlier run stays with its workbook, nothing new appears.
TEST_F(OutputsTest, ARunThatFailsHalfWayReplacesNoneOfItsFiles) {
    Outcome r = Tarnix({"evaluate", movie, "--refine-fits"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const auto before = Snapshot(dir.path());
    ASSERT_EQ(before.count("Tarnix_m.xlsx"), 1u);
    // The files of the earlier run fit under the limit (in KiB), the overview picture and the
    // workbook's scratch file do not.
    const qint64 largest = std::max({QFileInfo(dir.filePath("Tarnix_m.csv")).size(),
                                     QFileInfo(dir.filePath("Tarnix_m.xlsx")).size(),
                                     QFileInfo(dir.filePath("Tarnix_m_fits.csv")).size()});
    const QString limit = QString::number(largest / 1024 + 2);
    r = Shell("trap '' XFSZ; ulimit -f " + limit +
              "; exec \"$TARNIX\" evaluate \"$MOVIE\" --refine-fits --pictures --delta 3");
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Cannot write the ") && r.err.contains(QString::fromLocal8Bit(strerror(EFBIG))))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(Snapshot(dir.path()), before);
    // Without the limit the same run puts all four in place.
    r = Tarnix({"evaluate", movie, "--refine-fits", "--pictures", "--delta", "3"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count('\n'), 4) << r.out.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("Tarnix_m_overview.png")).isFile());
}

// A symbolic link planted at an output's name is replaced by the output; the file it names (here
// another movie) stays as it was.
TEST_F(OutputsTest, ALinkAtAnOutputsNameIsReplacedNotWrittenThrough) {
    ASSERT_TRUE(QDir().mkdir(dir.filePath("other")));
    const QString other = dir.filePath("other/other.avi");
    ASSERT_TRUE(QFile::copy(movie, other));
    const QByteArray otherBytes = ReadFile(other);
    const QString names[] = {"Tarnix_m.csv", "Tarnix_m.xlsx", "Tarnix_m_fits.csv", "Tarnix_m_overview.png"};
    for (const QString& name : names) ASSERT_TRUE(QFile::link("other/other.avi", dir.filePath(name)));
    const Outcome r = Tarnix({"evaluate", movie, "--refine-fits", "--pictures"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const QString& name : names) {
        EXPECT_FALSE(QFileInfo(dir.filePath(name)).isSymLink()) << name.toStdString();
        EXPECT_TRUE(QFileInfo(dir.filePath(name)).isFile()) << name.toStdString();
    }
    EXPECT_EQ(FileLine(dir.filePath("Tarnix_m.csv")), movie);
    EXPECT_EQ(ReadFile(other), otherBytes);
    EXPECT_EQ(QDir(dir.filePath("other")).entryList(QDir::Files | QDir::Hidden), QStringList{"other.avi"});

    // A picture and a scene whose names are a file and a link to it are two files: the link is replaced.
    ASSERT_TRUE(QFile::link(dir.filePath("F"), dir.filePath("Flink")));  // to a file not there yet
    const Outcome c = Tarnix({"compare", movie, "--reference", "1-2", "--difference", "6-8", "--jpeg",
                              dir.filePath("F"), "--pov", dir.filePath("Flink")});
    EXPECT_EQ(c.status, 0) << c.err.toStdString();
    EXPECT_FALSE(QFileInfo(dir.filePath("Flink")).isSymLink());
    EXPECT_TRUE(ReadFile(dir.filePath("F")).startsWith("\xFF\xD8"));  // the JPEG picture
    EXPECT_FALSE(ReadFile(dir.filePath("Flink")).startsWith("\xFF\xD8"));
}

// The window's "Excel": neither file may replace the movie or a named pipe; nothing is written then.
class ExcelTargetsTest : public WindowFixture {};

TEST_F(ExcelTargetsTest, RefusedTargetsWriteNothing) {
    const QString movie = dir.filePath("w.avi");
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 96, 12, 6)));
    TMDIChild* c = Open(movie);
    ASSERT_NE(c, nullptr);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_TRUE(c->LastRunFoundCells);

    const QString csv = dir.filePath("Tarnix_w.csv"), xlsx = dir.filePath("Tarnix_w.xlsx");
    ASSERT_EQ(mkfifo(QFile::encodeName(csv).constData(), 0600), 0);
    const auto before = Snapshot(dir.path());
    c->Button3->click();
    QStringList m = TakeMessages();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0], "Cannot write the result file \"" + csv + "\": it is a named pipe (FIFO), not a regular file");
    EXPECT_EQ(Snapshot(dir.path()), before);

    QFile::remove(csv);
    ASSERT_EQ(::link(QFile::encodeName(movie).constData(), QFile::encodeName(xlsx).constData()), 0);
    const QByteArray movieBytes = ReadFile(movie);
    c->Button3->click();
    m = TakeMessages();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].startsWith("Cannot write the workbook \"" + xlsx + "\": it is the same file as the movie \"" +
                                movie + "\""))
        << m[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(csv));
    EXPECT_EQ(ReadFile(movie), movieBytes);
    EXPECT_TRUE(TakeOpenedFiles().isEmpty());
}

// "Excel" asks before it replaces the results of a movie of another file name ("a.avi" for
// "a.b.avi"); No (also when nobody answers) keeps them and writes nothing.
TEST_F(ExcelTargetsTest, AsksBeforeReplacingAnotherMoviesResults) {
    const QString movie = dir.filePath("a.b.avi");
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 96, 12, 6)));
    TMDIChild* c = Open(movie);
    ASSERT_NE(c, nullptr);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_TRUE(c->LastRunFoundCells);
    const QString csv = dir.filePath("Tarnix_a.csv"), xlsx = dir.filePath("Tarnix_a.xlsx");
    const QByteArray others = "General info\r\n\r\nFile:\t" + QFile::encodeName(dir.filePath("a.avi")) + "\r\n";
    ASSERT_TRUE(WriteFile(csv, others));
    const QString question = "The result file \"" + csv + "\" holds the results of the movie \"" + dir.filePath("a.avi") +
                             "\".\nReplace them with the results of \"" + movie + "\"?";
    const struct {
        int answer;  // -1: none prepared
        bool replaced;
    } cases[] = {{-1, false}, {0, false}, {1, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answer);
        if (k.answer >= 0) PrepareQuestionAnswer(k.answer == 1);
        c->Button3->click();
        EXPECT_EQ(TakeMessages(), QStringList{question});
        if (!k.replaced) {
            EXPECT_EQ(ReadFile(csv), others);
            EXPECT_FALSE(QFileInfo::exists(xlsx));
            EXPECT_TRUE(TakeOpenedFiles().isEmpty());
        } else {
            EXPECT_EQ(FileLine(csv), movie);
            EXPECT_TRUE(QFileInfo(xlsx).isFile());
            EXPECT_EQ(TakeOpenedFiles(), QStringList{xlsx});
        }
    }
    // Its own results are replaced without a question.
    c->Button3->click();
    EXPECT_TRUE(TakeMessages().isEmpty());
    EXPECT_EQ(TakeOpenedFiles(), QStringList{xlsx});
}

// "Excel" puts the result file and the workbook in place together: a workbook that fails (a full
// disk) leaves the earlier result file and workbook as they were.
TEST_F(ExcelTargetsTest, AWorkbookThatFailsLeavesTheEarlierFiles) {
    const QString movie = dir.filePath("w.avi");
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 96, 12, 6)));
    TMDIChild* c = Open(movie);
    ASSERT_NE(c, nullptr);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_TRUE(c->LastRunFoundCells);
    const QString csv = dir.filePath("Tarnix_w.csv"), xlsx = dir.filePath("Tarnix_w.xlsx");
    c->Button3->click();
    ASSERT_TRUE(TakeMessages().isEmpty());
    TakeOpenedFiles();
    const qint64 csvSize = QFileInfo(csv).size();
    ASSERT_GT(QFileInfo(xlsx).size(), csvSize + 1024);
    const QByteArray oldCsv = "General info\r\n\r\nFile:\t" + QFile::encodeName(movie) + "\r\n";
    ASSERT_TRUE(WriteFile(csv, oldCsv));
    ASSERT_TRUE(WriteFile(xlsx, "old workbook"));
    {
        const FileSizeLimit limit(rlim_t(csvSize + 512));
        c->Button3->click();
    }
    const QStringList m = TakeMessages();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].contains(xlsx) && m[0].contains(QString::fromLocal8Bit(strerror(EFBIG))) &&
                m[0].endsWith("\nNothing was written."))
        << m[0].toStdString();
    EXPECT_EQ(ReadFile(csv), oldCsv);
    EXPECT_EQ(ReadFile(xlsx), "old workbook");
    EXPECT_TRUE(TakeOpenedFiles().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"Tarnix_w.csv", "Tarnix_w.xlsx", "w.avi"}));
}

// Every setting the window's bars can reach is one the commands accept (the bars can leave the
// nucleus level above the high cut-off, which the commands take with a note).
TEST_F(ExcelTargetsTest, EveryOrderTheBarsReachIsAccepted) {
    TMDIChild* c = Open(WriteMovie(dir, "t.avi", 2, 4, 4, [](int, int, int) { return Bgr(0, 0, 0); }));
    ASSERT_NE(c, nullptr);
    QScrollBar* bars[] = {c->ScrollBar5, c->ScrollBar6, c->ScrollBar9, c->ScrollBar7, c->ScrollBar8};
    // A walk over the bars, each step to an end of its range, next to one, or anywhere.
    std::mt19937 random(5);
    for (int step = 0; step < 3000; ++step) {
        QScrollBar* bar = bars[random() % 5];
        const int top = bar->maximum(), picks[] = {0, 1, 2, top - 2, top - 1, top, int(random() % (top + 1))};
        bar->setValue(picks[random() % 7]);
        const NucleiThresholds t{c->ScrollBar5->value(), c->ScrollBar6->value(), c->ScrollBar9->value(),
                                 c->ScrollBar7->value(), c->ScrollBar8->value()};
        ASSERT_EQ(ThresholdOrderProblem(t), "") << t.lowCutOff << " " << t.nucleusLevel << " " << t.highCutOff << " "
                                                << t.minSize << " " << t.maxSize;
    }
}

}  // namespace
