// The two-pass run on a movie file against the run on the frames in memory: the same result to the
// last bit, for uncompressed, MJPEG and damaged movies, frame ranges and any number of workers.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <utility>

#include "core/framestream.h"
#include "evaluation/movierun.h"
#include "platform/movieframes.h"
#include "platform/movieloader.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"

using namespace mediatest;

namespace {

// Every part of the result must match. Fit doubles are compared bit by bit, so identical NaNs
// count as equal while 0 and −0 count as different.
void ExpectSameRun(const EvaluationResult& a, const EvaluationResult& b) {
    EXPECT_EQ(a.ud1, b.ud1);
    EXPECT_EQ(a.ud2, b.ud2);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.BlueCounts, b.BlueCounts);
    EXPECT_EQ(a.RedCounts, b.RedCounts);
    EXPECT_EQ(a.YellowCounts, b.YellowCounts);
    ASSERT_EQ(a.cells.NucList.size(), b.cells.NucList.size());
    for (size_t i = 0; i < a.cells.NucList.size(); ++i) EXPECT_EQ(a.cells.NucList[i].index, b.cells.NucList[i].index);
    EXPECT_EQ(a.NucGreen, b.NucGreen);
    EXPECT_EQ(a.GraphMax, b.GraphMax);
    EXPECT_EQ(a.TotalGreen, b.TotalGreen);
    ASSERT_EQ(a.CellData.size(), b.CellData.size());
    for (size_t i = 0; i < a.CellData.size(); ++i) {
        const nf &x = a.CellData[i], &y = b.CellData[i];
        EXPECT_EQ(x.FPF, y.FPF);
        // Copies the double's bytes into an integer, which makes the comparison exact to the last
        // bit.
        const auto bits = [](double d) {
            uint64_t u;
            std::memcpy(&u, &d, sizeof u);
            return u;
        };
        EXPECT_EQ(std::tuple(x.sl.bottom, x.sl.top, x.sl.EC50, bits(x.sl.HillSlope), bits(x.sl.Diff)),
                  std::tuple(y.sl.bottom, y.sl.top, y.sl.EC50, bits(y.sl.HillSlope), bits(y.sl.Diff)))
            << "cell " << i;
        EXPECT_EQ(std::tuple(x.esl.Upbottom, x.esl.top, x.esl.UpEC50, bits(x.esl.UpHillSlope), x.esl.Border,
                             x.esl.Downbottom, x.esl.DownEC50, bits(x.esl.DownHillSlope), bits(x.esl.Diff)),
                  std::tuple(y.esl.Upbottom, y.esl.top, y.esl.UpEC50, bits(y.esl.UpHillSlope), y.esl.Border,
                             y.esl.Downbottom, y.esl.DownEC50, bits(y.esl.DownHillSlope), bits(y.esl.Diff)))
            << "cell " << i;
    }
}

// Offsets of the frame chunks' data in the movi list.
std::vector<qsizetype> FrameData(const QByteArray& b) {
    std::vector<qsizetype> data;
    // Chunks are read from just past the first "movi" tag: a 4-byte id, then a 4-byte
    // little-endian size, then the data, padded to an even length.
    const qsizetype movi = b.indexOf("movi");
    for (qsizetype at = movi + 4; at + 8 <= b.size();) {
        const qsizetype size = Le32(b, at + 4);
        // Ids beginning with "00d" are stream 0's frame chunks; the offset stored is that of the
        // data, 8 bytes past the header, and the walk stops at the idx1 index.
        if (b.mid(at, 3) == "00d") data.push_back(at + 8);
        else if (b.mid(at, 4) == "idx1") break;
        // An odd size is padded by one byte: a chunk of 101 bytes at offset a is followed by the
        // next at a + 8 + 101 + 1 = a + 110.
        at += 8 + size + (size & 1);
    }
    return data;
}

class MovieRun : public ::testing::Test {
protected:
    // Every test starts from a freshly written 96×96 movie of 26 frames in its own temporary
    // directory.
    void SetUp() override {
        raw = dir.filePath("raw.avi");
        ASSERT_TRUE(smallmovie::Write(raw, smallmovie::PlainLayout(96, 96, 26, 6)));
    }
    QTemporaryDir dir;
    QString raw;
};

