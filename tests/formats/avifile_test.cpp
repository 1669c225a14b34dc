// The AVI writer: files FFmpeg reads back exactly, the header values, the OpenDML parts of long
// clips, failures that leave no file.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "formats/avifile.h"
#include "platform/framesource.h"
#include "tests/platform/filesizelimit.h"
#include "tests/platform/mediafixtures.h"
#include "tests/formats/riffwalk.h"

using namespace mediatest;

namespace {

// DIB frame (bottom-up rows padded to 4 bytes) with a distinct b, g, r, x per pixel.
std::vector<uint8_t> DibFrame(int w, int h, int bpp, int f) {
    // Rows are padded to 4 bytes, so 5 pixels of 24 bits (15 bytes) take a 16-byte row, and 512 x
    // 2 at 32 bits needs no padding.
    const int64_t row = AviFileWriter::DibRowBytes(w, bpp);
    // Zero-filled, so the padding at the end of each row stays 0 and frames with equal f are
    // byte-identical.
    std::vector<uint8_t> dib(static_cast<size_t>(row * h), 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &dib[static_cast<size_t>(r * row + x * (bpp / 8))];
            // The casts wrap modulo 256, and x, r and f each enter blue and green with different
            // factors. Swapped channels, rows or frames therefore change the bytes: x=1, r=0, f=0
            // gives blue 8 and green 243.
            p[0] = static_cast<uint8_t>(3 + 5 * x + 41 * r + 19 * f);
            p[1] = static_cast<uint8_t>(250 - 7 * x - 23 * r - 11 * f);
            p[2] = static_cast<uint8_t>(x * r);
            // Only 32-bit pixels have a fourth byte. The read-back checks compare just blue and
            // green.
            if (bpp == 32) p[3] = static_cast<uint8_t>(x + r);
        }
    return dib;
}

// Hidden files are listed too, so any extra file left beside the output, hidden or not, makes the
// comparisons against a single name fail.
QStringList FilesIn(const QTemporaryDir& dir) { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

}  // namespace

TEST(AviFileWriter, FramesComeBackExactlyThroughFFmpeg) {
    struct Case {
        int w, h, bpp;
    };
    // The cases cover padded rows (5 and 7 wide), unpadded rows, a single pixel and a wide, short
    // frame.
    const Case cases[] = {{5, 3, 24}, {8, 4, 24}, {1, 1, 24}, {7, 5, 32}, {512, 2, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpp);
        QTemporaryDir dir;
        const QString path = dir.filePath("clip.avi");
        AviFileWriter writer;
        QString error;
        ASSERT_TRUE(writer.Open(path, c.w, c.h, c.bpp, 25, &error)) << error.toStdString();
        EXPECT_EQ(writer.FrameBytes(), AviFileWriter::DibRowBytes(c.w, c.bpp) * c.h);
        for (int f = 0; f < 3; ++f) ASSERT_TRUE(writer.AddFrame(DibFrame(c.w, c.h, c.bpp, f).data(), &error));
        // While frames are being added, nothing exists under the target name. The file first
        // appears at Close.
        EXPECT_FALSE(QFileInfo::exists(path)) << "the file appears only when complete";
        ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
        EXPECT_EQ(FilesIn(dir), QStringList{"clip.avi"});

        FrameSource source;
        ASSERT_TRUE(source.Open(path, &error)) << error.toStdString();
        EXPECT_EQ(source.Width(), c.w);
        EXPECT_EQ(source.Height(), c.h);
        EXPECT_EQ(source.HeaderFrameCount(), 3);
        // The reader fills one byte per pixel for green and one for blue, with no padding, so each
        // plane holds w * h bytes.
        const size_t n = static_cast<size_t>(c.w) * c.h;
        std::vector<uint8_t> g(n), b(n);
        for (int f = 0; f < 3; ++f) {
            ASSERT_TRUE(source.NextFrame(g.data(), b.data(), &error)) << error.toStdString();
            const auto dib = DibFrame(c.w, c.h, c.bpp, f);
            const int64_t row = AviFileWriter::DibRowBytes(c.w, c.bpp);
            for (int r = 0; r < c.h; ++r)
                for (int x = 0; x < c.w; ++x) {
                    const uint8_t* p = &dib[static_cast<size_t>(r * row + x * (c.bpp / 8))];
                    // Plane index r * w + x is compared with DIB memory row r, checking that the
                    // reader keeps the writer's row order. Byte 0 is blue and byte 1 is green.
                    ASSERT_EQ(b[r * c.w + x], p[0]) << "frame " << f << " row " << r << " column " << x;
                    ASSERT_EQ(g[r * c.w + x], p[1]) << "frame " << f << " row " << r << " column " << x;
                }
        }
        // Running past the last frame returns false with an empty error: the end of the stream is
        // not a failure.
        EXPECT_FALSE(source.NextFrame(g.data(), b.data(), &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();

        // The ffprobe check runs only where that program is installed. The FrameSource checks
        // above run everywhere.
        if (HaveProgram("ffprobe")) {
            QString out;
            EXPECT_TRUE(RunProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                        "stream=codec_type,width,height,nb_read_frames,r_frame_rate", "-of",
                                        "default=noprint_wrappers=1", path},
                            &out))
                << out.toStdString();
            EXPECT_TRUE(out.contains("codec_type=video")) << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("width=%1\n").arg(c.w))) << out.toStdString();
            EXPECT_TRUE(out.contains("nb_read_frames=3")) << out.toStdString();
            EXPECT_TRUE(out.contains("r_frame_rate=25/1")) << out.toStdString();
        }
    }
}

