// Damaged movies: every kind of damage made from a good movie at test time, each with what the
// loader must do (refuse it with which message, or load it with a warning naming the frames).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/movieloader.h"
#include "tests/platform/mediafixtures.h"

using namespace mediatest;

namespace {

// Data offset and size of every frame chunk ("00dc", "00db") in the movi list.
std::vector<std::pair<qsizetype, qsizetype>> FrameChunks(const QByteArray& b) {
    std::vector<std::pair<qsizetype, qsizetype>> chunks;
    const qsizetype movi = b.indexOf("movi");
    const qsizetype end = std::min<qsizetype>(b.size(), movi - 4 + Le32(b, movi - 4) + 4);
    for (qsizetype at = movi + 4; at + 8 <= end;) {
        const QByteArray id = b.mid(at, 4);
        const qsizetype size = Le32(b, at + 4);
        if (id.startsWith("00d")) chunks.emplace_back(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Offset of the first byte after the start-of-scan header of the JPEG at data.
qsizetype ScanData(const QByteArray& b, qsizetype data) {
    const qsizetype sos = b.indexOf("\xFF\xDA", data);
    return sos + 2 + ((uint8_t(b[sos + 2]) << 8) | uint8_t(b[sos + 3]));
}

// Sets the size of frame chunk `index` (0-based) in its header and in its idx1 entry.
void SetChunkSize(QByteArray& b, int index, uint32_t size) {
    PutLe32(b, FrameChunks(b)[index].first - 4, size);
    PutLe32(b, b.indexOf("idx1") + 8 + 16 * index + 12, size);
}

// Moves every idx1 entry one place on: entry k holds what entry k - 1 held, the first stays.
void ShiftIndex(QByteArray& b) {
    const qsizetype entries = b.indexOf("idx1") + 8;
    const qsizetype n = Le32(b, entries - 4) / 16;
    b.replace(entries + 16, 16 * (n - 1), b.mid(entries, 16 * (n - 1)));
}

void FlipBits(QByteArray& b, qsizetype data) {
    const qsizetype scan = ScanData(b, data);
    for (int i = 0; i < 6; ++i) b[scan + 20 + 9 * i] = char(b[scan + 20 + 9 * i] ^ 0x10);
}

struct Outcome {
    bool loads;
    int frames;          // frames kept when it loads
    bool damaged;
    QStringList phrases; // in the warning when it loads, else in the error
    // Every frame is the good movie's frame of its number, except these, which hold a copy of
    // the frame before them (of the first frame read, for frames lost at the start).
    bool exact = false;
    std::vector<int> replaced = {};
    QStringList absent = {};  // not in the warning
};

struct Case {
    const char* name;
    bool jpeg;  // made from the MJPEG movie (12 frames of 64 x 48), else from the uncompressed one (12 of 64 x 8)
    std::function<void(QByteArray&)> damage;
    Outcome expect;
};

class DamagedMovies : public ::testing::Test {
protected:
    void SetUp() override {
        raw = dir.filePath("raw.avi");
        QString error;
        ASSERT_TRUE(WriteExactMovie(raw, PatternFrames(64, 8, 12), &error)) << error.toStdString();
        ASSERT_TRUE(LoadMovieFrames(raw, rawFrames, {}, &error)) << error.toStdString();
        if (HaveProgram("ffmpeg")) {
            jpeg = dir.filePath("mjpeg.avi");
            QString out;
            ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                              "-frames:v", "12", "-c:v", "mjpeg", "-q:v", "3", jpeg},
                                   &out))
                << out.toStdString();
            ASSERT_TRUE(LoadMovieFrames(jpeg, jpegFrames, {}, &error)) << error.toStdString();
        }
    }
    QTemporaryDir dir;
    QString raw, jpeg;
    LoadedMovie rawFrames, jpegFrames;  // the good movies
};

bool SamePlanes(const ChannelPicture& a, const ChannelPicture& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Plane(), a.Plane() + a.PixelCount(), b.Plane());
}