TEST_F(MovieRun, TwoPassesOnTheFileGiveTheRunInMemory) {
    struct Case {
        const char* name;
        QString movie;
        int32_t start, last;
        int threads;
        bool damaged;
    };
    // A last frame of INT_MAX stands for the whole movie; the in-memory run below clamps it to the
    // frame count.
    std::vector<Case> cases = {{"uncompressed, whole movie", raw, 1, INT_MAX, 0, false},
                               {"uncompressed, frames 3..20, one worker", raw, 3, 20, 1, false},
                               {"uncompressed, frames 5..26, three workers", raw, 5, 26, 3, false}};
    // The MJPEG and damaged cases need ffmpeg to encode, so without it only the uncompressed cases
    // run.
    if (HaveProgram("ffmpeg")) {
        const QString mjpeg = dir.filePath("mjpeg.avi"), broken = dir.filePath("broken.avi");
        QString out;
        ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mjpeg", "-q:v", "3", mjpeg}, &out))
            << out.toStdString();
        // Frame 3's scan data flipped, frame 7 half zeros, the file cut inside its last frames.
        QByteArray b = ReadFile(mjpeg);
        const std::vector<qsizetype> frames = FrameData(b);
        ASSERT_GE(frames.size(), 26u);
        // Forty bytes past the first start-of-scan marker in frame 3's data, six bytes nine apart
        // each get bit 0x10 flipped.
        const qsizetype scan = b.indexOf("\xFF\xDA", frames[2]) + 40;
        for (int i = 0; i < 6; ++i) b[scan + 9 * i] = char(b[scan + 9 * i] ^ 0x10);
        // Frame 7 is zeroed from 300 bytes into its data up to 16 bytes before frame 8's data, so
        // frame 8's chunk header stays intact.
        for (qsizetype i = frames[6] + 300; i < frames[7] - 16; ++i) b[i] = 0;
        // Cutting the file 200 bytes into frame 25's data leaves frames 25 and 26 incomplete.
        b.truncate(frames[24] + 200);
        ASSERT_TRUE(WriteFile(broken, b));
        cases.push_back({"MJPEG, whole movie", mjpeg, 1, INT_MAX, 0, false});
        cases.push_back({"MJPEG, frames 2..9", mjpeg, 2, 9, 2, false});
        cases.push_back({"damaged MJPEG", broken, 1, INT_MAX, 0, true});
    }
    const NucleiThresholds th;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedMovie movie;
        QString error;
        ASSERT_TRUE(LoadMovieFrames(c.movie, movie, {}, &error)) << error.toStdString();
        const int32_t n = int32_t(movie.green.size());
        // The reference result comes from the decoded frames held in memory, over the same range
        // with its end clamped to the real count.
        const EvaluationResult inMemory = EvaluateRange(movie.blue, movie.green, th, c.start, std::min(c.last, n));
        ASSERT_TRUE(inMemory.FoundCells());

        MovieDetection first;
        std::vector<int64_t> pass1, pass2;
        // The first pass streams the file once to detect cells, recording each progress count it
        // reports.
        ASSERT_TRUE(DetectMovieFile(c.movie, RunSettings{.ud1 = c.start, .ud2 = c.last, .thresholds = th}, first, &error,
                                    [&](int64_t done, int64_t) { pass1.push_back(done); }, c.threads))
            << error.toStdString();
        EXPECT_EQ(first.frames, n);
        EXPECT_EQ(first.warning, movie.warning);
        EXPECT_EQ(first.damaged, c.damaged);
        EXPECT_EQ(first.damaged, movie.damaged);
        ASSERT_TRUE(first.pass.has_value());
        EvaluationResult bounded;
        // Finish turns the first pass's state into a result sized for the counted frames; the
        // second pass fills that result in.
        first.pass->Finish(bounded, first.frames);
        QString changed;
        ASSERT_TRUE(MeasureMovieFile(c.movie, first, bounded, &changed, &error,
                                     [&](int64_t done, int64_t total) {
                                         EXPECT_EQ(total, n);
                                         pass2.push_back(done);
                                     },
                                     c.threads))
            << error.toStdString();
        // An empty text means the second reading saw the same frames as the first.
        EXPECT_TRUE(changed.isEmpty()) << changed.toStdString();
        ExpectSameRun(inMemory, bounded);
        // Progress counts every frame of each pass once, in order.
        ASSERT_EQ(pass1.size(), size_t(n));
        ASSERT_EQ(pass2.size(), size_t(n));
        // Each pass reports 1, 2, … n exactly once, whatever the number of workers.
        for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(pass1[size_t(i)] == i + 1 && pass2[size_t(i)] == i + 1);
    }
}

