// A clip past 1 GB: 1,100 frames of 512 x 512 x 32 bits written by TAviFromBitmaps as an OpenDML
// AVI, then read back frame by frame by the movie loader's reader, by ffprobe and by ffmpeg. Frames are
// one buffer with a stamp per frame, so making them costs nothing; the clip is removed afterwards.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "movie/avifrombitmaps.h"
#include "platform/moviereader.h"
#include "tests/platform/mediafixtures.h"
#include "tests/formats/riffwalk.h"

using namespace mediatest;

namespace {

constexpr int kSide = 512;
constexpr int kFrames = 1100;
constexpr int64_t kFrameBytes = int64_t(kSide) * kSide * 4;

int Diagonal(int f) { return 2 + f % 500; }

// Stamps frame f into the buffer (rows bottom first, b, g, r, x): the bottom row holds f in its
// first pixels, a diagonal moves with f, the rest is a fixed pattern.
void Stamp(std::vector<uint8_t>& bits, int f, bool on) {
    auto px = [&](int x, int rowFromBottom) { return &bits[(static_cast<size_t>(rowFromBottom) * kSide + x) * 4]; };
    px(0, 0)[0] = on ? static_cast<uint8_t>(f & 0xFF) : 0;
    px(0, 0)[1] = on ? static_cast<uint8_t>(f >> 8) : 0;
    px(1, 0)[0] = on ? static_cast<uint8_t>(255 - (f & 0xFF)) : 0;
    const int d = Diagonal(f);
    px(d, d)[1] = on ? 250 : static_cast<uint8_t>((d * 3) & 0xFF);
}

std::vector<uint8_t> BaseFrame() {
    std::vector<uint8_t> bits(static_cast<size_t>(kFrameBytes));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &bits[(static_cast<size_t>(y) * kSide + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>((x == y ? x * 3 : y) & 0xFF);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return bits;
}

}  // namespace

TEST(LargeClip, PastOneGigabyteIsOpenDmlAndReadsBackFrameByFrame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (QStorageInfo(dir.path()).bytesAvailable() < (int64_t(3) << 30))
        GTEST_SKIP() << "needs 3 GB of free disk in " << dir.path().toStdString();
    const QString path = dir.filePath("long.avi");
    std::vector<uint8_t> bits = BaseFrame();
    {
        std::unique_ptr<TAviFromBitmaps> w(
            TAviFromBitmaps::CreateAviFile(nullptr, path, mmioFOURCC('D', 'I', 'B', ' '), 25, 1));
        for (int f = 0; f < kFrames; ++f) {
            Stamp(bits, f, true);
            ASSERT_EQ(w->AppendNewFrame(kSide, kSide, bits.data(), 32), S_OK)
                << "frame " << f << ": " << w->GetLastErrorMessage().toStdString() << " "
                << w->GetLastErrorDetail().toStdString();
            Stamp(bits, f, false);
        }
        ASSERT_EQ(w->CloseMovie(), S_OK) << w->GetLastErrorDetail().toStdString();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_GT(file.size(), int64_t(1) << 30);

    // The layout: two parts, the first within 1 GB with its idx1, every index and count right.
    OpenDmlLayout layout;
    ASSERT_EQ(CheckOpenDml(file, &layout), QString());
    EXPECT_EQ(layout.parts, 2);
    EXPECT_EQ(layout.totalFrames, kFrames);
    EXPECT_LE(layout.largestPart, int64_t(1) << 30);
    EXPECT_GT(layout.firstPartFrames, 1000);
    for (int f : {0, layout.firstPartFrames - 1, layout.firstPartFrames, kFrames - 1}) {
        const QByteArray head = ReadAt(file, layout.frameDataAt[f], 8);
        EXPECT_EQ(uint8_t(head[0]), f & 0xFF) << "frame " << f;
        EXPECT_EQ(uint8_t(head[1]), f >> 8) << "frame " << f;
    }
    file.close();

    // The movie loader's reader reads every frame, in order.
    MovieReader source;
    QString error;
    ASSERT_TRUE(source.Open(path, &error)) << error.toStdString();
    EXPECT_EQ(source.Width(), kSide);
    std::vector<uint8_t> g(kSide * kSide), b(kSide * kSide);
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(source.ReadFrame(&error)) << "frame " << f << ": " << error.toStdString();
        source.SplitFrame(g.data(), b.data());
        const int d = Diagonal(f);
        ASSERT_EQ(b[0], f & 0xFF) << "frame " << f;
        ASSERT_EQ(g[0], f >> 8) << "frame " << f;
        ASSERT_EQ(b[1], 255 - (f & 0xFF)) << "frame " << f;
        ASSERT_EQ(g[d * kSide + d], 250) << "frame " << f;
        ASSERT_EQ(g[(d + 1) * kSide + d + 1], ((d + 1) * 3) & 0xFF) << "frame " << f;
        ASSERT_EQ(b[300 * kSide + 7], 7) << "frame " << f;
    }
    EXPECT_FALSE(source.ReadFrame(&error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    if (!HaveProgram("ffprobe") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    QString out;
    ASSERT_TRUE(RunProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                       "stream=codec_type,width,height,nb_read_frames,r_frame_rate", "-of",
                                       "default=noprint_wrappers=1", path},
                           &out))
        << out.toStdString();
    EXPECT_TRUE(out.contains("width=512\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("nb_read_frames=%1\n").arg(kFrames))) << out.toStdString();
    EXPECT_TRUE(out.contains("r_frame_rate=25/1")) << out.toStdString();
    // ffmpeg decodes the whole clip and gives the last frame as a picture.
    const QString png = dir.filePath("last.png");
    ASSERT_TRUE(RunProgram("ffmpeg", {"-v", "error", "-y", "-i", path, "-vf",
                                      QStringLiteral("select=eq(n\\,%1)").arg(kFrames - 1), "-frames:v", "1", png},
                           &out))
        << out.toStdString();
    const QImage last(png);
    ASSERT_FALSE(last.isNull());
    const int f = kFrames - 1, d = Diagonal(f);
    EXPECT_EQ(qBlue(last.pixel(0, kSide - 1)), f & 0xFF);  // the bottom row
    EXPECT_EQ(qGreen(last.pixel(0, kSide - 1)), f >> 8);
    EXPECT_EQ(qGreen(last.pixel(d, kSide - 1 - d)), 250);
    EXPECT_EQ(qRed(last.pixel(5, 9)), (5 ^ (kSide - 1 - 9)) & 0xFF);
    EXPECT_TRUE(QFile::remove(path));
}