TEST(AviFileWriter, HeaderCarriesTheStreamValues) {
    // Three 512 x 512 frames of 32 bits at 15 frames per second.
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    AviFileWriter writer;
    QString error;
    ASSERT_TRUE(writer.Open(path, 512, 512, 32, 15, &error));
    // 512 * 512 * 4 = 1,048,576 bytes. A 2048-byte row needs no padding, so this is also the DIB
    // size.
    const std::vector<uint8_t> frame(1048576, 0x40);
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(writer.AddFrame(frame.data(), &error));
    ASSERT_TRUE(writer.Close(&error));

    const QByteArray b = ReadFile(path);
    ASSERT_EQ(b.left(4), "RIFF");
    // The RIFF size counts everything after its own 8-byte id and size fields.
    EXPECT_EQ(Le32(b, 4), static_cast<uint32_t>(b.size() - 8));
    EXPECT_EQ(b.mid(8, 4), "AVI ");
    const qsizetype avih = b.indexOf("avih");
    // Each header's fields start 8 bytes past its id, after the id and size. 1,000,000 / 15 =
    // 66,666.7 microseconds, which is rounded to 66667.
    EXPECT_EQ(Le32(b, avih + 8), 66667u);       // microseconds per frame
    EXPECT_EQ(Le32(b, avih + 8 + 16), 3u);      // total frames
    EXPECT_EQ(Le32(b, avih + 8 + 24), 1u);      // streams
    const qsizetype strh = b.indexOf("strh");
    ASSERT_GT(strh, 0);
    EXPECT_EQ(b.mid(strh + 8, 4), "vids");
    EXPECT_EQ(b.mid(strh + 12, 4), "DIB ");
    EXPECT_EQ(Le32(b, strh + 8 + 20), 1u);         // scale
    EXPECT_EQ(Le32(b, strh + 8 + 24), 15u);        // rate
    EXPECT_EQ(Le32(b, strh + 8 + 32), 3u);         // length
    EXPECT_EQ(Le32(b, strh + 8 + 36), 1048576u);   // suggested buffer size
    EXPECT_EQ(Le32(b, strh + 8 + 40), 0xFFFFFFFFu);  // default quality
    EXPECT_EQ(Le32(b, strh + 8 + 48), 0u);           // frame rectangle left, top
    // Right and bottom are packed as two 16-bit values into one 32-bit word.
    EXPECT_EQ(Le32(b, strh + 8 + 52), 512u | (512u << 16));  // right, bottom
    const qsizetype strf = b.indexOf("strf");
    EXPECT_EQ(Le32(b, strf + 4), 40u);
    EXPECT_EQ(Le32(b, strf + 8 + 4), 512u);
    EXPECT_EQ(Le32(b, strf + 8 + 8), 512u);  // positive: bottom row first
    EXPECT_EQ(Le32(b, strf + 8 + 12), 1u | (32u << 16));  // planes, bits per pixel
    EXPECT_EQ(Le32(b, strf + 8 + 16), 0u);                // BI_RGB
    EXPECT_EQ(Le32(b, strf + 8 + 20), 1048576u);
    // The size 13 covers the 12 letters of the name plus a terminating zero.
    EXPECT_TRUE(b.contains(QByteArray("strn") + QByteArray("\x0d\0\0\0", 4) + "Video Stream"));
    // One part: a plain AVI, the OpenDML headers' room kept as JUNK.
    EXPECT_EQ(b.indexOf("indx"), -1);
    EXPECT_EQ(b.indexOf("ix00"), -1);
    // The JUNK chunk is searched for only after strf, so the match must lie past the stream
    // format.
    EXPECT_GT(b.indexOf(QByteArray("JUNK\x18\x10\0\0", 8), strf), strf);  // the super index's room
    // Samples 0, 1 and 2 of 1,048,576 bytes each, in the index too.
    qsizetype chunk = b.indexOf("movi") + 4;
    // The search starts past the three frame chunks, so the letters can only match the index that
    // follows them.
    const qsizetype idx1 = b.indexOf("idx1", chunk + 3 * (8 + 1048576));
    ASSERT_GT(idx1, 0);
    // Each index entry is 16 bytes, so three entries make 48.
    EXPECT_EQ(Le32(b, idx1 + 4), 48u);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(b.mid(chunk, 4), "00db");
        EXPECT_EQ(Le32(b, chunk + 4), 1048576u);
        EXPECT_EQ(b.mid(idx1 + 8 + 16 * f, 4), "00db");
        EXPECT_EQ(Le32(b, idx1 + 8 + 16 * f + 4), 0x10u);  // key frame
        // Offsets count from the 'movi' list type, so the first frame's entry holds 4.
        EXPECT_EQ(Le32(b, idx1 + 8 + 16 * f + 8), static_cast<uint32_t>(chunk - (b.indexOf("movi"))));
        EXPECT_EQ(Le32(b, idx1 + 8 + 16 * f + 12), 1048576u);
        chunk += 8 + 1048576;
    }
    // Frame chunks follow one another with no gap (the size is even, so no pad byte), and the
    // index comes right after the last one.
    EXPECT_EQ(chunk, idx1);
    // QBuffer needs a non-const pointer, but the buffer is opened read-only, so the bytes are not
    // changed.
    QBuffer file(const_cast<QByteArray*>(&b));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    mediatest::OpenDmlLayout layout;
    EXPECT_EQ(CheckOpenDml(file, &layout), QString());
    EXPECT_EQ(layout.parts, 1);
    EXPECT_EQ(layout.totalFrames, 3);
}

