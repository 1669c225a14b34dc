// Output files written whole or not at all, the targets they refuse, file names as bytes and paths
// made absolute without guessing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/filenames.h"
#include "core/thresholds.h"
#include "core/wholefile.h"
#include "tests/platform/filesizelimit.h"

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
QStringList Entries(const QString& folder) {
    QStringList names;
    EXPECT_TRUE(FolderEntryNames(folder, names, nullptr));
    names.sort();
    return names;
}

// Runs body in a child process; its exit status (128 + signal when it was killed).
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Sets a file's modification time back by seconds.
void Age(const QString& path, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, EncodeFileName(path).constData(), times, 0), 0);
}

class NamedTemporaries {
public:
    NamedTemporaries() { WholeFile::UseNamedTemporariesOnly(true); }
    ~NamedTemporaries() { WholeFile::UseNamedTemporariesOnly(false); }
};

TEST(WholeFile, ReplacesWholeAndKeepsPermissions) {
    QTemporaryDir dir;
    QString reason;
    const QString file = dir.filePath("result.csv");
    Put(file, "old");
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0640), 0);
    {
        WholeFile w(file);
        ASSERT_TRUE(w.Open(&reason)) << reason.toStdString();
        ASSERT_TRUE(w.Write(QByteArray("new contents"), &reason));
        ASSERT_TRUE(w.WriteAt(0, "N", 1, &reason));
        // Nothing new shows in the folder and the old file is there until the commit.
        EXPECT_EQ(Entries(dir.path()), QStringList{"result.csv"});
        EXPECT_EQ(Bytes(file), "old");
        ASSERT_TRUE(w.Commit(&reason)) << reason.toStdString();
    }
    EXPECT_EQ(Bytes(file), "New contents");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A link at the name is replaced itself (WholeFile.ALinkAtTheNameIsReplacedNotWrittenThrough).
    ASSERT_TRUE(QFile::link(file, dir.filePath("link.csv")));
    ASSERT_TRUE(WriteWholeFile(dir.filePath("link.csv"), "via link", &reason)) << reason.toStdString();
    EXPECT_FALSE(QFileInfo(dir.filePath("link.csv")).isSymLink());
    EXPECT_EQ(Bytes(file), "New contents");
    ASSERT_TRUE(WriteWholeFile(file, "via link", &reason)) << reason.toStdString();

    // Dropped or failing half-way: the old file stays, nothing is left.
    {
        WholeFile w(file);
        ASSERT_TRUE(w.Open(&reason));
        ASSERT_TRUE(w.Write(QByteArray("never"), &reason));
        EXPECT_FALSE(w.WriteAt(4, "xx", 2, &reason));  // past what was written
    }
    EXPECT_EQ(Bytes(file), "via link");
    {
        // Flushed to the disk is not in place: dropped, the old file stays.
        WholeFile w(file);
        ASSERT_TRUE(w.Open(&reason));
        ASSERT_TRUE(w.Write(QByteArray("flushed"), &reason));
        ASSERT_TRUE(w.Flush(&reason)) << reason.toStdString();
        EXPECT_EQ(Bytes(file), "via link");
    }
    EXPECT_EQ(Bytes(file), "via link");
    EXPECT_FALSE(WholeFile(file).Flush(&reason));  // never opened
    EXPECT_FALSE(WriteWholeFile(dir.filePath("no/folder/x.csv"), "x", &reason));
    EXPECT_EQ(reason, QString::fromLocal8Bit(strerror(ENOENT)));
    EXPECT_EQ(Entries(dir.path()), (QStringList{"link.csv", "result.csv"}));
}