TEST_F(MovieRun, ASecondPassThatReadsOtherFramesSaysSo) {
    const NucleiThresholds th;
    MovieDetection first;
    QString error, changed;
    ASSERT_TRUE(DetectMovieFile(raw, RunSettings{.thresholds = th}, first, &error)) << error.toStdString();
    ASSERT_EQ(first.frames, 26);
    // As if the file had held two frames more the first time: they are copies of the last one.
    first.frames = 28;
    EvaluationResult r;
    first.pass->Finish(r, first.frames);
    ASSERT_TRUE(MeasureMovieFile(raw, first, r, &changed, &error)) << error.toStdString();
    // A frame mismatch is reported through the text, yet the call still succeeds and the run is
    // kept.
    EXPECT_TRUE(changed.contains("did not read the same the second time")) << changed.toStdString();
    EXPECT_TRUE(changed.contains("only 26 of its 28 frames")) << changed.toStdString();
    ASSERT_TRUE(r.FoundCells());
    // The frames that could not be read are filled with copies of the last frame that was read.
    for (const nf& cell : r.CellData) EXPECT_TRUE(cell.FPF[27] == cell.FPF[25] && cell.FPF[26] == cell.FPF[25]);

    // Fewer frames than the file holds now.
    MovieDetection shorter;
    ASSERT_TRUE(DetectMovieFile(raw, RunSettings{.ud2 = 20, .thresholds = th}, shorter, &error)) << error.toStdString();
    // Here the second pass meets more frames than the 20 recorded, which it reports as well.
    shorter.frames = 20;
    EvaluationResult s;
    shorter.pass->Finish(s, shorter.frames);
    ASSERT_TRUE(MeasureMovieFile(raw, shorter, s, &changed, &error)) << error.toStdString();
    EXPECT_TRUE(changed.contains("more than its 20 frames")) << changed.toStdString();

    // A movie that is gone cannot be read again.
    EvaluationResult gone;
    // The old pass is dropped before detecting again, so the movie can be removed before its
    // second reading.
    first.pass.reset();
    ASSERT_TRUE(DetectMovieFile(raw, RunSettings{.thresholds = th}, first, &error));
    first.pass->Finish(gone, first.frames);
    ASSERT_TRUE(QFile::remove(raw));
    // Once the file is gone the second pass fails, and its error names the file.
    EXPECT_FALSE(MeasureMovieFile(raw, first, gone, &changed, &error));
    EXPECT_TRUE(error.contains("raw.avi")) << error.toStdString();
}

// The ways a movie file m turns into movie b of the same size: copied over (the same file, new
// content), moved over (another file takes the name), and bytes from..to overwritten in place (the
// size kept; with `keepTime` the modification time set back, so only the frames tell).
enum class Change { Copy, Move, Overwrite, OverwriteKeepingTime };
// ChangeFile makes m hold b's content. Copy rewrites m under its name, Move writes a new file and
// renames it over m, and the two Overwrite forms write only bytes [from, to) of b into m at the
// same offsets, keeping m's size.
void ChangeFile(const QString& m, const QString& b, Change how, qsizetype from, qsizetype to) {
    const QByteArray bytes = ReadFile(b);
    if (how == Change::Copy) {
        ASSERT_TRUE(WriteFile(m, bytes));
    } else if (how == Change::Move) {
        ASSERT_TRUE(WriteFile(m + ".new", bytes));
        ASSERT_EQ(std::rename(QFile::encodeName(m + ".new").constData(), QFile::encodeName(m).constData()), 0);
    } else {
        struct stat before;
        ASSERT_EQ(::stat(QFile::encodeName(m).constData(), &before), 0);
        QFile f(m);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(from));
        ASSERT_EQ(f.write(bytes.mid(from, to - from)), to - from);
        f.close();
        if (how == Change::OverwriteKeepingTime) {
            // Restores the access and modification times recorded before the write, so the file's
            // size and times both look untouched.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(m).constData(), times, 0), 0);
        }
    }
}

