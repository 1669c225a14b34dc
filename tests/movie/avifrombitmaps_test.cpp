// TAviFromBitmaps: the three-state dispatch, the header values of a clip, every failure message,
// and failures that leave no clip behind.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "movie/avifrombitmaps.h"
#include "platform/framesource.h"
#include "tests/platform/filesizelimit.h"
#include "tests/platform/mediafixtures.h"
#include "tests/formats/riffwalk.h"

using namespace mediatest;

namespace {

// Builds a writer with the DIB codec at 15 frames per second and scale 1 unless told otherwise.
// The unique_ptr deletes it, and the tests treat that deletion as the release that either
// completes the file or leaves nothing behind.
std::unique_ptr<TAviFromBitmaps> Writer(const QString& path, uint32_t codec = mmioFOURCC('D', 'I', 'B', ' '),
                                        uint32_t rate = 15, uint32_t scale = 1) {
    return std::unique_ptr<TAviFromBitmaps>(TAviFromBitmaps::CreateAviFile(nullptr, path, codec, rate, scale));
}

// A picture whose every pixel tells its place and the frame.
QImage Picture(int w, int h, QImage::Format format, int f) {
    // The picture is always drawn in RGB32 and only then converted, so a test can rebuild the same
    // pixels by calling Picture again with the same arguments. Each channel is masked to a byte.
    // For example, pixel (2, 3) of frame 1 gets red (6 + 1) = 7, green (14 + 9 + 11) = 34 and blue
    // (10 + 39 + 2) = 51.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * y + f) & 0xFF, (7 * x + 3 * y + 11 * f) & 0xFF, (5 * x + 13 * y + 2 * f) & 0xFF));
    // A format with fewer bits per channel, such as RGB16, changes the colours in conversion. For
    // that reason the depth test compares against the converted picture rather than the RGB32 one.
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

// Hidden files are listed too, so any leftover file, even a dot-file, makes the folder count as
// non-empty.
QStringList FilesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

}  // namespace

TEST(TAviFromBitmaps, WriterWithoutFramesLeavesNoFileAndClosesOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("none.avi");
    {
        // State 1 is the writer before any frame. Later tests show that a frame moves it to 2, and
        // a close or a failure moves it to 0.
        auto w = Writer(path);
        EXPECT_EQ(w->AppendState(), 1);
        EXPECT_EQ(w->GetLastErrorMessage(), "Method Succeeded");
        EXPECT_EQ(w->FileName(), path);
    }
    // Destroying a writer that never received a frame must create no file at all.
    EXPECT_TRUE(FilesIn(dir.path()).isEmpty());

    auto w = Writer(path);
    // Closing before any frame returns S_OK and moves the writer to state 0. After that, frames
    // are refused with E_FAIL, but the message stays "Method Succeeded", unlike a real failure,
    // which sets its own message.
    EXPECT_EQ(w->CloseMovie(), S_OK);
    EXPECT_EQ(w->CloseMovie(), S_OK);  // harmless twice
    EXPECT_EQ(w->AppendState(), 0);
    EXPECT_EQ(w->AppendNewFrame(Picture(4, 4, QImage::Format_RGB32, 0)), E_FAIL);
    EXPECT_EQ(w->GetLastErrorMessage(), "Method Succeeded");
    EXPECT_TRUE(FilesIn(dir.path()).isEmpty());
}

TEST(TAviFromBitmaps, ThreeFrameClipCarriesEveryHeaderValue) {
    QTemporaryDir dir;
    const QString path = dir.filePath("three.avi");
    auto w = Writer(path);
    std::vector<QImage> frames;
    for (int f = 0; f < 3; ++f) {
        // Each 512 x 512 frame at 4 bytes per pixel is 1048576 bytes. That is the value checked
        // below as the suggested buffer size, the image size and each sample's length.
        frames.push_back(Picture(512, 512, QImage::Format_RGB32, f));
        ASSERT_EQ(w->AppendNewFrame(frames.back()), S_OK) << w->GetLastErrorMessage().toStdString();
        EXPECT_EQ(w->AppendState(), 2);
        EXPECT_EQ(w->SampleCount(), f + 1);
        // Frames are held until the writer is released, so the file at path must not exist until
        // reset.
        EXPECT_FALSE(QFileInfo::exists(path)) << "complete only when released";
    }
    const AviStreamInfo& s = w->StreamInfo();
    EXPECT_EQ(s.fccType, mmioFOURCC('v', 'i', 'd', 's'));
    EXPECT_EQ(s.fccHandler, mmioFOURCC('D', 'I', 'B', ' '));
    EXPECT_EQ(s.dwScale, 1u);
    EXPECT_EQ(s.dwRate, 15u);
    EXPECT_EQ(s.dwQuality, 0xFFFFFFFFu);
    EXPECT_EQ(s.dwSuggestedBufferSize, 1048576u);
    EXPECT_EQ(std::vector<int32_t>(s.rcFrame, s.rcFrame + 4), (std::vector<int32_t>{0, 0, 512, 512}));
    EXPECT_STREQ(s.szName, "Video Stream");
    const AVICOMPRESSOPTIONS& o = w->CompressOptions();
    EXPECT_EQ(o.fccType, streamtypeVIDEO);
    EXPECT_EQ(o.fccHandler, mmioFOURCC('D', 'I', 'B', ' '));
    EXPECT_EQ(o.dwKeyFrameEvery, 1u);
    EXPECT_EQ(o.dwFlags, 12u);
    EXPECT_EQ(o.dwQuality, 0u);
    w.reset();  // release: the file is complete

    const QByteArray b = ReadFile(path);
    ASSERT_EQ(b.left(4), "RIFF");
    EXPECT_EQ(b.mid(8, 4), "AVI ");
    // "strl" is the list type of a LIST chunk, so the four bytes 8 before it (past the "LIST" id
    // and its size) must read "LIST".
    EXPECT_EQ(b.mid(0, 4) + b.mid(b.indexOf("strl") - 8, 4), "RIFFLIST");
    EXPECT_EQ(b.count("strh"), 1) << "one stream";
    // The stream header's data starts 8 bytes after its id, past the id and the size. The offsets
    // below step through it 4 bytes at a time.
    const qsizetype strh = b.indexOf("strh") + 8;
    EXPECT_EQ(b.mid(strh, 4), "vids");
    EXPECT_EQ(b.mid(strh + 4, 4), "DIB ");
    EXPECT_EQ(Le32(b, strh + 8), 0u);                      // flags
    EXPECT_EQ(Le32(b, strh + 12), 0u);                     // priority, language
    EXPECT_EQ(Le32(b, strh + 16), 0u);                     // initial frames
    EXPECT_EQ(Le32(b, strh + 20), 1u);                     // scale
    EXPECT_EQ(Le32(b, strh + 24), 15u);                    // rate
    EXPECT_EQ(Le32(b, strh + 28), 0u);                     // start
    EXPECT_EQ(Le32(b, strh + 32), 3u);                     // length
    EXPECT_EQ(Le32(b, strh + 36), 1048576u);               // suggested buffer size
    EXPECT_EQ(Le32(b, strh + 40), 0xFFFFFFFFu);            // quality
    EXPECT_EQ(Le32(b, strh + 44), 0u);                     // sample size
    EXPECT_EQ(Le32(b, strh + 48), 0u);                     // left, top
    // The frame rectangle is stored as 16-bit values here, so right and bottom share one 32-bit
    // word: 512 | 512 << 16.
    EXPECT_EQ(Le32(b, strh + 52), 512u | (512u << 16));    // right, bottom
    const qsizetype strf = b.indexOf("strf");
    // The format chunk holds exactly one 40-byte bitmap header, which is read whole from strf + 8.
    EXPECT_EQ(Le32(b, strf + 4), 40u);
    const QByteArray header = b.mid(strf + 8, 40);
    EXPECT_EQ(Le32(header, 0), 40u);
    EXPECT_EQ(Le32(header, 4), 512u);
    EXPECT_EQ(Le32(header, 8), 512u);  // positive height: rows bottom first
    // Planes sits in the low 16 bits and the bit count in the high 16 bits of this word.
    EXPECT_EQ(Le32(header, 12), 1u | (32u << 16));
    EXPECT_EQ(Le32(header, 16), 0u);  // BI_RGB
    EXPECT_EQ(Le32(header, 20), 1048576u);
    EXPECT_EQ(header.mid(24), QByteArray(16, '\0'));
    // The name chunk's size is 13: "Video Stream" is 12 characters plus its terminating zero. The
    // 21 compared bytes are 4 for the id, 4 for the size and 13 for the name.
    EXPECT_TRUE(b.contains(QByteArray("strn\x0d\0\0\0Video Stream\0", 21)));

    // Samples 0, 1, 2: the pictures' rows bottom first.
    QBuffer file(const_cast<QByteArray*>(&b));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    OpenDmlLayout layout;
    // CheckOpenDml returns an empty string when the layout holds together, and it fills in each
    // frame's data offset and size.
    ASSERT_EQ(CheckOpenDml(file, &layout), QString());
    ASSERT_EQ(layout.totalFrames, 3);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(layout.frameBytes[f], 1048576u);
        for (int y : {0, 1, 200, 511}) {
            // Rows are 2048 bytes (512 x 4) and stored bottom first, so picture row y lies at row
            // 511 - y of the sample. For example, row 0 is the last 2048 bytes of the sample.
            const QByteArray row = b.mid(layout.frameDataAt[f] + qsizetype(511 - y) * 2048, 2048);
            ASSERT_EQ(row, QByteArray(reinterpret_cast<const char*>(frames[f].constScanLine(y)), 2048))
                << "frame " << f << " row " << y;
        }
    }
}