// A symbolic link planted at an output's name (one that names another movie, say) is replaced by the
// new file; the file it names is never written, in both ways of writing and in a group.
TEST(WholeFile, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath("out")));
    const QString other = dir.filePath("other.avi");
    const struct {
        const char* name;
        QString linkTo;  // what the link at the output's name names
    } cases[] = {
        {"relative, into another folder", QStringLiteral("../other.avi")},
        {"absolute", other},
        {"a chain of links", QStringLiteral("chain")},
        {"dangling", QStringLiteral("../gone/nothing.png")},
    };
    for (const bool named : {false, true})
        for (const bool grouped : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary" : "") + (grouped ? ", in a group" : ""));
                Put(other, "another movie");
                ASSERT_EQ(chmod(QFile::encodeName(other).constData(), 0600), 0);
                const QString output = dir.filePath("out/Tarnix_a_overview.png");
                const QString chain = dir.filePath("out/chain");
                QFile::remove(output);
                QFile::remove(chain);
                ASSERT_TRUE(QFile::link("../other.avi", chain));
                ASSERT_EQ(symlink(QFile::encodeName(c.linkTo).constData(), QFile::encodeName(output).constData()), 0);
                WholeFile::UseNamedTemporariesOnly(named);
                QString reason;
                bool ok = false;
                if (grouped) {
                    OutputGroup group;
                    ok = WriteWholeFile(output, "picture", &reason);
                    EXPECT_TRUE(QFileInfo(output).isSymLink());  // nothing changed before the group's commit
                    ok = ok && group.Commit(&reason);
                } else {
                    ok = WriteWholeFile(output, "picture", &reason);
                }
                WholeFile::UseNamedTemporariesOnly(false);
                ASSERT_TRUE(ok) << reason.toStdString();
                EXPECT_FALSE(QFileInfo(output).isSymLink());
                EXPECT_EQ(Bytes(output), "picture");
                EXPECT_EQ(Bytes(other), "another movie");
                struct stat st {};
                ASSERT_EQ(lstat(QFile::encodeName(output).constData(), &st), 0);
                EXPECT_NE(st.st_mode & 0777, 0600u);  // the named file's permissions are not taken over
                EXPECT_EQ(Entries(dir.filePath("out")), (QStringList{"Tarnix_a_overview.png", "chain"}));
                EXPECT_EQ(Entries(dir.path()), (QStringList{"other.avi", "out"}));
            }
}

