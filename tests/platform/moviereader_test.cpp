// The direct reader of uncompressed AVI files against FFmpeg: the same frames byte for byte on
// every raw movie, and FFmpeg for every file the direct reader does not fully understand.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "formats/avifile.h"
#include "platform/framesource.h"
#include "platform/moviereader.h"
#include "formats/tiffmovie.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"

using namespace mediatest;

namespace {

struct Movie {
    int width = 0, height = 0, announced = 0, read = 0;
    bool endedEarly = false;
    std::vector<std::vector<uint8_t>> planes;  // green, blue of every frame
    QString error;
};

template <typename Reader>
Movie ReadAll(Reader& r, const QString& path) {
    Movie m;
    if (!r.Open(path, &m.error)) return m;
    m.width = r.Width();
    m.height = r.Height();
    m.announced = r.HeaderFrameCount();
    const size_t n = size_t(m.width) * m.height;
    while (r.ReadFrame(&m.error)) {
        std::vector<uint8_t> g(n), b(n);
        r.SplitFrame(g.data(), b.data());
        m.planes.push_back(std::move(g));
        m.planes.push_back(std::move(b));
    }
    m.read = r.FramesRead();
    m.endedEarly = r.EndedEarly();
    return m;
}

void ExpectSame(const Movie& a, const Movie& b, const QString& what) {
    EXPECT_EQ(a.error, b.error) << what.toStdString();
    EXPECT_EQ(a.width, b.width) << what.toStdString();
    EXPECT_EQ(a.height, b.height) << what.toStdString();
    EXPECT_EQ(a.announced, b.announced) << what.toStdString();
    EXPECT_EQ(a.read, b.read) << what.toStdString();
    EXPECT_EQ(a.endedEarly, b.endedEarly) << what.toStdString();
    EXPECT_TRUE(a.planes == b.planes) << what.toStdString();
}

// The pattern frames as an OpenDML AVI whose RIFF parts hold at most partLimit bytes (the rows
// need no padding at widths that are multiples of 4). The number of parts goes to *parts.
bool WriteOpenDmlMovie(const QString& path, int w, int h, int n, int64_t partLimit, int* parts, QString* error) {
    AviFileWriter writer;
    writer.SetRiffLimit(partLimit);
    if (!writer.Open(path, w, h, 24, 10, error)) return false;
    for (const MovieFrame& f : PatternFrames(w, h, n))
        if (!writer.AddFrame(f.bgr.data(), error)) return false;
    *parts = writer.RiffCount();
    return writer.Close(error);
}

// Reads the movie through MovieReader and FrameSource; returns whether MovieReader read it directly.
bool CompareWithFfmpeg(const QString& path) {
    MovieReader reader;
    FrameSource ffmpeg;
    const Movie direct = ReadAll(reader, path), reference = ReadAll(ffmpeg, path);
    ExpectSame(direct, reference, path);
    return reader.Direct();
}

TEST(MovieReader, RawMoviesAreReadDirectlyWithFfmpegsFrames) {
    QTemporaryDir dir;
    QString error;
    QStringList movies;
    // Rows of 15 bytes padded to 16, and rows without padding.
    for (auto [w, h, n] : {std::tuple{5, 3, 4}, {8, 6, 3}, {37, 21, 5}}) {
        const QString path = dir.filePath(QStringLiteral("exact%1.avi").arg(w));
        ASSERT_TRUE(WriteExactMovie(path, PatternFrames(w, h, n), &error)) << error.toStdString();
        movies << path;
    }
    movies << dir.filePath("syn.avi");
    ASSERT_TRUE(smallmovie::Write(movies.back(), smallmovie::Layout(160, 128, 7, 12)));
    // OpenDML: 'AVIX' parts with standard indexes under a super index (parts of 8 KB instead of 1 GB).
    for (int n : {12, 30}) {
        movies << dir.filePath(QStringLiteral("opendml%1.avi").arg(n));
        int parts = 0;
        ASSERT_TRUE(WriteOpenDmlMovie(movies.back(), 32, 16, n, 8000, &parts, &error)) << error.toStdString();
        EXPECT_GE(parts, 3);
    }
    if (HaveProgram("ffmpeg")) {
        // FFmpeg's own writer: OpenDML index chunks, JUNK padding.
        movies << dir.filePath("ffmpeg.avi");
        QString output;
        ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=33x17:rate=5",
                                          "-frames:v", "6", "-c:v", "rawvideo", "-pix_fmt", "bgr24", movies.back()},
                               &output))
            << output.toStdString();
    }
    for (const QString& m : movies) EXPECT_TRUE(CompareWithFfmpeg(m)) << m.toStdString();
}

