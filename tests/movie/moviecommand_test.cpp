// `tarnix movie`: clips and pictures without a window, and its exit statuses.
#include <gtest/gtest.h>

#include <cstring>

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/framesource.h"
#include "tests/platform/mediafixtures.h"

using namespace mediatest;

namespace {

struct RunResult {
    int status = -1;
    QString out, err;
};

RunResult Tarnix(const QStringList& args) {
    QProcess p;
    // Runs the built tarnix binary with "movie" as the first argument, followed by the case's
    // arguments.
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), QStringList{"movie"} + args);
    RunResult r;
    // A run that does not finish or that crashes keeps status -1, so it can never pass as an exit
    // code of 0, 1 or 2.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) return r;
    r.status = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

}  // namespace

TEST(MovieCommand, WritesClipsAndPicturesAndReportsFailures) {
    QTemporaryDir dir;
    const QString movie = dir.filePath("cells.avi");
    QString error;
    // The source is a 6 x 4 movie of 5 frames. The clip cases below read it.
    ASSERT_TRUE(WriteExactMovie(movie, PatternFrames(6, 4, 5), &error)) << error.toStdString();

    // Frames 2..4 in Red / Green at 10 per second.
    const QString clip = dir.filePath("clip.avi");
    // Frames 2 to 4, counted from 1, are source frames 1 to 3 counted from 0. That is why the loop
    // below compares frames[1] to frames[3].
    RunResult r = Tarnix({movie, "--out", clip, "--scheme", "6", "--start", "2", "--stop", "4", "--rate", "10"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), clip);
    const auto frames = PatternFrames(6, 4, 5);
    FrameSource source;
    ASSERT_TRUE(source.Open(clip, &error)) << error.toStdString();
    EXPECT_EQ(source.Width(), 512);
    std::vector<uint8_t> g(512 * 512), b(512 * 512);
    for (int f = 1; f <= 3; ++f) {
        ASSERT_TRUE(source.NextFrame(g.data(), b.data(), &error));
        // Red / Green: red N, green S, blue 0; with the default curves N and S are the channels.
        const int k = 511 * 512 + 1, kMovie = 3 * 6 + 1;  // top row, second pixel
        EXPECT_EQ(g[k], FrameGreen(frames[f], kMovie)) << f;
        EXPECT_EQ(b[k], 0) << f;
    }
    EXPECT_FALSE(source.NextFrame(g.data(), b.data(), &error));
    // Twenty-four bytes into the stream header is the rate, which must equal the requested 10.
    EXPECT_EQ(Le32(ReadFile(clip), ReadFile(clip).indexOf("strh") + 8 + 24), 10u);

    // Frame 5 as a picture in the default scheme.
    const QString jpg = dir.filePath("five.jpg");
    r = Tarnix({movie, "--picture", "5", jpg});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QImage picture(jpg);
    EXPECT_EQ(picture.size(), QSize(6, 4));

    struct Case {
        QStringList args;
        int status;
        QString message;
    };
    const Case cases[] = {
        {{movie, "--out", clip, "--scheme", "13"}, 2, "--scheme must lie in 1..12"},
        {{movie, "--out", clip, "--rate", "0"}, 2, "--rate must lie in 1..24"},
        {{movie, "--out", clip, "--start", "4", "--stop", "4"}, 2, "the frame range 4..4"},
        {{movie, "--picture", "6", jpg}, 2, "must lie in 1..5"},
        {{movie}, 2, "either --out CLIP.avi or --picture FRAME FILE.jpg"},
        {{movie, "--picture", "1", jpg, "--start", "2"}, 2, "belong to a clip"},
        {{dir.filePath("none.avi"), "--out", clip}, 1, "none.avi"},
        // A folder that takes no file is found before the movie is read.
        {{movie, "--out", dir.filePath("gone/clip.avi")}, 1,
         "Cannot write the clip \"" + dir.filePath("gone/clip.avi") + "\": " + QString::fromLocal8Bit(strerror(ENOENT))},
    };
    // None of the failing runs may rewrite the clip that the first run produced.
    const QByteArray clipBefore = ReadFile(clip);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        r = Tarnix(c.args);
        // Usage errors exit with 2, and a missing movie or an unwritable output exits with 1.
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    EXPECT_EQ(ReadFile(clip), clipBefore);
}
