// The loading pass: frames kept as channel pictures, refused movies, cut-off files, memory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <QTemporaryDir>

#include "formats/avifile.h"
#include "platform/memory.h"
#include "platform/movieloader.h"
#include "tests/platform/mediafixtures.h"

using namespace mediatest;

namespace {

// Sets the memory figure that the loader sees for as long as the object lives. The destructor
// passes -1, so the figure from one block of the memory test does not reach the next one. That
// includes a figure set from inside a callback.
struct MemoryOverride {
    explicit MemoryOverride(int64_t bytes) { SetAvailableMemoryForTests(bytes); }
    ~MemoryOverride() { SetAvailableMemoryForTests(-1); }
};

// Uses EXPECT rather than ASSERT because googletest's ASSERT macros can only be used in functions
// returning void. On a failed write the path is still returned, and the later load then reports
// the missing or broken file.
QString WritePattern(const QTemporaryDir& dir, const QString& name, int w, int h, int n) {
    const QString path = dir.filePath(name);
    QString error;
    EXPECT_TRUE(WriteExactMovie(path, PatternFrames(w, h, n), &error)) << error.toStdString();
    return path;
}

// Offset of the data of frame `index` (0-based) in a movie written by our writer.
qsizetype FrameDataOffset(const QByteArray& bytes, int index) {
    // Starts just past the "movi" fourcc and hops over one chunk per earlier frame. Each chunk is
    // an 8-byte id and size header plus the size read at at + 4. The returned value skips the
    // header of the wanted chunk. Example with 16x8 frames of 384 bytes: index 3 gives movi + 4 +
    // 3 * 392 + 8.
    qsizetype at = bytes.indexOf("movi") + 4;
    for (int i = 0; i < index; ++i) at += 8 + Le32(bytes, at + 4);
    return at + 8;
}

}  // namespace