// The movie file of a run changes into another movie of the same frame size and count: before the
// second reading, during the first or during the second. Whichever way, for AVI and 16-bit TIFF
// movies, the reading that notices refuses the run with a message naming the file, and the caller
// learns that the file changed.
TEST_F(MovieRun, AMovieThatChangesWhileItIsReadGivesNoResult) {
    struct Format {
        const char* name;
        QString a, b;
        qsizetype from, to;  // the bytes overwritten in place
    };
    std::vector<Format> formats;
    {
        const QString b = dir.filePath("other.avi");
        ASSERT_TRUE(smallmovie::Write(b, smallmovie::PlainLayout(96, 96, 26, 6, 77)));
        const std::vector<qsizetype> frames = FrameData(ReadFile(raw));
        ASSERT_EQ(frames.size(), 26u);
        // AVI overwrites frame 20's data up to the next chunk's 8-byte header; this assumes both
        // movies put their chunks at the same offsets.
        formats.push_back({"AVI", raw, b, frames[19], frames[20] - 8});  // frame 20
    }
    {
        const QString a = dir.filePath("a.tif"), b = dir.filePath("b.tif");
        QString error;
        const TiffMovieForm form{.bits = 16, .layout = "imagej"};
        ASSERT_TRUE(WriteSyntheticTiff(a, smallmovie::PlainLayout(96, 96, 26, 6), form, nullptr, &error))
            << error.toStdString();
        ASSERT_TRUE(WriteSyntheticTiff(b, smallmovie::PlainLayout(96, 96, 26, 6, 77), form, nullptr, &error))
            << error.toStdString();
        const qsizetype size = QFileInfo(a).size();
        // TIFF overwrites the last quarter of the file, which holds the pages of the last frames.
        formats.push_back({"16-bit TIFF", a, b, size - size / 4, size});  // pages of the last frames
    }
    enum When { DuringFirst, Between, DuringSecond };
    const NucleiThresholds th;
    for (const Format& format : formats) {
        ASSERT_EQ(QFileInfo(format.a).size(), QFileInfo(format.b).size()) << format.name;
        ASSERT_NE(ReadFile(format.a), ReadFile(format.b)) << format.name;
        for (Change how : {Change::Copy, Change::Move, Change::Overwrite, Change::OverwriteKeepingTime}) {
            for (When when : {DuringFirst, Between, DuringSecond}) {
                // Bytes not read yet, changed behind the file's identity, read the same both times.
                if (how == Change::OverwriteKeepingTime && when == DuringFirst) continue;
                SCOPED_TRACE(QStringLiteral("%1, change %2 at %3").arg(format.name).arg(int(how)).arg(int(when)).toStdString());
                const QString m = dir.filePath("m." + QFileInfo(format.a).suffix());
                QFile::remove(m);
                ASSERT_TRUE(QFile::copy(format.a, m));
                // An hour old, so that a change shows in the modification time however fast it comes.
                const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(m).constData(), old, 0), 0);
                bool done = false;
                const auto change = [&] {
                    // std::exchange sets done and returns its old value, so the change happens at
                    // most once per case.
                    if (std::exchange(done, true)) return;
                    ChangeFile(m, format.b, how, format.from, format.to);
                };
                // In the Between case the change fires on the first hook call that reports a
                // positive frame count.
                SetMovieReadingHookForTests([&](const QString&, int32_t frames) {
                    if (when == Between && frames > 0) change();
                });
                MovieDetection first;
                QString error, changed;
                bool fileChanged = false;
                const bool detected = DetectMovieFile(m, RunSettings{.thresholds = th}, first, &error, [&](int64_t k, int64_t) {
                    // In the DuringFirst case the change comes after progress reaches frame 5,
                    // while the first pass is still running.
                    if (when == DuringFirst && k == 5) change();
                });
                if (when == DuringFirst) {
                    // A change during the first pass makes detection fail and sets fileChanged on
                    // the detection.
                    EXPECT_FALSE(detected);
                    EXPECT_TRUE(first.fileChanged);
                } else {
                    ASSERT_TRUE(detected) << error.toStdString();
                    EXPECT_FALSE(first.fileChanged);
                    EvaluationResult r;
                    first.pass->Finish(r, first.frames);
                    // In the other cases detection succeeds and the second pass fails instead,
                    // reporting the change through its last argument.
                    EXPECT_FALSE(MeasureMovieFile(
                        m, first, r, &changed, &error,
                        [&](int64_t k, int64_t) {
                            if (when == DuringSecond && k == 5) change();
                        },
                        0, &fileChanged));
                    EXPECT_TRUE(fileChanged);
                }
                // The hook is cleared so that it cannot fire in later cases or tests.
                SetMovieReadingHookForTests({});
                // done confirms the change really happened, so that a refused run cannot pass by
                // accident.
                EXPECT_TRUE(done);
                EXPECT_TRUE(error.startsWith("Movie " + m + " changed while it was read (")) << error.toStdString();
            }
        }
    }
}

