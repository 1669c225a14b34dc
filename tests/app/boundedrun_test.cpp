// The headless commands read a movie frame by frame (twice where they must) instead of keeping its
// frames: every file they write is the one the run with the frames in memory (--in-memory) writes,
// byte for byte, for uncompressed, MJPEG and damaged movies; --max-memory refuses a run that would
// not fit.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <utility>

#include "app/commandline.h"
#include "platform/movieframes.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"

using namespace mediatest;

namespace {

const QString kTarnix = QStringLiteral(TARNIX_BINARY_DIR "/tarnix");

Outcome Tarnix(const QStringList& args) { return RunProcess(kTarnix, args); }

// The files of a folder with their bytes; a workbook by the parts that hold its cells (its
// properties carry the time it was written).
std::map<QString, QByteArray> Files(const QString& folder) {
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const QString path = folder + "/" + name;
        if (name.endsWith(".xlsx") && HaveProgram("unzip")) {
            QString cells;
            RunProgram("unzip", {"-p", path, "xl/worksheets/*.xml", "xl/sharedStrings.xml", "xl/styles.xml"}, &cells);
            files[name] = cells.toUtf8();
        } else if (name != "m.avi") {
            files[name] = ReadFile(path);
        }
    }
    return files;
}

// Offsets of the frame chunks' data.
std::vector<qsizetype> FrameData(const QByteArray& b) {
    std::vector<qsizetype> data;
    for (qsizetype at = b.indexOf("movi") + 4; at + 8 <= b.size();) {
        const qsizetype size = Le32(b, at + 4);
        if (b.mid(at, 3) == "00d") data.push_back(at + 8);
        else if (b.mid(at, 4) == "idx1") break;
        at += 8 + size + (size & 1);
    }
    return data;
}

class BoundedRun : public ::testing::Test {
protected:
    // The movie as folder/m.avi in a folder of its own for each way of running.
    QString Place(const QString& source, const QString& way) {
        const QString folder = dir.filePath(way);
        QDir().mkpath(folder);
        if (!source.isEmpty()) QFile::copy(source, folder + "/m.avi");
        return folder;
    }
    QTemporaryDir dir;
};

TEST_F(BoundedRun, EveryOutputIsTheInMemoryRunsByteForByte) {
    const QString raw = dir.filePath("raw.avi");
    ASSERT_TRUE(smallmovie::Write(raw, smallmovie::PlainLayout(96, 96, 24, 6)));
    struct Movie {
        const char* name;
        QString path;
        bool damaged;
    };
    std::vector<Movie> movies = {{"uncompressed", raw, false}};
    if (HaveProgram("ffmpeg")) {
        const QString mjpeg = dir.filePath("mjpeg.avi"), broken = dir.filePath("broken.avi");
        QString out;
        ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mjpeg", "-q:v", "3", mjpeg}, &out))
            << out.toStdString();
        // Frame 3's scan data flipped, the file cut inside its last frames.
        QByteArray b = ReadFile(mjpeg);
        const std::vector<qsizetype> frames = FrameData(b);
        ASSERT_GE(frames.size(), 24u);
        const qsizetype scan = b.indexOf("\xFF\xDA", frames[2]) + 40;
        for (int i = 0; i < 6; ++i) b[scan + 9 * i] = char(b[scan + 9 * i] ^ 0x10);
        b.truncate(frames[22] + 200);
        ASSERT_TRUE(WriteFile(broken, b));
        movies.push_back({"MJPEG", mjpeg, false});
        movies.push_back({"damaged MJPEG", broken, true});
    }
    struct Command {
        const char* name;
        QStringList args;  // M: the movie, F: its folder
    };
    const std::vector<Command> commands = {
        {"evaluate with refined fits", {"evaluate", "M", "--refine-fits", "--delta", "4"}},
        {"evaluate frames 3..20", {"evaluate", "M", "--start", "3", "--stop", "20", "--low-cutoff", "12"}},
        {"folder", {"folder", "F", "--stop", "30"}},
        {"folder with two workers", {"folder", "F", "--jobs", "2"}},
        {"compare with nucleus areas",
         {"compare", "M", "--reference", "2-6", "--difference", "12-22", "--nuclei", "12", "--nuclei-frame", "15",
          "--colour", "psychedelic", "--jpeg", "F/c.jpg", "--pov", "F/c.pov"}},
        {"compare without", {"compare", "M", "--reference", "8-3", "--difference", "4-22", "--jpeg", "F/c.jpg"}},
        {"movie clip", {"movie", "M", "--out", "F/clip.avi", "--start", "2", "--stop", "21", "--scheme", "7"}},
        {"movie picture", {"movie", "M", "--picture", "19", "F/p.jpg", "--scheme", "3"}},
    };
    for (const Movie& m : movies) {
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(m.name) + ", " + c.name);
            // Both ways in one folder (the files name the movie's path), the outputs cleared between.
            std::map<QString, QByteArray> written[2];
            const QString folder =
                Place(m.path, QStringLiteral("%1-%2").arg(&m - movies.data()).arg(&c - commands.data()));
            for (int way = 0; way < 2; ++way) {
                for (const QString& name : QDir(folder).entryList(QDir::Files))
                    if (name != "m.avi") QFile::remove(folder + "/" + name);
                QStringList args;
                for (QString a : c.args) args << (a == "M" ? folder + "/m.avi" : a.replace("F", folder));
                if (way == 1) args << "--in-memory";
                if (m.damaged) {
                    // Refused without being told, by both ways alike.
                    const Outcome refused = Tarnix(args);
                    EXPECT_EQ(refused.status, c.args[0] == "folder" ? 1 : 5) << refused.err.toStdString();
                    // (a folder run's workbook lists the movie as failed)
                    if (c.args[0] != "folder") EXPECT_EQ(Files(folder).size(), 0u);
                    args << "--accept-damaged";
                }
                const Outcome r = Tarnix(args);
                EXPECT_EQ(r.status, 0) << r.err.toStdString();
                written[way] = Files(folder);
            }
            EXPECT_FALSE(written[0].empty());
            EXPECT_TRUE(written[0] == written[1]);
            for (const auto& [name, bytes] : written[0])
                EXPECT_TRUE(written[1].count(name) && written[1][name] == bytes) << name.toStdString();
        }
    }
}