TEST(MovieReader, FilesTheDirectReaderDoesNotFullyUnderstandGoToFfmpeg) {
    QTemporaryDir dir;
    QString error;
    const QString good = dir.filePath("good.avi");
    ASSERT_TRUE(WriteExactMovie(good, PatternFrames(8, 6, 5), &error)) << error.toStdString();
    const QByteArray bytes = ReadFile(good);
    const qsizetype avih = bytes.indexOf("avih"), strh = bytes.indexOf("strh");
    ASSERT_GT(avih, 0);
    ASSERT_GT(strh, 0);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut.avi", bytes.left(bytes.size() - 16 * 5 - 8 - 40)});  // last frame cut off, no index
    QByteArray total = bytes;
    PutLe32(total, avih + 8 + 16, 7);  // main header announces 7 frames
    cases.push_back({"total.avi", total});
    QByteArray length = bytes;
    PutLe32(length, strh + 8 + 32, 4);  // stream header says 4
    cases.push_back({"length.avi", length});
    QByteArray tail = bytes + QByteArray(12, 'x');  // bytes after the RIFF list
    cases.push_back({"tail.avi", tail});
    // An OpenDML file whose last part is cut short.
    const QString parts = dir.filePath("parts.avi");
    int partCount = 0;
    ASSERT_TRUE(WriteOpenDmlMovie(parts, 32, 16, 12, 8000, &partCount, &error)) << error.toStdString();
    cases.push_back({"partscut.avi", ReadFile(parts).chopped(100)});
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(WriteFile(path, c.bytes));
        EXPECT_FALSE(CompareWithFfmpeg(path)) << c.name;
    }
    EXPECT_FALSE(CompareWithFfmpeg(dir.filePath("missing.avi")));
    if (HaveProgram("ffmpeg")) {
        const QString mjpeg = dir.filePath("mjpeg.avi");
        QString output;
        ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", good, "-c:v", "mjpeg", mjpeg}, &output))
            << output.toStdString();
        EXPECT_FALSE(CompareWithFfmpeg(mjpeg));
    }
}

// Every byte of a small movie changed in turn (headers, chunk headers, index, pixels): the direct
// reader gives FFmpeg's frames, counts and errors, or leaves the file to FFmpeg.
TEST(MovieReader, EveryDamagedByteGivesFfmpegsResult) {
    QTemporaryDir dir;
    QString error;
    const QString good = dir.filePath("good.avi");
    ASSERT_TRUE(WriteExactMovie(good, PatternFrames(6, 4, 3), &error)) << error.toStdString();
    const QByteArray bytes = ReadFile(good);
    const QString path = dir.filePath("damaged.avi");
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        QByteArray damaged = bytes;
        damaged[at] = char(damaged[at] ^ 0x55);
        ASSERT_TRUE(WriteFile(path, damaged));
        MovieReader reader;
        FrameSource ffmpeg;
        const Movie direct = ReadAll(reader, path), reference = ReadAll(ffmpeg, path);
        ExpectSame(direct, reference, QStringLiteral("byte %1").arg(at));
    }
}

}  // namespace