TEST_F(MovieRun, RefusesWhatTheLoaderRefuses) {
    const QString one = dir.filePath("one.avi"), text = dir.filePath("text.avi");
    ASSERT_TRUE(smallmovie::Write(one, smallmovie::PlainLayout(96, 96, 1, 6)));
    ASSERT_TRUE(WriteFile(text, "not a movie at all"));
    // For a one-frame movie, a text file and a missing path, the run must fail with exactly the
    // loader's error text.
    for (const QString& path : {one, text, dir.filePath("missing.avi")}) {
        LoadedMovie movie;
        QString loaderError, runError;
        EXPECT_FALSE(LoadMovieFrames(path, movie, {}, &loaderError));
        MovieDetection first;
        EXPECT_FALSE(DetectMovieFile(path, RunSettings(), first, &runError));
        EXPECT_EQ(runError, loaderError);
    }
}

// ForEachFrame hands every frame out once and reports them in order, whatever the workers.
TEST(FrameStreams, EveryFrameOnceAndProgressInOrder) {
    std::vector<ChannelPicture> green;
    for (int i = 0; i < 40; ++i) {
        green.emplace_back(4, 2);
        // Pixel (0, 0) holds the frame's number, so each visit can check that the index it
        // receives matches the frame's content.
        green.back().Set(0, 0, uint8_t(i));
    }
    for (int threads : {1, 2, 5}) {
        // The range 3..30 gives frames 3 to 29, which is 27 frames, the count ForEachFrame must
        // return.
        MemoryFrameStream frames(green, nullptr, 3, 30);
        std::vector<int> seen(40, 0);
        std::vector<int64_t> done;
        EXPECT_EQ(ForEachFrame(
                      frames, threads, [&](const StreamFrame& f, int) { seen[size_t(f.green->At(0, 0))] += f.index == f.green->At(0, 0); },
                      [&](int64_t d) { done.push_back(d); }),
                  27);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(seen[size_t(i)], i >= 3 && i < 30 ? 1 : 0) << i;
        ASSERT_EQ(done.size(), 27u);
        for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], int64_t(i) + 1);
        MemoryFrameStream again(green);
        // An exception thrown by the work for one frame must reach the caller, whatever the number
        // of workers.
        EXPECT_THROW(ForEachFrame(again, threads,
                                  [&](const StreamFrame& f, int) {
                                      if (f.index == 7) throw std::runtime_error("frame 8");
                                  }),
                     std::runtime_error);
    }
}

// A stream that fails to give a frame is not asked again, whatever the workers; every frame taken
// is given back, also the one whose work failed.
TEST(FrameStreams, AFailedStreamIsNotAskedAgainAndEveryFrameIsReleased) {
    struct CountingStream final : FrameStream {
        CountingStream(const std::vector<ChannelPicture>& g, int32_t fail) : green(g), failAt(fail) {}
        // A failure sets failed, and every later call is counted as a question asked after the
        // failure.
        bool Next(StreamFrame& f) override {  // calls come one at a time
            if (failed) {
                ++askedAfterFailure;
                return false;
            }
            if (taken == failAt) {
                failed = true;
                throw std::runtime_error("unreadable frame");
            }
            if (taken == int32_t(green.size())) return false;
            f.index = taken;
            f.green = &green[size_t(taken)];
            // The slot is the running count, so every frame taken has a distinct slot.
            f.slot = taken++;
            return true;
        }
        void Release(const StreamFrame&) override { ++released; }
        int Capacity() const override { return 0; }
        const std::vector<ChannelPicture>& green;
        const int32_t failAt;
        int32_t taken = 0;
        bool failed = false;
        int askedAfterFailure = 0;
        // Only released is atomic, since Release can be called from several workers, while the
        // comment above says Next calls come one at a time.
        std::atomic<int> released{0};
    };
    const std::vector<ChannelPicture> green(30, ChannelPicture(4, 2));
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        CountingStream failing(green, 7);
        EXPECT_THROW(ForEachFrame(failing, threads, [](const StreamFrame&, int) {}), std::runtime_error);
        // Failing at 7 means frames 0 to 6 were taken, every one was released, and Next was not
        // called again after the throw.
        EXPECT_EQ(failing.taken, 7);
        EXPECT_EQ(failing.askedAfterFailure, 0);
        EXPECT_EQ(failing.released.load(), 7);

        CountingStream whole(green, -1);
        EXPECT_THROW(ForEachFrame(whole, threads,
                                  [](const StreamFrame& f, int) {
                                      if (f.index == 3) throw std::runtime_error("frame 4");
                                  }),
                     std::runtime_error);
        // With work that fails on index 3, at least frames 0 to 3 were taken. Other workers may
        // have taken more, but each frame taken must still be released.
        EXPECT_GE(whole.taken, 4);
        EXPECT_EQ(whole.released.load(), whole.taken);
    }
}

}  // namespace