TEST_F(BoundedRun, MaxMemoryRefusesARunThatWouldNotFit) {
    const QString folder = Place(QString(), "x");
    const QString movie = folder + "/m.avi";
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 96, 12, 6)));
    // The limit as the refusal shows it: in KB below 1 MB.
    const std::vector<std::pair<QStringList, QString>> refused = {
        {{"evaluate", movie, "--max-memory", "1M"}, "(1 MB)"},
        {{"evaluate", movie, "--max-memory", "2048K", "--in-memory"}, "(2 MB)"},
        {{"evaluate", movie, "--max-memory", "1K"}, "(1 KB)"},
        {{"evaluate", movie, "--max-memory", "1000"}, "(1000 bytes)"},
        {{"compare", movie, "--reference", "1-2", "--difference", "3-9", "--jpeg", folder + "/c.jpg", "--max-memory",
          "1M"},
         "(1 MB)"},
        {{"compare", movie, "--reference", "1-2", "--difference", "3-9", "--jpeg", folder + "/c.jpg", "--max-memory",
          "1K"},
         "(1 KB)"},
        {{"movie", movie, "--out", folder + "/clip.avi", "--max-memory", "1M"}, "(1 MB)"},
        {{"movie", movie, "--out", folder + "/clip.avi", "--max-memory", "512K"}, "(512 KB)"},
    };
    for (const auto& [args, limit] : refused) {
        const Outcome r = Tarnix(args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("tarnix: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("more than --max-memory allows " + limit)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("m.avi")) << r.err.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"m.avi"});
    }
    // A folder run lists each movie as failed, with the reason.
    const Outcome folderRun = Tarnix({"folder", folder, "--max-memory", "1K"});
    EXPECT_EQ(folderRun.status, 1);
    EXPECT_TRUE(folderRun.err.contains("more than --max-memory allows (1 KB)")) << folderRun.err.toStdString();
    EXPECT_TRUE(folderRun.err.contains("tarnix: 1 movie could not be evaluated")) << folderRun.err.toStdString();
    for (const QString& size : {"", "0", "12Q", "-5M", "lots"}) {
        const Outcome bad = Tarnix({"evaluate", movie, "--max-memory", size});
        EXPECT_EQ(bad.status, 2) << size.toStdString();
        EXPECT_TRUE(bad.err.contains("--max-memory")) << bad.err.toStdString();
    }
    // Enough memory: the run goes on.
    EXPECT_EQ(Tarnix({"evaluate", movie, "--max-memory", "1G", "--result-only"}).status, 0);
}

// A header may claim far more frames than the file holds: the memory a run keeping every frame
// needs is estimated from the frames the file can hold.
TEST_F(BoundedRun, InMemoryEstimateTakesTheFramesTheFileHolds) {
    const QString folder = Place(QString(), "claims");
    const QString raw = folder + "/raw.avi";
    ASSERT_TRUE(smallmovie::Write(raw, smallmovie::PlainLayout(96, 96, 20, 6)));
    QStringList movies{raw};
    if (HaveProgram("ffmpeg")) {
        const QString mjpeg = folder + "/mjpeg.avi";
        QString out;
        ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mjpeg", "-q:v", "3", mjpeg}, &out))
            << out.toStdString();
        movies << mjpeg;
    }
    for (const QString& movie : movies) {
        SCOPED_TRACE(movie.toStdString());
        // The main header's total frames and the video stream's length: 2^31 - 1.
        QByteArray b = ReadFile(movie);
        const qsizetype avih = b.indexOf("avih"), strh = b.indexOf("strh");
        ASSERT_GT(avih, 0);
        ASSERT_GT(strh, 0);
        PutLe32(b, avih + 8 + 16, 0x7fffffff);
        PutLe32(b, strh + 8 + 32, 0x7fffffff);
        const QString claims = QString(movie).replace(".avi", "-claims.avi");
        ASSERT_TRUE(WriteFile(claims, b));
        const Outcome r =
            Tarnix({"evaluate", claims, "--in-memory", "--max-memory", "1G", "--result-only", "--accept-damaged"});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("more than --max-memory allows")) << r.err.toStdString();
    }
}