TEST(TAviFromBitmaps, PicturesOfEveryDepthComeBackThroughFFmpeg) {
    struct Case {
        QImage::Format format;
        int bits;
    };
    // A 16-bit picture is expected to be stored at 32 bits, the same as RGB32. The 24-bit formats
    // stay at 24.
    const Case cases[] = {{QImage::Format_RGB32, 32},
                          {QImage::Format_ARGB32, 32},
                          {QImage::Format_RGB888, 24},
                          {QImage::Format_BGR888, 24},
                          {QImage::Format_RGB16, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        QTemporaryDir dir;
        const QString path = dir.filePath("clip.avi");
        std::vector<QImage> frames;
        {
            auto w = Writer(path, mmioFOURCC('D', 'I', 'B', ' '), 10);
            for (int f = 0; f < 3; ++f) {
                // The expected frame goes through the same conversion as the appended one before
                // it is brought to RGB32, so any loss the format causes is present on both sides.
                frames.push_back(Picture(7, 5, c.format, f).convertToFormat(QImage::Format_RGB32));
                ASSERT_EQ(w->AppendNewFrame(Picture(7, 5, c.format, f)), S_OK)
                    << w->GetLastErrorMessage().toStdString();
            }
            EXPECT_EQ(w->CloseMovie(), S_OK);
        }
        const QByteArray b = ReadFile(path);
        // Twelve bytes into the bitmap header is the planes and bit count word, checked here for
        // each format's depth.
        EXPECT_EQ(Le32(b, b.indexOf("strf") + 8 + 12), 1u | (uint32_t(c.bits) << 16));
        FrameSource source;
        QString error;
        ASSERT_TRUE(source.Open(path, &error)) << error.toStdString();
        // 35 is 7 x 5 pixels, one byte each in the green and blue planes that NextFrame fills.
        std::vector<uint8_t> g(35), bl(35);
        for (int f = 0; f < 3; ++f) {
            ASSERT_TRUE(source.NextFrame(g.data(), bl.data(), &error)) << error.toStdString();
            for (int k = 0; k < 35; ++k) {
                // Plane index k runs left to right from the bottom row. For example, k = 8 is x 1
                // on the second row from the bottom, which is picture row 4 - 1 = 3.
                const QRgb px = frames[f].pixel(k % 7, 4 - k / 7);  // planes count rows from the bottom
                ASSERT_EQ(g[k], qGreen(px)) << "frame " << f << " pixel " << k;
                ASSERT_EQ(bl[k], qBlue(px)) << "frame " << f << " pixel " << k;
            }
        }
    }
}

TEST(TAviFromBitmaps, EveryFailureHasItsMessageAndLeavesNoFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    const QImage picture = Picture(8, 8, QImage::Format_RGB32, 0);
    // 256 bytes of 7 for an 8 x 8 frame at 32 bits, used by the cases that pass raw pixels.
    std::vector<uint8_t> bits(8 * 8 * 4, 7);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TAviFromBitmaps>()> make;
        std::function<HRESULT(TAviFromBitmaps&)> first;
        QString message;
    };
    const auto bitmap = [&](TAviFromBitmaps& w) { return w.AppendNewFrame(picture); };
    // Each case builds a writer, makes one failing first call, and names the message that call
    // must leave. A frame of 32767 x 32767 at 4 bytes per pixel asks for 4294705156 bytes.
    const Case cases[] = {
        {"no picture", [&] { return Writer(path); }, [](TAviFromBitmaps& w) { return w.AppendNewFrame(QImage()); },
         "Unable to Create Compatible DC"},
        {"no pixels", [&] { return Writer(path); },
         [&](TAviFromBitmaps& w) { return w.AppendNewFrame(0, 8, bits.data(), 32); }, "Unable to Create Heap"},
        {"frame larger than memory holds", [&] { return Writer(path); },
         [&](TAviFromBitmaps& w) { return w.AppendNewFrame(32767, 32767, bits.data(), 32); }, "Unable to Create Heap"},
        {"missing folder", [&] { return Writer(dir.filePath("no/such/folder/clip.avi")); }, bitmap,
         "Unable to Create the Movie File"},
        {"rate 0", [&] { return Writer(path, mmioFOURCC('D', 'I', 'B', ' '), 0); }, bitmap,
         "Unable to Create Video Stream in the Movie File"},
        {"codec", [&] { return Writer(path, mmioFOURCC('X', 'V', 'I', 'D')); }, bitmap,
         "Unable to Create Compressed Stream: Check your CODEC options"},
        {"16 bits", [&] { return Writer(path); },
         [&](TAviFromBitmaps& w) { return w.AppendNewFrame(8, 8, bits.data(), 16); },
         "Unable to Set Video Stream Format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = c.make();
        EXPECT_EQ(c.first(*w), E_FAIL);
        EXPECT_EQ(w->GetLastErrorMessage(), c.message);
        // A failure moves the writer to state 0, the same state a close reaches.
        EXPECT_EQ(w->AppendState(), 0);
        // Every later frame is refused and the message stays.
        EXPECT_EQ(w->AppendNewFrame(picture), E_FAIL);
        EXPECT_EQ(w->AppendNewFrame(8, 8, bits.data(), 32), E_FAIL);
        EXPECT_EQ(w->GetLastErrorMessage(), c.message);
        // Closing after a failure returns E_FAIL, whereas closing a writer that never had a frame
        // returns S_OK.
        EXPECT_EQ(w->CloseMovie(), E_FAIL);
        w.reset();
        // Whichever step failed, releasing the writer must leave no partial clip or leftover file
        // in the folder.
        EXPECT_TRUE(FilesIn(dir.path()).isEmpty()) << FilesIn(dir.path()).join(", ").toStdString();
    }
    // The writer must not create the missing folders for the "missing folder" case.
    EXPECT_FALSE(QDir(dir.filePath("no")).exists());
}

TEST(TAviFromBitmaps, AFailedWriteLeavesNoClipAndKeepsAnEarlierFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    // The final checks expect this content unchanged, so a failed clip must not replace a file
    // already at its path.
    ASSERT_TRUE(WriteFile(path, "earlier file"));
    const QImage picture = Picture(64, 64, QImage::Format_RGB32, 0);
    {
        // The disk fills up after a few frames of 16 KB.
        auto w = Writer(path);
        // While full is in scope, the test expects appends of 16384-byte frames (64 x 64 x 4) to
        // fail after a few frames. The cap of 100 ends the loop even if no append fails.
        const FileSizeLimit full(100000);
        HRESULT r = S_OK;
        int frames = 0;
        while (frames < 100 && (r = w->AppendNewFrame(picture)) == S_OK) ++frames;
        EXPECT_EQ(r, E_FAIL);
        EXPECT_GT(frames, 2);
        // Only the frames that were accepted are counted as samples.
        EXPECT_EQ(w->SampleCount(), frames);
        EXPECT_EQ(w->GetLastErrorMessage(), "Unable to Write Video Stream to the output Movie File");
        EXPECT_TRUE(w->GetLastErrorDetail().contains(path)) << w->GetLastErrorDetail().toStdString();
        EXPECT_EQ(w->AppendNewFrame(picture), E_FAIL);
        EXPECT_EQ(w->GetLastErrorMessage(), "Unable to Write Video Stream to the output Movie File");
    }
    {
        // A frame of another size than the first.
        auto w = Writer(path);
        ASSERT_EQ(w->AppendNewFrame(picture), S_OK);
        // A 32 x 64 frame after a 64 x 64 first frame is refused, and the refusal sets the write
        // message.
        EXPECT_EQ(w->AppendNewFrame(Picture(32, 64, QImage::Format_RGB32, 1)), E_FAIL);
        EXPECT_EQ(w->GetLastErrorMessage(), "Unable to Write Video Stream to the output Movie File");
        EXPECT_EQ(w->CloseMovie(), E_FAIL);
    }
    EXPECT_EQ(ReadFile(path), "earlier file");
    // After both failures, only the earlier file remains in the folder.
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"clip.avi"});
}