TEST(AviFileWriter, LongClipsGoOnInOpenDmlParts) {
    // Parts of at most 64 KB instead of 1 GB: 8 KB frames, about seven to a part.
    constexpr int kW = 64, kH = 32, kFrames = 40;
    constexpr int64_t kLimit = 65536;
    QTemporaryDir dir;
    const QString path = dir.filePath("long.avi");
    AviFileWriter writer;
    writer.SetRiffLimit(kLimit);
    QString error;
    ASSERT_TRUE(writer.Open(path, kW, kH, 32, 25, &error)) << error.toStdString();
    for (int f = 0; f < kFrames; ++f)
        ASSERT_TRUE(writer.AddFrame(DibFrame(kW, kH, 32, f).data(), &error)) << error.toStdString();
    // Parts are started while frames are added, so the count is already reached before Close.
    EXPECT_GE(writer.RiffCount(), 5);
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    mediatest::OpenDmlLayout layout;
    ASSERT_EQ(CheckOpenDml(file, &layout), QString());
    EXPECT_GE(layout.parts, 5);
    EXPECT_EQ(layout.totalFrames, kFrames);
    EXPECT_GT(layout.firstPartFrames, 0);
    EXPECT_LT(layout.firstPartFrames, kFrames);
    EXPECT_LE(layout.largestPart, kLimit);
    for (size_t i = 0; i < layout.frameDataAt.size(); ++i) {
        // Rows of 256 bytes need no padding, so each frame's data is compared byte for byte with
        // the DIB it came from.
        ASSERT_EQ(ReadAt(file, layout.frameDataAt[i], kW * kH * 4), QByteArray(reinterpret_cast<const char*>(
                                                                       DibFrame(kW, kH, 32, int(i)).data()),
                                                                   kW * kH * 4))
            << "frame " << i;
    }

    // Every frame comes back through FFmpeg, in order.
    FrameSource source;
    ASSERT_TRUE(source.Open(path, &error)) << error.toStdString();
    std::vector<uint8_t> g(kW * kH), b(kW * kH);
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(source.NextFrame(g.data(), b.data(), &error)) << "frame " << f << ": " << error.toStdString();
        const auto dib = DibFrame(kW, kH, 32, f);
        // Pixel k is at byte 4 * k only because these rows carry no padding. Every 97th pixel is
        // sampled to keep the check short.
        for (int k = 0; k < kW * kH; k += 97) {
            ASSERT_EQ(b[k], dib[4 * k]) << "frame " << f << " pixel " << k;
            ASSERT_EQ(g[k], dib[4 * k + 1]) << "frame " << f << " pixel " << k;
        }
    }
    EXPECT_FALSE(source.NextFrame(g.data(), b.data(), &error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    if (HaveProgram("ffprobe")) {
        QString out;
        EXPECT_TRUE(RunProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                                           "-of", "default=noprint_wrappers=1", path},
                               &out))
            << out.toStdString();
        EXPECT_EQ(out.trimmed(), QStringLiteral("nb_read_frames=%1").arg(kFrames));
    }
}