TEST_F(DamagedMovies, EachDamageIsRefusedOrLoadsWithAWarningNamingIt) {
    const qsizetype rawBytes = ReadFile(raw).size();
    const std::vector<Case> cases = {
        {"the good MJPEG movie", true, [](QByteArray&) {}, {true, 12, false, {}}},
        {"the good uncompressed movie", false, [](QByteArray&) {}, {true, 12, false, {}}},
        {"bit flips in the scan data of frame 3", true,
         [](QByteArray& b) { FlipBits(b, FrameChunks(b)[2].first); },
         {true, 12, true, {"Frame 3 of movie", "did not decode cleanly"}}},
        {"frame 5 holds only the first half of its JPEG", true,
         [](QByteArray& b) {
             const auto [at, size] = FrameChunks(b)[4];
             for (qsizetype i = size / 2; i < size; ++i) b[at + i] = 0;
         },
         {true, 12, true, {"Frame 5 of movie", "did not decode cleanly"}}},
        {"a third of frames 2 and 7 replaced by random bytes", true,
         [](QByteArray& b) {
             std::mt19937 random(7);
             for (int f : {1, 6}) {
                 const auto [at, size] = FrameChunks(b)[f];
                 for (qsizetype i = size / 3; i < 2 * size / 3; ++i) b[at + i] = char(random());
             }
         },
         {true, 12, true, {"Frames 2, 7 of movie", "did not decode cleanly"}}},
        {"the last frame lacks its end marker", true,
         [](QByteArray& b) {
             const auto [at, size] = FrameChunks(b).back();
             b[at + size - 2] = 0;
             b[at + size - 1] = 0;
         },
         {true, 12, true, {"Frame 12 of movie", "did not decode cleanly"}}},
        {"the last frame is cut short", true,
         [](QByteArray& b) {
             const auto [at, size] = FrameChunks(b).back();
             b.truncate(at + size / 2);
         },
         {true, 11, true, {"looks cut", "ends early"}}},
        {"every frame holds only the first half of its JPEG", true,
         [](QByteArray& b) {
             for (const auto& [at, size] : FrameChunks(b))
                 for (qsizetype i = size / 2; i < size; ++i) b[at + i] = 0;
         },
         {false, 0, false, {"none of its frames decoded cleanly", "frames 1, 2, 3"}}},
        // A frame that cannot be read where the file places it keeps its number.
        {"the chunk of frame 5 is empty", false, [](QByteArray& b) { SetChunkSize(b, 4, 0); },
         {true, 12, true, {"Frame 5 of movie", "the chunk of frame 5 is empty", "replaced by the frame before it"},
          true, {5}}},
        {"the chunk of MJPEG frame 5 is empty", true, [](QByteArray& b) { SetChunkSize(b, 4, 0); },
         {true, 12, true, {"Frame 5 of movie", "the chunk of frame 5 is empty"}, true, {5}}},
        {"the chunk of frame 5 claims 0xFFFFFFFF bytes", false, [](QByteArray& b) { SetChunkSize(b, 4, 0xFFFFFFFFu); },
         {true, 12, true, {"Frame 5 of movie", "gives the size 4294967295"}, true, {5}}},
        {"the chunk of MJPEG frame 5 claims 0xFFFFFFFF bytes", true,
         [](QByteArray& b) { SetChunkSize(b, 4, 0xFFFFFFFFu); },
         {true, 12, true, {"Frame 5 of movie", "gives the size 4294967295"}, true, {5}}},
        {"frame 5 holds only the first half of its rows", false, [](QByteArray& b) { SetChunkSize(b, 4, 768); },
         {true, 12, true, {"Frame 5 of movie", "frame 5 holds 768 bytes, but an uncompressed frame of 64 x 8 pixels"},
          true, {5}}},
        {"the chunks of frames 1 and 12 are empty", false,
         [](QByteArray& b) {
             SetChunkSize(b, 11, 0);
             SetChunkSize(b, 0, 0);
         },
         {true, 12, true, {"Frames 1, 12 of movie", "the first frame read for those at the start"}, true, {1, 12}}},
        {"the chunks of frames 2, 3 and 9 are empty", false,
         [](QByteArray& b) {
             for (int f : {8, 2, 1}) SetChunkSize(b, f, 0);
         },
         {true, 12, true, {"Frames 2, 3, 9 of movie", "Each is replaced by the frame before it"}, true, {2, 3, 9}}},
        {"the index is shifted by one entry", false, ShiftIndex,
         {true, 12, true, {"index (idx1) does not list the frame chunks", "Frame 12 of movie"}, true, {12}}},
        {"the MJPEG index is shifted by one entry", true, ShiftIndex,
         {true, 12, true, {"index (idx1) does not list the frame chunks", "Frame 12 of movie"}, true, {12}}},
        // Sizes that are wrong while every frame is whole: a warning only.
        {"movi claims 0xFFFFFFFF bytes", false,
         [](QByteArray& b) { PutLe32(b, b.indexOf("movi") - 4, 0xFFFFFFFFu); },
         {true, 12, false, {"movi list gives the size 4294967295", "All 12 frames", "nothing is lost"}, true}},
        {"cut just before its index", false, [](QByteArray& b) { b.truncate(b.indexOf("idx1")); },
         {true, 12, false, {"looks cut", "its index (idx1) is missing", "nothing is lost"}, true}},
        {"MJPEG cut just before its index", true, [](QByteArray& b) { b.truncate(b.indexOf("idx1")); },
         {true, 12, false, {"looks cut", "its index (idx1) is missing", "nothing is lost"}, true}},
        {"the RIFF size is 0", false, [](QByteArray& b) { PutLe32(b, 4, 0); },
         {true, 12, false, {"its RIFF header gives the size 0, which cannot be right", "nothing is lost"}, true, {},
          {"claim"}}},
        {"the MJPEG RIFF size is 0", true, [](QByteArray& b) { PutLe32(b, 4, 0); },
         {true, 12, false, {"its RIFF header gives the size 0", "nothing is lost"}, true, {}, {"claim"}}},
        {"the RIFF size is 0xFFFFFFFF", false, [](QByteArray& b) { PutLe32(b, 4, 0xFFFFFFFFu); },
         {true, 12, false, {"its RIFF header gives the size 4294967295, more than the", "nothing is lost"}, true}},
        {"the MJPEG RIFF size is 0xFFFFFFFF", true, [](QByteArray& b) { PutLe32(b, 4, 0xFFFFFFFFu); },
         {true, 12, false, {"its RIFF header gives the size 4294967295", "nothing is lost"}, true}},
        {"the RIFF size runs 1000 bytes past the end", false,
         [](QByteArray& b) { PutLe32(b, 4, uint32_t(b.size() - 8 + 1000)); },
         {true, 12, false, {QStringLiteral("its RIFF header gives the size %1, more than the %2 bytes")
                                .arg(rawBytes - 8 + 1000)
                                .arg(rawBytes - 8),
                            "nothing is lost"},
          true}},
        {"cut after writing, inside frame 10", false,
         [](QByteArray& b) { b.truncate(FrameChunks(b)[9].first + 100); },
         {true, 9, true, {"looks cut", "announces 12 frames, but only 9"}}},
        {"cut after writing, between frames 9 and 10", false,
         [](QByteArray& b) { b.truncate(FrameChunks(b)[9].first - 8); },
         {true, 9, true, {"looks cut"}}},
        {"frame chunks hold 64-pixel rows, the header says 32 pixels", false,
         [](QByteArray& b) { PutLe32(b, b.indexOf("strf") + 12, 32); },
         {false, 0, false, {"frame 1 holds 1536 bytes", "32 x 8 pixels holds 768 bytes"}}},
        {"the header claims 33554444 frames", false,
         [](QByteArray& b) {
             PutLe32(b, b.indexOf("avih") + 8 + 16, 33554444);
             PutLe32(b, b.indexOf("strh") + 8 + 32, 33554444);
         },
         {true, 12, false, {"announces 33554444 frames, but only 12"}}},
        {"the header claims 3 frames", false,
         [](QByteArray& b) {
             PutLe32(b, b.indexOf("avih") + 8 + 16, 3);
             PutLe32(b, b.indexOf("strh") + 8 + 32, 3);
         },
         {true, 12, false, {"announces 3 frames, but the file holds 12"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.jpeg && jpeg.isEmpty()) continue;  // no ffmpeg program for the MJPEG fixture
        QByteArray bytes = ReadFile(c.jpeg ? jpeg : raw);
        c.damage(bytes);
        const QString path = dir.filePath("damaged.avi");
        ASSERT_TRUE(WriteFile(path, bytes));
        LoadedMovie movie;
        QString error;
        const bool loaded = LoadMovieFrames(path, movie, {}, &error);
        EXPECT_EQ(loaded, c.expect.loads) << error.toStdString() << movie.warning.toStdString();
        if (loaded != c.expect.loads) continue;
        const QString& text = loaded ? movie.warning : error;
        if (loaded) {
            EXPECT_EQ(int(movie.green.size()), c.expect.frames);
            EXPECT_EQ(movie.damaged, c.expect.damaged) << text.toStdString();
            EXPECT_EQ(text.isEmpty(), c.expect.phrases.isEmpty()) << text.toStdString();
        } else {
            EXPECT_TRUE(movie.green.empty());
        }
        if (!text.isEmpty()) EXPECT_TRUE(text.contains(path)) << text.toStdString();
        for (const QString& phrase : c.expect.phrases) EXPECT_TRUE(text.contains(phrase)) << text.toStdString();
        for (const QString& phrase : c.expect.absent) EXPECT_FALSE(text.contains(phrase)) << text.toStdString();
        if (!loaded || !c.expect.exact || int(movie.green.size()) != c.expect.frames) continue;

        // Frame by frame: the good movie's frame of the same number, or the copy standing in for it.
        const LoadedMovie& good = c.jpeg ? jpegFrames : rawFrames;
        auto replaced = [&](int f) {
            return std::find(c.expect.replaced.begin(), c.expect.replaced.end(), f) != c.expect.replaced.end();
        };
        int firstRead = 1;
        while (replaced(firstRead)) ++firstRead;
        for (int f = 1, shown = firstRead; f <= c.expect.frames; ++f) {
            if (!replaced(f)) shown = f;
            EXPECT_TRUE(SamePlanes(movie.green[f - 1], good.green[shown - 1])) << "green of frame " << f;
            EXPECT_TRUE(SamePlanes(movie.blue[f - 1], good.blue[shown - 1])) << "blue of frame " << f;
        }
        // Without kept blue pictures (as headless runs load), onFrame sees the same frames.
        LoadedMovie greenOnly;
        std::vector<ChannelPicture> blues;
        ASSERT_TRUE(LoadMovieFrames(
            path, greenOnly, [&](int, const ChannelPicture&, const ChannelPicture& b) { blues.push_back(b); }, &error,
            false));
        ASSERT_EQ(blues.size(), movie.blue.size());
        for (size_t f = 0; f < blues.size(); ++f)
            EXPECT_TRUE(SamePlanes(blues[f], movie.blue[f])) << "blue seen for frame " << f + 1;
        EXPECT_EQ(greenOnly.warning, movie.warning);
    }
}

// A codec whose frames build on the ones before: the lost frame still keeps its number, and the
// frames after it, whatever the decoder makes of them, keep theirs.
TEST_F(DamagedMovies, LostFrameOfAnInterFrameCodecKeepsItsNumber) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
    const QString mpeg4 = dir.filePath("mpeg4.avi");
    QString out;
    ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mpeg4", "-q:v", "2", "-g", "100", mpeg4},
                           &out))
        << out.toStdString();
    QByteArray bytes = ReadFile(mpeg4);
    SetChunkSize(bytes, 4, 0);
    const QString path = dir.filePath("lost.avi");
    ASSERT_TRUE(WriteFile(path, bytes));
    LoadedMovie movie;
    QString error;
    ASSERT_TRUE(LoadMovieFrames(path, movie, {}, &error)) << error.toStdString();
    EXPECT_EQ(movie.green.size(), 12u);
    EXPECT_TRUE(movie.damaged);
    EXPECT_TRUE(movie.warning.contains("Frame 5 of movie " + path + " could not be read")) << movie.warning.toStdString();
    // Frames 1 to 4 are as the good movie decodes them, frame 5 repeats frame 4.
    LoadedMovie good;
    ASSERT_TRUE(LoadMovieFrames(mpeg4, good, {}, &error)) << error.toStdString();
    for (int f : {0, 1, 2, 3}) EXPECT_TRUE(SamePlanes(movie.green[f], good.green[f])) << "frame " << f + 1;
    EXPECT_TRUE(SamePlanes(movie.green[4], good.green[3]));
}