// A command run in this process, as `tarnix ARGS` runs it: its exit status, its standard error
// into *err.
int RunHere(const QStringList& args, QString* err) {
    std::vector<QByteArray> bytes{"tarnix"};
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    CommandLine cmd;
    if (!ParseCommandLine(int(bytes.size()), argv.data(), cmd, err)) return -1;
    testing::internal::CaptureStderr();
    const int status = RunHeadless(cmd);
    *err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    return status;
}

// A movie that another movie of the same frame size and count replaces as its second reading
// begins: evaluate and compare --nuclei stop with status 5 and write nothing, with
// --accept-damaged too; a folder run lists it as damaged with the reason and evaluates the others.
TEST_F(BoundedRun, AMovieChangedBetweenItsReadingsIsNeverEvaluated) {
    const QString folder = Place(QString(), "changed");
    const QString a = dir.filePath("a.avi"), b = dir.filePath("b.avi"), m = folder + "/m.avi";
    ASSERT_TRUE(smallmovie::Write(a, smallmovie::PlainLayout(96, 96, 24, 6)));
    ASSERT_TRUE(smallmovie::Write(b, smallmovie::PlainLayout(96, 96, 24, 6, 77)));
    ASSERT_EQ(QFileInfo(a).size(), QFileInfo(b).size());
    ASSERT_TRUE(QFile::copy(a, folder + "/n.avi"));
    const QStringList compare = {"compare", m, "--reference", "2-6", "--difference", "12-22", "--nuclei", "12",
                                 "--jpeg", folder + "/c.jpg"};
    const QString message = "Movie " + m + " changed while it was read (";
    for (const QString& accept : {QString(), QStringLiteral("--accept-damaged")}) {
        for (const QStringList& args : {QStringList{"evaluate", m}, QStringList{"folder", folder}, compare}) {
            SCOPED_TRACE((args + QStringList{accept}).join(' ').toStdString());
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                if (name != "n.avi") QFile::remove(folder + "/" + name);
            ASSERT_TRUE(QFile::copy(a, m));
            bool replaced = false;
            SetMovieReadingHookForTests([&](const QString& file, int32_t frames) {
                // cp b m: the same file, other content.
                if (file == m && frames > 0 && !std::exchange(replaced, true)) ASSERT_TRUE(WriteFile(m, ReadFile(b)));
            });
            QString err;
            const int status = RunHere(accept.isEmpty() ? args : args + QStringList{accept}, &err);
            SetMovieReadingHookForTests({});
            EXPECT_TRUE(replaced);
            EXPECT_TRUE(err.contains(message)) << err.toStdString();
            QStringList left = QDir(folder).entryList(QDir::Files);
            if (args[0] == "folder") {
                EXPECT_EQ(status, kExitSomeFailed);
                EXPECT_TRUE(err.contains("m.avi: not evaluated: the movie is damaged. " + message)) << err.toStdString();
                EXPECT_TRUE(left.contains("Tarnix_n.csv") && !left.contains("Tarnix_m.csv")) << left.join(' ').toStdString();
                // No hint at an option that would not help.
                EXPECT_FALSE(err.contains("Give --accept-damaged")) << err.toStdString();
            } else {
                EXPECT_EQ(status, kExitDamaged);
                EXPECT_TRUE(err.contains("not even with --accept-damaged")) << err.toStdString();
                EXPECT_EQ(left, (QStringList{"m.avi", "n.avi"}));
            }
        }
    }
}

}  // namespace