TEST(WholeFile, AKilledWriterLeavesNothingOrALeftoverTheNextWriteRemoves) {
    QTemporaryDir dir;
    const QString target = dir.filePath("Tarnix Summary.xlsx");
    const auto killedWhileWriting = [&] {
        return InChild([&] {
            WholeFile w(target);
            QString reason;
            if (!w.Open(&reason) || !w.Write(QByteArray(100000, 'x'), &reason)) return 1;
            raise(SIGKILL);
            return 2;
        });
    };
    // An unnamed temporary file vanishes with its process.
    EXPECT_EQ(killedWhileWriting(), 128 + SIGKILL);
    EXPECT_TRUE(Entries(dir.path()).isEmpty()) << Entries(dir.path()).join(", ").toStdString();

    // A named one stays behind; the first write into the folder by another process removes it once
    // it is a minute old and no writer holds it, and leaves the file of a live writer alone.
    const NamedTemporaries named;
    EXPECT_EQ(killedWhileWriting(), 128 + SIGKILL);
    const QStringList left = Entries(dir.path());
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(".Tarnix Summary.xlsx.tarnix-")) << left[0].toStdString();

    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    const pid_t live = fork();
    if (live == 0) {  // a writer that is still at work
        WholeFile w(dir.filePath("live.avi"));
        QString reason;
        const bool ok = w.Open(&reason) && w.Write(QByteArray("clip"), &reason);
        char c = ok ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(3);
        _exit(ok && w.Commit(&reason) ? 0 : 4);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    for (const QString& name : Entries(dir.path())) Age(dir.filePath(name), 120);
    QString reason;
    ASSERT_TRUE(WriteWholeFile(dir.filePath("other.csv"), "x", &reason)) << reason.toStdString();
    QStringList now = Entries(dir.path());
    ASSERT_EQ(now.size(), 2) << now.join(", ").toStdString();
    EXPECT_TRUE(now[0].startsWith(".live.avi.tarnix-")) << now[0].toStdString();
    EXPECT_EQ(now[1], "other.csv");
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(live, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(Entries(dir.path()), (QStringList{"live.avi", "other.csv"}));
    EXPECT_EQ(Bytes(dir.filePath("live.avi")), "clip");
}

TEST(WholeFile, AFullDiskGivesTheSystemsReason) {
    QTemporaryDir dir;
    QString reason;
    const QString file = dir.filePath("scene.pov");
    {
        // The write crosses the limit: part of it is taken, then the rest is refused.
        const FileSizeLimit limit(1000);
        EXPECT_FALSE(WriteWholeFile(file, QByteArray(5000, 'x'), &reason));
    }
    EXPECT_EQ(reason, QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_FALSE(QFile::exists(file));

    // A real full disk: a small memory file system (root only).
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkdir(small));
    if (geteuid() != 0 || mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small file system needs root";
    struct Unmount {
        QByteArray path;
        ~Unmount() { umount(path.constData()); }
    } unmount{QFile::encodeName(small)};
    EXPECT_FALSE(WriteWholeFile(small + "/big.csv", QByteArray(200000, 'x'), &reason));
    EXPECT_EQ(reason, QString::fromLocal8Bit(strerror(ENOSPC)));
    EXPECT_TRUE(Entries(small).isEmpty());
}

TEST(OutputProblem, RefusesWhatIsNotARegularFileAndTheInputs) {
    QTemporaryDir dir;
    const QString movie = dir.filePath("m.avi");
    Put(movie, "movie");
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder")));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("fifo"), dir.filePath("fifolink")));
    ASSERT_EQ(link(QFile::encodeName(movie).constData(), QFile::encodeName(dir.filePath("hard.avi")).constData()), 0);
    ASSERT_TRUE(QFile::link(movie, dir.filePath("soft.avi")));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("sub")));
    Put(dir.filePath("plain.csv"), "plain");
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(mknod(QFile::encodeName(dir.filePath("null")).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);

    const QString sameMovie = QStringLiteral("it is the same file as the movie \"%1\"").arg(movie);
    const struct {
        QString target;
        QString problem;  // the start of OutputProblem's text; "" when it may be written
    } cases[] = {
        {dir.filePath("new.csv"), ""},
        {dir.filePath("plain.csv"), ""},
        {dir.filePath("folder"), "it is a folder, not a regular file"},
        {dir.filePath("fifo"), "it is a named pipe (FIFO), not a regular file"},
        {dir.filePath("fifolink"), "it is a named pipe (FIFO), not a regular file"},
        {root ? dir.filePath("null") : QString(), "it is a device, not a regular file"},
        {movie, sameMovie},
        {dir.filePath("hard.avi"), sameMovie},
        {dir.filePath("soft.avi"), sameMovie},
        {dir.filePath("sub/../m.avi"), sameMovie},
    };
    for (const auto& c : cases) {
        if (c.target.isEmpty()) continue;
        const QString problem = OutputProblem(c.target, {movie});
        EXPECT_TRUE(c.problem.isEmpty() ? problem.isEmpty() : problem.startsWith(c.problem))
            << c.target.toStdString() << ": " << problem.toStdString();
        if (c.problem.isEmpty() || c.problem == sameMovie) continue;
        // The writer refuses it by itself and leaves it as it was.
        QString reason;
        EXPECT_FALSE(WriteWholeFile(c.target, "x", &reason));
        EXPECT_EQ(reason, problem);
    }
    if (root) {
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(dir.filePath("null")).constData(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    // A movie being read is refused by every writer without being named.
    QString reason;
    ProtectInputFiles({movie});
    EXPECT_FALSE(WriteWholeFile(dir.filePath("hard.avi"), "clip", &reason));
    EXPECT_TRUE(reason.startsWith(sameMovie)) << reason.toStdString();
    EXPECT_EQ(Bytes(movie), "movie");

    // Two outputs of one command.
    bool clash = false;
    EXPECT_TRUE(OutputsProblem({{"the picture", dir.filePath("x")}, {"the scene", dir.filePath("sub/../x")}}, {}, &clash)
                    .startsWith("the picture and the scene would be the same file"));
    EXPECT_TRUE(clash);
    EXPECT_TRUE(OutputsProblem({{"the picture", dir.filePath("x.jpg")}, {"the scene", dir.filePath("fifo")}}, {}, &clash)
                    .startsWith(QStringLiteral("Cannot write the scene \"%1\": it is a named pipe").arg(dir.filePath("fifo"))));
    EXPECT_FALSE(clash);
}

// A small memory file system mounted on folder while the object lives (root only).
class SmallFileSystem {
public:
    SmallFileSystem(const QString& folder, const char* options)
        : path_(QFile::encodeName(folder)) {
        mounted_ = QDir().mkpath(folder) && geteuid() == 0 &&
                   mount("tmpfs", path_.constData(), "tmpfs", 0, options) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount(path_.constData());
    }
    bool Mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

TEST(OutputsProblem, AFolderThatTakesNoNewFileIsFoundBeforeAnythingIsWritten) {
    QTemporaryDir dir;
    Put(dir.filePath("plain"), "a file");
    SmallFileSystem readOnly(dir.filePath("ro"), "size=64k,ro");
    const struct {
        QString target;
        QString problem;  // "" when it can be written
        bool needsRoot = false;
    } cases[] = {
        {dir.filePath("x.jpg"), ""},
        {dir.filePath("missing/x.jpg"), QString::fromLocal8Bit(strerror(ENOENT))},
        {dir.filePath("plain/x.jpg"), QString::fromLocal8Bit(strerror(ENOTDIR))},
        {dir.filePath("ro/x.jpg"), QString::fromLocal8Bit(strerror(EROFS)), true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !readOnly.Mounted()) continue;
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(OutputFolderProblem(c.target), c.problem);
        // The first output whose folder takes no file is named, after the other checks.
        const QString problem =
            OutputsProblem({{"the scene", dir.filePath("ok.pov")}, {"the picture", c.target}}, {});
        EXPECT_EQ(problem, c.problem.isEmpty() ? QString()
                                               : QStringLiteral("Cannot write the picture \"%1\": %2").arg(c.target, c.problem));
    }
    // The trial file is gone again.
    EXPECT_EQ(Entries(dir.path()), (QStringList{"plain", "ro"}));
}

// The outputs of one run are put in place together once all are complete; a run that fails
// half-way (a full disk) changes nothing, and a commit that fails half-way says which files are new.
TEST(OutputGroup, PutsItsFilesInPlaceTogetherOrNone) {
    QTemporaryDir dir;
    const QString a = dir.filePath("Tarnix_a.csv"), b = dir.filePath("Tarnix_a.xlsx"), c = dir.filePath("Tarnix_a.png");
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        Put(a, "old result");
        QFile::remove(b);
        WholeFile::UseNamedTemporariesOnly(named);
        QString reason;
        {
            // Committed to the group: nothing shows until the group's commit, but reads back.
            OutputGroup group;
            ASSERT_TRUE(WriteWholeFile(a, "new result", &reason)) << reason.toStdString();
            ASSERT_TRUE(WriteWholeFile(b, "workbook", &reason)) << reason.toStdString();
            EXPECT_EQ(Bytes(a), "old result");
            EXPECT_FALSE(QFile::exists(b));
            EXPECT_EQ(Bytes(OutputGroup::PendingPath(a)), "new result");
            EXPECT_EQ(OutputGroup::PendingPath(c), c);
            EXPECT_EQ(group.Paths(), (QStringList{a, b}));
            ASSERT_TRUE(group.Commit(&reason)) << reason.toStdString();
            EXPECT_EQ(OutputGroup::PendingPath(a), a);
        }
        EXPECT_EQ(Bytes(a), "new result");
        EXPECT_EQ(Bytes(b), "workbook");
        EXPECT_EQ(Entries(dir.path()), (QStringList{"Tarnix_a.csv", "Tarnix_a.xlsx"}));
        EXPECT_EQ(OutputGroup::Current(), nullptr);

        // A full disk at the last file: the group is dropped, the earlier files stay.
        {
            OutputGroup group;
            ASSERT_TRUE(WriteWholeFile(a, "newer result", &reason));
            ASSERT_TRUE(WriteWholeFile(b, "newer workbook", &reason));
            const FileSizeLimit limit(1000);
            EXPECT_FALSE(WriteWholeFile(c, QByteArray(5000, 'x'), &reason));
        }
        EXPECT_EQ(Bytes(a), "new result");
        EXPECT_EQ(Bytes(b), "workbook");

        // A target that became a folder meanwhile is found before any file is replaced.
        {
            OutputGroup group;
            ASSERT_TRUE(WriteWholeFile(a, "newer result", &reason));
            ASSERT_TRUE(WriteWholeFile(c, "picture", &reason));
            ASSERT_TRUE(QDir().mkdir(c));
            EXPECT_FALSE(group.Commit(&reason));
            EXPECT_EQ(reason, QStringLiteral("Cannot write \"%1\": it is a folder, not a regular file. Nothing was "
                                             "written; \"%2\", \"%1\" stay as they were.")
                                  .arg(c, a));
            ASSERT_TRUE(QDir().rmdir(c));
        }
        EXPECT_EQ(Bytes(a), "new result");
        EXPECT_EQ(Entries(dir.path()), (QStringList{"Tarnix_a.csv", "Tarnix_a.xlsx"}));
    }
    WholeFile::UseNamedTemporariesOnly(false);

    // A file that cannot be put in place after the first was (its folder was moved away meanwhile):
    // which are new and which old is said.
    ASSERT_TRUE(QDir().mkdir(dir.filePath("sub")));
    const QString s = dir.filePath("sub/Tarnix_a_fits.csv");
    Put(s, "old fits");
    QString reason;
    {
        OutputGroup group;
        ASSERT_TRUE(WriteWholeFile(a, "third result", &reason));
        ASSERT_TRUE(WriteWholeFile(s, "new fits", &reason));
        ASSERT_TRUE(WriteWholeFile(b, "third workbook", &reason));
        ASSERT_TRUE(QDir().rename(dir.filePath("sub"), dir.filePath("moved")));
        EXPECT_FALSE(group.Commit(&reason));
    }
    EXPECT_EQ(reason, QStringLiteral("Cannot write \"%1\": %2. New: \"%3\"; not written, as they were before: \"%1\", "
                                     "\"%4\".")
                          .arg(s, QString::fromLocal8Bit(strerror(ENOENT)), a, b));
    EXPECT_EQ(Bytes(a), "third result");
    EXPECT_EQ(Bytes(dir.filePath("moved/Tarnix_a_fits.csv")), "old fits");
    EXPECT_EQ(Bytes(b), "workbook");
    EXPECT_EQ(Entries(dir.filePath("moved")), QStringList{"Tarnix_a_fits.csv"});
}

TEST(SameFile, ByInodeOrByNameInTheSameFolder) {
    QTemporaryDir dir;
    Put(dir.filePath("a"), "a");
    Put(dir.filePath("b"), "b");
    ASSERT_EQ(link(QFile::encodeName(dir.filePath("a")).constData(), QFile::encodeName(dir.filePath("h")).constData()), 0);
    ASSERT_TRUE(QDir().mkdir(dir.filePath("sub")));
    ASSERT_TRUE(QFile::link(dir.filePath("sub"), dir.filePath("subLink")));
    ASSERT_TRUE(QFile::link(dir.filePath("sub/gone"), dir.filePath("dangling")));
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"a", "a", true},         {"a", "h", true},           {"a", "b", false},
        {"sub/new", "subLink/new", true},                     {"sub/new", "sub/other", false},
        {"dangling", "sub/gone", true},                       {"new", "sub/../new", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameFile(dir.filePath(c.a), dir.filePath(c.b)), c.same) << c.a << " " << c.b;
}

TEST(FileNames, BytesSurviveTheRoundTrip) {
    const QByteArray names[] = {
        "plain.avi", "caf\xC3\xA9.avi", "\xF0\x9F\x98\x80.avi",  // valid UTF-8
        "b\xFF.avi", "\xC3.avi", "\xE2\x82.avi", "\xC0\xAF.avi",  // a stray byte, cut sequences, an overlong form
        "\xED\xA0\x80.avi", "\xF4\x90\x80\x80.avi",             // an encoded surrogate, past U+10FFFF
        "\xEF\xBF\xBD\xFF", "\xF0\x9F\x98\x80\xFF",             // U+FFFD or a pair followed by a stray byte
    };
    for (const QByteArray& n : names) {
        const QString s = DecodeFileName(n);
        EXPECT_EQ(EncodeFileName(s), n) << n.toHex().constData();
        EXPECT_EQ(DisplayFileName(s).toUtf8(), QString::fromUtf8(n).toUtf8()) << n.toHex().constData();
    }
    EXPECT_EQ(DecodeFileName("caf\xC3\xA9"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(DecodeFileName("b\xFF").size(), 2);
}

TEST(FileNames, ANameThatIsNotUtf8IsListedAndOpened) {
    QTemporaryDir dir;
    const QByteArray raw = QFile::encodeName(dir.path()) + "/b\xFF.avi";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
    const QStringList names = Entries(dir.path());
    ASSERT_EQ(names.size(), 1);
    const QString path = dir.path() + "/" + names[0];
    EXPECT_EQ(EncodeFileName(path), raw);
    EXPECT_EQ(KindOfPath(path), PathKind::RegularFile);
    const NativePath native(path);
    QFile f(native.Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << native.Path().toStdString();
    EXPECT_EQ(f.readAll(), "data");
    EXPECT_EQ(native.Restore("Cannot read " + native.Path()), "Cannot read " + path);
    // And written: the result file of that movie keeps the byte.
    QString reason;
    ASSERT_TRUE(WriteWholeFile(dir.path() + "/Tarnix_" + names[0], "r", &reason)) << reason.toStdString();
    EXPECT_EQ(::access((QFile::encodeName(dir.path()) + "/Tarnix_b\xFF.avi").constData(), F_OK), 0);
    // Qt cannot remove what it cannot name.
    for (const QString& name : Entries(dir.path())) ::unlink(EncodeFileName(dir.path() + "/" + name).constData());
}

TEST(FileNames, PathsAreMadeAbsoluteOrRefused) {
    QString error;
    EXPECT_EQ(AbsoluteFilePath("a/./b/../m.avi", &error), QDir::currentPath() + "/a/m.avi");
    EXPECT_EQ(AbsoluteFilePath("/x//y.avi", &error), "/x/y.avi");

    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // A working folder deeper than the system can name, and one that was removed: never "/" or
    // another folder instead.
    const int deep = InChild([&] {
        if (chdir(root.constData()) != 0) return 10;
        for (int i = 0; i < 45; ++i)
            if (mkdir(std::string(100, 'd').c_str(), 0700) != 0 || chdir(std::string(100, 'd').c_str()) != 0) return 11;
        QString e;
        return AbsoluteFilePath("a.avi", &e).isEmpty() && e.contains("deeper than the system's path limit") ? 0 : 12;
    });
    EXPECT_EQ(deep, 0);
    QProcess::execute("rm", {"-rf", "--", dir.filePath(QString(100, 'd'))});  // deeper than Qt can remove
    const int removed = InChild([&] {
        const QByteArray gone = root + "/gone";
        if (mkdir(gone.constData(), 0700) != 0 || chdir(gone.constData()) != 0 || rmdir(gone.constData()) != 0) return 10;
        QString e;
        return AbsoluteFilePath("a.avi", &e).isEmpty() && e.contains("the working folder cannot be determined") ? 0 : 12;
    });
    EXPECT_EQ(removed, 0);

    Put(dir.filePath("file"), "x");
    EXPECT_EQ(FolderProblem(dir.filePath("file")), "it is not a folder");
    EXPECT_EQ(FolderProblem(dir.filePath("none")), "it does not exist");
    EXPECT_EQ(FolderProblem(dir.path()), "");
}

TEST(Thresholds, TheOrderOfTheWindowsBars) {
    const struct {
        NucleiThresholds t;
        const char* problem;
    } cases[] = {
        {{16, 17, 255, 16, 1024}, ""},
        {{255, 255, 255, 0, 0}, ""},  // the bars' ends, where a neighbour cannot move on
        {{0, 0, 0, 255, 256}, ""},
        {{17, 17, 30, 40, 40}, ""},
        {{40, 30, 255, 16, 1024}, "the low cut-off (40) must not lie above the nucleus level (30)"},
        {{10, 200, 100, 16, 1024}, ""},  // reachable: a new nucleus level corrects only the low cut-off
        {{16, 17, 255, 50, 40}, "the minimum nucleus size (50) must not lie above the maximum size (40)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ThresholdOrderProblem(c.t), c.problem) << c.problem;
    EXPECT_EQ(ThresholdOrderNote({10, 200, 100, 16, 1024}),
              "the nucleus level (200) lies above the high cut-off (100): every nucleus pixel counts as saturated, so "
              "no nucleus is blue");
    EXPECT_EQ(ThresholdOrderNote({10, 100, 100, 16, 1024}), "");
}

}  // namespace