// The cut warning gives both sizes: where the chunks say the file ends, and its real size.
TEST_F(DamagedMovies, CutWarningGivesBothSizes) {
    QByteArray bytes = ReadFile(raw);
    const qsizetype full = bytes.size();
    bytes.truncate(full - 1000);
    const QString path = dir.filePath("cut.avi");
    ASSERT_TRUE(WriteFile(path, bytes));
    LoadedMovie movie;
    QString error;
    ASSERT_TRUE(LoadMovieFrames(path, movie, {}, &error)) << error.toStdString();
    EXPECT_TRUE(movie.damaged);
    EXPECT_TRUE(movie.warning.contains(QStringLiteral("claim %1 bytes, but the file holds only %2 bytes")
                                           .arg(full)
                                           .arg(full - 1000)))
        << movie.warning.toStdString();
}

// An uncompressed AVI file that shrinks while it is read (after it was opened whole) is a cut file:
// the frames read are kept, with the cut file's warning, and the movie is damaged, not unreadable.
TEST_F(DamagedMovies, FileCutWhileItIsReadIsACutFile) {
    const QByteArray bytes = ReadFile(raw);
    const QString path = dir.filePath("shrinks.avi");
    ASSERT_TRUE(WriteFile(path, bytes));
    const qsizetype cutAt = FrameChunks(bytes)[5].first + 10;  // inside frame 6 of 12
    LoadedMovie movie;
    QString error;
    ASSERT_TRUE(LoadMovieFrames(
        path, movie,
        [&](int k, const ChannelPicture&, const ChannelPicture&) {
            if (k == 3) ASSERT_EQ(truncate(QFile::encodeName(path).constData(), cutAt), 0);
        },
        &error))
        << error.toStdString();
    // Frames the reader had buffered before the cut are read whole; those after it are gone.
    const size_t n = movie.green.size();
    ASSERT_GE(n, 5u);
    ASSERT_LT(n, 12u) << movie.warning.toStdString();
    for (size_t f = 0; f < n; ++f) EXPECT_TRUE(SamePlanes(movie.green[f], rawFrames.green[f])) << "frame " << f + 1;
    EXPECT_TRUE(movie.damaged);
    EXPECT_TRUE(movie.warning.contains(QStringLiteral("Movie %1: the file looks cut; its chunks claim %2 bytes, but "
                                                      "the file holds only %3 bytes.")
                                           .arg(path)
                                           .arg(bytes.size())
                                           .arg(cutAt)))
        << movie.warning.toStdString();
    EXPECT_TRUE(movie.warning.contains(QStringLiteral("announces 12 frames, but only %1 could be read").arg(n)))
        << movie.warning.toStdString();
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNIX_ASAN 1
#endif
#endif

// A header claiming billions of frames costs nothing: the 12 frames load under a 4 GB address
// space limit (in a child process, so the limit binds nothing else).
TEST_F(DamagedMovies, BillionsOfFramesInTheHeaderLoadUnderAnAddressSpaceLimit) {
#ifdef TARNIX_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    QByteArray bytes = ReadFile(raw);
    PutLe32(bytes, bytes.indexOf("avih") + 8 + 16, 2000000000);
    PutLe32(bytes, bytes.indexOf("strh") + 8 + 32, 2000000000);
    const QString path = dir.filePath("billions.avi");
    ASSERT_TRUE(WriteFile(path, bytes));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        LoadedMovie movie;
        QString error;
        const bool ok = LoadMovieFrames(path, movie, {}, &error);
        _exit(ok && movie.green.size() == 12 && !movie.damaged && movie.warning.contains("2000000000") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