TEST(AviFileWriter, FailuresLeaveNoFileAndKeepAnOlderOne) {
    QTemporaryDir dir;
    QString error;
    {
        // A folder that does not exist.
        const QString path = dir.filePath("no/such/folder/clip.avi");
        AviFileWriter writer;
        // After a failed Open, the writer refuses both AddFrame and Close.
        EXPECT_FALSE(writer.Open(path, 8, 8, 24, 10, &error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        const auto frame = DibFrame(8, 8, 24, 0);
        EXPECT_FALSE(writer.AddFrame(frame.data(), &error));
        EXPECT_FALSE(writer.Close(&error));
    }
    {
        // Frame formats the writer does not make.
        AviFileWriter writer;
        EXPECT_FALSE(writer.Open(dir.filePath("a.avi"), 8, 8, 16, 10, &error));
        EXPECT_TRUE(error.contains("16 bits")) << error.toStdString();
        // A zero width and a zero frame rate are refused as well.
        EXPECT_FALSE(writer.Open(dir.filePath("a.avi"), 0, 8, 24, 10, &error));
        EXPECT_FALSE(writer.Open(dir.filePath("a.avi"), 8, 8, 24, 0, &error));
    }
    // None of these refused Opens left a file behind, hidden or not.
    EXPECT_TRUE(FilesIn(dir).isEmpty()) << FilesIn(dir).join(", ").toStdString();

    // An earlier file survives a writer that is dropped half-way or passes the size limit.
    const QString path = dir.filePath("clip.avi");
    ASSERT_TRUE(WriteFile(path, "earlier file"));
    {
        // This writer is destroyed without Close. The check on the earlier file's content below
        // shows the older file is untouched.
        AviFileWriter writer;
        ASSERT_TRUE(writer.Open(path, 8, 8, 24, 10, &error));
        ASSERT_TRUE(writer.AddFrame(DibFrame(8, 8, 24, 0).data(), &error));
    }
    {
        // A disk that fills up after a few frames of 192 bytes.
        AviFileWriter writer;
        ASSERT_TRUE(writer.Open(path, 8, 8, 24, 10, &error));
        // While `full` is in scope, writing past 8192 bytes fails with the system's EFBIG reason,
        // which the error text must end with.
        const FileSizeLimit full(8192);
        int added = 0;
        while (added < 1000 && writer.AddFrame(DibFrame(8, 8, 24, added).data(), &error)) ++added;
        // An 8 x 8 frame at 24 bits is 8 * 24 = 192 bytes plus its 8-byte chunk header. After the
        // file headers, 8192 bytes can hold only fewer than 40 such frames.
        EXPECT_GT(added, 5);
        EXPECT_LT(added, 40);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        // The frame that crossed the limit was taken in part: the system's reason, not "Unknown error".
        EXPECT_TRUE(error.endsWith(": " + QString::fromLocal8Bit(strerror(EFBIG)))) << error.toStdString();
        // After an AddFrame has failed, Close fails too, and no file replaces the earlier one.
        EXPECT_FALSE(writer.Close(&error));
    }
    {
        // The disk fills up while the indexes are written at the end (the old index is last).
        const QString whole = dir.filePath("whole.avi");
        // Pass 0 writes a complete file with the same frames to learn its final size. Pass 1 then
        // limits the size to 100 bytes short of it, so Close fails while writing the trailing
        // indexes.
        for (int pass = 0; pass < 2; ++pass) {
            AviFileWriter writer;
            ASSERT_TRUE(writer.Open(pass == 0 ? whole : path, 8, 8, 24, 10, &error));
            for (int f = 0; f < 10; ++f) ASSERT_TRUE(writer.AddFrame(DibFrame(8, 8, 24, f).data(), &error));
            if (pass == 0) {
                ASSERT_TRUE(writer.Close(&error));
                continue;
            }
            // The limit lives only for this pass, so it is lifted before the next file operations.
            const FileSizeLimit full(static_cast<rlim_t>(QFileInfo(whole).size() - 100));
            EXPECT_FALSE(writer.Close(&error));
            EXPECT_TRUE(error.contains(path)) << error.toStdString();
        }
        // The measuring file is removed so that only the earlier clip.avi remains for the
        // directory check.
        QFile::remove(whole);
    }
    EXPECT_EQ(ReadFile(path), "earlier file");
    EXPECT_EQ(FilesIn(dir), QStringList{"clip.avi"});

    // A completed file replaces it.
    {
        AviFileWriter writer;
        ASSERT_TRUE(writer.Open(path, 8, 8, 24, 10, &error));
        ASSERT_TRUE(writer.AddFrame(DibFrame(8, 8, 24, 0).data(), &error));
        ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    }
    // A writer that completes Close replaces the earlier file with a RIFF file.
    EXPECT_EQ(ReadFile(path).left(4), "RIFF");
}