// Checks that the callback runs once per frame, with 1-based numbers, and that it is handed the
// pictures already stored in the movie.
TEST(LoadMovieFrames, KeepsEveryFrameInOrderAndReportsEachOne) {
    QTemporaryDir dir;
    const auto frames = PatternFrames(6, 4, 5);
    const QString path = dir.filePath("pattern.avi");
    QString error;
    ASSERT_TRUE(WriteExactMovie(path, frames, &error));

    LoadedMovie movie;
    std::vector<int> seen;
    ASSERT_TRUE(LoadMovieFrames(
        path, movie,
        [&](int k, const ChannelPicture& g, const ChannelPicture& b) {
            seen.push_back(k);
            // The pictures handed over are the stored ones, complete.
            EXPECT_EQ(&g, &movie.green[k - 1]);
            EXPECT_EQ(&b, &movie.blue[k - 1]);
            EXPECT_EQ(g.Plane()[0], FrameGreen(frames[k - 1], 0));
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(movie.width, 6);
    EXPECT_EQ(movie.height, 4);
    EXPECT_TRUE(movie.warning.isEmpty());
    ASSERT_EQ(movie.green.size(), 5u);
    ASSERT_EQ(movie.blue.size(), 5u);
    for (size_t f = 0; f < 5; ++f) {
        ASSERT_EQ(movie.green[f].Width(), 6);
        ASSERT_EQ(movie.green[f].Height(), 4);
        for (int64_t k = 0; k < 24; ++k) {
            ASSERT_EQ(movie.green[f].Plane()[k], FrameGreen(frames[f], k));
            ASSERT_EQ(movie.blue[f].Plane()[k], FrameBlue(frames[f], k));
        }
    }
    // (b, g, r) = (10, 200, 30) at the top-left corner: green 200, blue 10 in the byte images.
    const auto g = movie.green[0].ByteImage(), b = movie.blue[0].ByteImage();
    // Plane index k counts rows from the bottom, so the top-left pixel of a 6x4 frame is k = 3 * 6
    // + 0 = 18. The byte image repeats each value three times, which is why three bytes are
    // checked.
    const int64_t topLeft = PixelPosition(3 * 6 + 0) - 1;  // 0-based byte of the blue byte
    EXPECT_EQ(g[topLeft], 200);
    EXPECT_EQ(g[topLeft + 1], 200);
    EXPECT_EQ(g[topLeft + 2], 200);
    EXPECT_EQ(b[topLeft], 10);
    EXPECT_EQ(b[topLeft + 1], 10);
    EXPECT_EQ(b[topLeft + 2], 10);
}

// Every refused movie must leave the movie vectors empty. Every error text must contain both the
// path and the specific reason.
TEST(LoadMovieFrames, RefusesMoviesItCannotUseNamingFileAndReason) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed (needed for a fixture)";
    QTemporaryDir dir;
    const QString good = WritePattern(dir, "good.avi", 8, 6, 3);
    const QByteArray goodBytes = ReadFile(good);

    struct Case {
        QString name;
        std::function<void(const QString& path)> make;
        QString reason;
    };
    // Builds a case maker that writes a copy of the good movie with one change applied. Each
    // patched case therefore differs from a loadable file in a single spot.
    auto patched = [&](std::function<void(QByteArray&)> change) {
        return [=](const QString& path) {
            QByteArray b = goodBytes;
            change(b);
            ASSERT_TRUE(WriteFile(path, b));
        };
    };
    // strf + 8 is where the bitmap header starts, so strf + 12 is its width and strf + 16 its
    // height. The top-down test in the frame source tests uses strf + 16 the same way.
    const std::vector<Case> cases = {
        {"missing.avi", [](const QString&) {}, "does not exist"},
        {"empty.avi", [](const QString& p) { ASSERT_TRUE(WriteFile(p, {})); }, "empty"},
        {"fifo.avi", [](const QString& p) { ASSERT_EQ(mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "it is a named pipe (FIFO), not a movie file"},
        {"loop.avi", [](const QString& p) { ASSERT_TRUE(QFile::link(p, p)); }, "loop of symbolic links"},
        {"dangling.avi", [&](const QString& p) { ASSERT_TRUE(QFile::link(dir.filePath("gone.avi"), p)); },
         "symbolic link to " + dir.filePath("gone.avi") + ", which does not exist"},
        {"folder.avi", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "it is a folder"},
        {"text.avi", [](const QString& p) { ASSERT_TRUE(WriteFile(p, "Dear diary,\nno movie today.\n")); },
         "it is not an AVI file"},
        // A playlist naming another movie: that movie is never read in its place.
        {"playlist.avi",
         [&](const QString& p) {
             ASSERT_TRUE(WriteFile(p, "#EXTM3U\n#EXTINF:1,\nfile:" + QFile::encodeName(good) + "\n" +
                                          QFile::encodeName(good) + "\n"));
         },
         "it is not an AVI file"},
        {"riff-playlist.avi",
         [&](const QString& p) {
             // The RIFF and "AVI " signature is present, so this file gets past the type check. It
             // must then fail while the movie is being opened, not be followed to the movie the
             // playlist names.
             const QByteArray b = QByteArray("RIFF\x40\0\0\0AVI ", 12) + "#EXTM3U\nfile:" + QFile::encodeName(good) +
                                  "\n";
             ASSERT_TRUE(WriteFile(p, b));
         },
         "Cannot open movie"},
        {"garbage-header.avi",
         patched([](QByteArray& b) {
             // Bytes 0 to 11 are kept. The signature still reads as AVI, and everything after it
             // becomes noise.
             for (int i = 12; i < 300; ++i) b[i] = static_cast<char>(i * 37);
         }),
         "Cannot open movie"},
        {"zero-width.avi", patched([](QByteArray& b) { PutLe32(b, b.indexOf("strf") + 12, 0); }), "frame size"},
        {"huge.avi",
         patched([](QByteArray& b) {
             // A width and height that are each acceptable on their own but together make too
             // large a frame. The next case uses a single width that is refused by itself.
             PutLe32(b, b.indexOf("strf") + 12, 30000);
             PutLe32(b, b.indexOf("strf") + 16, 30000);
         }),
         "frame size"},
        {"too-wide.avi", patched([](QByteArray& b) { PutLe32(b, b.indexOf("strf") + 12, 40000); }),
         "larger than Tarnix can handle"},
        {"audio-only.avi",
         [](const QString& p) {
             QString out;
             ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                                        "0.5", "-c:a", "pcm_s16le", p},
                             &out))
                 << out.toStdString();
         },
         "no video stream"},
        {"one-frame.avi", [&](const QString& p) { WritePattern(dir, QFileInfo(p).fileName(), 8, 6, 1); },
         "has only 1 frame; Tarnix needs at least two frames."},
        {"no-frames.avi",
         [](const QString& p) {
             AviFileWriter w;
             QString e;
             // Opens and closes the writer without adding a frame. The result is a valid AVI that
             // declares no frames.
             ASSERT_TRUE(w.Open(p, 8, 6, 24, 10, &e) && w.Close(&e)) << e.toStdString();
         },
         "has no frames; Tarnix needs at least two frames."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.filePath(c.name);
        c.make(path);
        LoadedMovie movie;
        QString error;
        int calls = 0;
        EXPECT_FALSE(LoadMovieFrames(path, movie, [&](int, const ChannelPicture&, const ChannelPicture&) { ++calls; },
                                     &error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(movie.green.empty() && movie.blue.empty());
    }
}

// Each cut leaves exactly three complete frames in the file. Loading succeeds with those three
// frames. The warning compares the header's five frames with the three that were read.
TEST(LoadMovieFrames, CutOffFileKeepsTheFramesReadAndWarns) {
    QTemporaryDir dir;
    const QString path = WritePattern(dir, "full.avi", 16, 8, 5);
    const QByteArray full = ReadFile(path);
    const auto frames = PatternFrames(16, 8, 5);
    const qsizetype frameBytes = 16 * 3 * 8;
    struct Case {
        const char* name;
        qsizetype cutAt;
    };
    const Case cases[] = {
        {"in the middle of frame 4", FrameDataOffset(full, 3) + frameBytes / 2},
        {"right after frame 3", FrameDataOffset(full, 3) - 8},
        {"inside the header of frame 4", FrameDataOffset(full, 3) - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = dir.filePath("cut.avi");
        ASSERT_TRUE(WriteFile(cut, full.left(c.cutAt)));
        LoadedMovie movie;
        QString error;
        // An empty callback is passed; this load needs no per-frame reports.
        ASSERT_TRUE(LoadMovieFrames(cut, movie, {}, &error)) << error.toStdString();
        ASSERT_EQ(movie.green.size(), 3u);
        for (size_t f = 0; f < 3; ++f)
            for (int64_t k = 0; k < 128; ++k) ASSERT_EQ(movie.blue[f].Plane()[k], FrameBlue(frames[f], k));
        EXPECT_TRUE(movie.warning.contains(cut)) << movie.warning.toStdString();
        EXPECT_TRUE(movie.warning.contains("5 frames")) << movie.warning.toStdString();
        EXPECT_TRUE(movie.warning.contains("only 3")) << movie.warning.toStdString();
    }
}

// Each frame needs two 32x16 planes, 1024 bytes in total. The same movie and error objects are
// reused across the three blocks.
TEST(LoadMovieFrames, RefusesFramesThatDoNotFitIntoTheMemoryLeft) {
    QTemporaryDir dir;
    const QString path = WritePattern(dir, "pattern.avi", 32, 16, 4);
    QString error;
    LoadedMovie movie;
    {
        // Too little memory from the start: not even frame 1 is kept.
        MemoryOverride tight(kLoadingMemoryReserve + 1000);
        int calls = 0;
        EXPECT_FALSE(LoadMovieFrames(path, movie, [&](int, const ChannelPicture&, const ChannelPicture&) { ++calls; },
                                     &error));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains("frame 1")) << error.toStdString();
        EXPECT_TRUE(error.contains("memory")) << error.toStdString();
    }
    {
        // Memory runs out while loading: stopped at frame 3, everything released.
        MemoryOverride plenty(int64_t(1) << 40);
        EXPECT_FALSE(LoadMovieFrames(
            path, movie,
            [&](int k, const ChannelPicture&, const ChannelPicture&) {
                // After frame 2 is stored, nothing is left above the reserve. Frame 3 is refused,
                // and the two frames already loaded must be freed as well.
                if (k == 2) SetAvailableMemoryForTests(kLoadingMemoryReserve);
            },
            &error));
        EXPECT_TRUE(error.contains("frame 3")) << error.toStdString();
        EXPECT_TRUE(movie.green.empty() && movie.blue.empty());
    }
    {
        // Just enough: two planes of 512 bytes a frame above the reserve.
        MemoryOverride enough(kLoadingMemoryReserve + 4096);
        EXPECT_TRUE(LoadMovieFrames(path, movie, {}, &error)) << error.toStdString();
        EXPECT_EQ(movie.green.size(), 4u);
    }
}
