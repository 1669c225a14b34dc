// Reading movies: channel split, row order, frame order and count, other codecs.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/framesource.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"

using namespace mediatest;

namespace {

struct Planes {
    std::vector<uint8_t> green, blue;
};

// Reads the whole movie through FrameSource; fails the test on an error.
std::vector<Planes> ReadAllFrames(const QString& path, FrameSource& source) {
    std::vector<Planes> out;
    QString error;
    EXPECT_TRUE(source.Open(path, &error)) << error.toStdString();
    if (!source.IsOpen()) return out;
    const size_t n = static_cast<size_t>(source.Width()) * source.Height();
    for (;;) {
        Planes p{std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
        if (!source.NextFrame(p.green.data(), p.blue.data(), &error)) break;
        out.push_back(std::move(p));
    }
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return out;
}

}  // namespace

TEST(FrameSource, RawDibIsSplitIntoGreenAndBlueRowsBottomFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pattern.avi");
    // Width 5 gives DIB rows of 15 bytes padded to 16.
    const auto frames = PatternFrames(5, 3, 4);
    QString error;
    ASSERT_TRUE(WriteExactMovie(path, frames, &error)) << error.toStdString();

    FrameSource source;
    const auto read = ReadAllFrames(path, source);
    EXPECT_EQ(source.Width(), 5);
    EXPECT_EQ(source.Height(), 3);
    EXPECT_EQ(source.HeaderFrameCount(), 4);
    EXPECT_EQ(source.FramesRead(), 4);
    EXPECT_FALSE(source.EndedEarly());
    ASSERT_EQ(read.size(), 4u);

    // The top-left pixel (10, 200, 30) of frame 1 sits in the top row, i.e. the last plane row.
    EXPECT_EQ(read[0].green[2 * 5 + 0], 200);
    EXPECT_EQ(read[0].blue[2 * 5 + 0], 10);
    for (size_t f = 0; f < frames.size(); ++f)
        for (int64_t k = 0; k < 15; ++k) {
            ASSERT_EQ(read[f].green[k], FrameGreen(frames[f], k)) << "frame " << f + 1 << " pixel " << k;
            ASSERT_EQ(read[f].blue[k], FrameBlue(frames[f], k)) << "frame " << f + 1 << " pixel " << k;
        }

    // After the end it stays at the end, without an error.
    std::vector<uint8_t> g(15), b(15);
    EXPECT_FALSE(source.NextFrame(g.data(), b.data(), &error));
    EXPECT_TRUE(error.isEmpty());

    // Rows long enough for the wide copy loop, with a remainder.
    const QString wide = dir.filePath("wide.avi");
    const auto wideFrames = PatternFrames(37, 4, 2);
    ASSERT_TRUE(WriteExactMovie(wide, wideFrames, &error)) << error.toStdString();
    FrameSource wideSource;
    const auto wideRead = ReadAllFrames(wide, wideSource);
    ASSERT_EQ(wideRead.size(), 2u);
    for (size_t f = 0; f < 2; ++f)
        for (int64_t k = 0; k < 37 * 4; ++k) {
            ASSERT_EQ(wideRead[f].green[k], FrameGreen(wideFrames[f], k)) << "frame " << f + 1 << " pixel " << k;
            ASSERT_EQ(wideRead[f].blue[k], FrameBlue(wideFrames[f], k)) << "frame " << f + 1 << " pixel " << k;
        }
}

TEST(FrameSource, LossyMoviesLoadWithTheSameCountSizeAndNearlyTheSameValues) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
    QTemporaryDir dir;
    const QString raw = dir.filePath("raw.avi");
    // An odd width and height exercise the chroma of the last column and row.
    SyntheticSpec layout = smallmovie::PlainLayout(97, 65, 6, 6);
    layout.noise = 0;
    ASSERT_TRUE(smallmovie::Write(raw, layout));
    FrameSource a;
    const auto exact = ReadAllFrames(raw, a);
    ASSERT_EQ(exact.size(), 6u);