namespace {

// The same for an OpenDML movie of three parts: every byte of its headers, chunk headers and
// indexes, and the first and last byte of each frame.
TEST(MovieReader, EveryDamagedByteOfAnOpenDmlMovieGivesFfmpegsResult) {
    QTemporaryDir dir;
    QString error;
    const QString good = dir.filePath("good.avi");
    constexpr int kW = 32, kH = 16, kFrameBytes = kW * kH * 3;
    int parts = 0;
    ASSERT_TRUE(WriteOpenDmlMovie(good, kW, kH, 12, 8000, &parts, &error)) << error.toStdString();
    ASSERT_EQ(parts, 3);
    const QByteArray bytes = ReadFile(good);
    // The super index's entries past the three in use are never read.
    const qsizetype unused = bytes.indexOf("indx") + 8 + 24 + 16 * 3, unusedEnd = bytes.indexOf("strn");
    ASSERT_GT(unused, 0);
    ASSERT_GT(unusedEnd, unused);
    std::vector<bool> frameByte(size_t(bytes.size()), false);
    for (qsizetype at = bytes.indexOf("00db"); at >= 0; at = bytes.indexOf("00db", at + 4))
        if (Le32(bytes, at + 4) == kFrameBytes && at + 8 + kFrameBytes <= bytes.size())
            for (qsizetype k = at + 9; k < at + 8 + kFrameBytes - 1; ++k) frameByte[size_t(k)] = true;
    const QString path = dir.filePath("damaged.avi");
    int tried = 0;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        if ((at >= unused && at < unusedEnd) || frameByte[size_t(at)]) continue;
        QByteArray damaged = bytes;
        damaged[at] = char(damaged[at] ^ 0x55);
        ASSERT_TRUE(WriteFile(path, damaged));
        MovieReader reader;
        FrameSource ffmpeg;
        const Movie direct = ReadAll(reader, path), reference = ReadAll(ffmpeg, path);
        ExpectSame(direct, reference, QStringLiteral("byte %1").arg(at));
        ++tried;
    }
    EXPECT_GT(tried, 500);
}

// The most frames a reading can give is what the file holds, though its header claims 2^31 - 1
// (AVI: main and stream header; OME-TIFF: its time points).
TEST(MovieReader, MostFramesAreTheFramesTheFileHolds) {
    QTemporaryDir dir;
    QString error;
    const QString raw = dir.filePath("raw.avi");
    ASSERT_TRUE(WriteExactMovie(raw, PatternFrames(16, 8, 20), &error)) << error.toStdString();
    const auto claiming = [&](const QString& movie) {
        QByteArray b = ReadFile(movie);
        PutLe32(b, b.indexOf("avih") + 8 + 16, 0x7fffffff);
        PutLe32(b, b.indexOf("strh") + 8 + 32, 0x7fffffff);
        const QString path = QString(movie).replace(".avi", "-claims.avi");
        EXPECT_TRUE(WriteFile(path, b));
        return path;
    };
    const QString tiff = dir.filePath("claims.ome.tif");
    ASSERT_TRUE(WriteSyntheticTiff(tiff, smallmovie::PlainLayout(96, 80, 20, 6), {.layout = "ome"}, nullptr, &error))
        << error.toStdString();
    QByteArray t = ReadFile(tiff);
    t.replace("SizeT=\"20\"", "SizeT=\"500000\"").replace("Name=\"moviegen\"", "Name=\"movi\"");  // same length
    ASSERT_TRUE(WriteFile(tiff, t));
    struct Case {
        QString movie;
        bool direct;  // read without FFmpeg
    };
    std::vector<Case> cases = {{raw, true}, {claiming(raw), false}, {tiff, true}};
    if (HaveProgram("ffmpeg")) {
        const QString mjpeg = dir.filePath("mjpeg.avi");
        ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mjpeg", mjpeg}, &error))
            << error.toStdString();
        cases.push_back({mjpeg, false});
        cases.push_back({claiming(mjpeg), false});
    }
    for (const Case& c : cases) {
        MovieReader reader;
        ASSERT_TRUE(reader.Open(c.movie, &error)) << error.toStdString();
        EXPECT_EQ(reader.Direct(), c.direct) << c.movie.toStdString();
        EXPECT_EQ(reader.MostFrames(), 20) << c.movie.toStdString() << " claims " << reader.HeaderFrameCount();
        int read = 0;
        while (reader.ReadFrame(&error)) ++read;
        EXPECT_EQ(read, 20) << c.movie.toStdString();
    }
}

}  // namespace