    struct Case {
        const char* name;
        QStringList codec;
        double meanTolerance;  // the hard-edged discs are the worst case for these codecs
        int worstTolerance;    // subsampled chroma smears the colour edges by a pixel
    };
    const Case cases[] = {
        {"mjpeg", {"-c:v", "mjpeg", "-q:v", "2"}, 2.5, 40},  // full-range 4:4:4 from 24-bit input
        {"mjpeg 4:2:2", {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj422p"}, 4.0, 256},
        {"mjpeg 4:2:0", {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"}, 5.5, 256},
        {"mpeg4 (limited range 4:2:0)", {"-c:v", "mpeg4", "-q:v", "2", "-vtag", "XVID"}, 6.5, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QStringLiteral("lossy%1.avi").arg(&c - cases));
        QString output;
        if (!RunProgram("ffmpeg", QStringList{"-v", "error", "-y", "-i", raw} + c.codec + QStringList{out}, &output)) {
            ADD_FAILURE() << "ffmpeg could not make the fixture: " << output.toStdString();
            continue;
        }
        FrameSource b;
        const auto lossy = ReadAllFrames(out, b);
        EXPECT_EQ(b.Width(), 97);
        EXPECT_EQ(b.Height(), 65);
        ASSERT_EQ(lossy.size(), exact.size());
        for (size_t f = 0; f < exact.size(); ++f) {
            int64_t sum = 0;
            int worst = 0;
            for (size_t k = 0; k < exact[f].green.size(); ++k) {
                const int dg = std::abs(exact[f].green[k] - lossy[f].green[k]);
                const int db = std::abs(exact[f].blue[k] - lossy[f].blue[k]);
                sum += dg + db;
                worst = std::max({worst, dg, db});
            }
            const double mean = double(sum) / (2.0 * exact[f].green.size());
            EXPECT_LT(mean, c.meanTolerance) << "frame " << f + 1;
            EXPECT_LT(worst, c.worstTolerance) << "frame " << f + 1;
            // Far from every cell the background comes through nearly unchanged.
            EXPECT_NEAR(lossy[f].green[0], layout.greenBackground, 3);
            EXPECT_NEAR(lossy[f].blue[0], layout.blueBackground, 3);
        }
    }
}

TEST(FrameSource, OtherPixelFormatsAreConvertedFaithfully) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
    // Lossless codecs with other pixel layouts: the values must come back unchanged.
    QTemporaryDir dir;
    const QString raw = dir.filePath("raw.avi");
    const auto frames = PatternFrames(8, 6, 3);
    QString error;
    ASSERT_TRUE(WriteExactMovie(raw, frames, &error)) << error.toStdString();
    struct Case {
        const char* name;
        QStringList codec;
    };
    const Case cases[] = {
        {"bgra rawvideo", {"-c:v", "rawvideo", "-pix_fmt", "bgra"}},
        {"ffv1 bgr0", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}},
        {"png rgb24", {"-c:v", "png", "-pix_fmt", "rgb24"}},
        {"png rgba", {"-c:v", "png", "-pix_fmt", "rgba"}},
        {"zmbv bgr0", {"-c:v", "zmbv", "-pix_fmt", "bgr0"}},
        {"utvideo gbrp", {"-c:v", "utvideo", "-pix_fmt", "gbrp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".avi");
        QString output;
        if (!RunProgram("ffmpeg", QStringList{"-v", "error", "-y", "-i", raw} + c.codec + QStringList{out}, &output)) {
            ADD_FAILURE() << "ffmpeg could not make the fixture: " << output.toStdString();
            continue;
        }
        FrameSource source;
        const auto read = ReadAllFrames(out, source);
        ASSERT_EQ(read.size(), frames.size());
        for (size_t f = 0; f < frames.size(); ++f)
            for (int64_t k = 0; k < 48; ++k) {
                ASSERT_EQ(read[f].green[k], FrameGreen(frames[f], k)) << "frame " << f + 1 << " pixel " << k;
                ASSERT_EQ(read[f].blue[k], FrameBlue(frames[f], k)) << "frame " << f + 1 << " pixel " << k;
            }
    }
}

TEST(FrameSource, TopDownDibIsReadTopRowLast) {
    // A DIB with a negative height stores its top row first.
    QTemporaryDir dir;
    const QString path = dir.filePath("topdown.avi");
    const auto frames = PatternFrames(4, 3, 2);
    QString error;
    ASSERT_TRUE(WriteExactMovie(path, frames, &error)) << error.toStdString();
    QByteArray bytes = ReadFile(path);
    const qsizetype strf = bytes.indexOf("strf");
    ASSERT_GT(strf, 0);
    PutLe32(bytes, strf + 8 + 8, static_cast<uint32_t>(-3));  // biHeight
    ASSERT_TRUE(WriteFile(path, bytes));

    FrameSource source;
    const auto read = ReadAllFrames(path, source);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(source.Height(), 3);
    // The file's rows are now taken the other way round: the stored first row is the top row.
    for (size_t f = 0; f < 2; ++f)
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) {
                const int64_t k = row * 4 + col;
                const int64_t mirrored = (2 - row) * 4 + col;
                ASSERT_EQ(read[f].green[k], FrameGreen(frames[f], mirrored));
                ASSERT_EQ(read[f].blue[k], FrameBlue(frames[f], mirrored));
            }
}
