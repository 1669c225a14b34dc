// JPEG pictures: read back with libjpeg (size, baseline, quality 90 tables, colours), and a failed
// write that keeps the earlier file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <jpeglib.h>

#include "formats/jpeg.h"

namespace {
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The quantisation tables libjpeg builds for a quality, in natural order.
std::vector<std::vector<int>> TablesForQuality(int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<std::vector<int>> t;
    for (int i = 0; i < 2; ++i) t.emplace_back(c.quant_tbl_ptrs[i]->quantval, c.quant_tbl_ptrs[i]->quantval + DCTSIZE2);
    jpeg_destroy_compress(&c);
    return t;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    bool progressive = true, arithmetic = true;
    std::vector<std::vector<int>> tables;
    std::vector<uint8_t> rgb;
};

Decoded Decode(const QByteArray& bytes) {
    Decoded d;
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    jpeg_read_header(&c, TRUE);
    d.width = c.image_width;
    d.height = c.image_height;
    d.components = c.num_components;
    d.progressive = c.progressive_mode;
    d.arithmetic = c.arith_code;
    for (int i = 0; i < 2; ++i)
        if (c.quant_tbl_ptrs[i]) d.tables.emplace_back(c.quant_tbl_ptrs[i]->quantval, c.quant_tbl_ptrs[i]->quantval + DCTSIZE2);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    d.rgb.resize(size_t(d.width) * d.height * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.rgb.data() + size_t(c.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return d;
}
}  // namespace

TEST(Jpeg, ReadsBackAsBaselineQuality90) {
    // Left half red, right half blue, 40 x 24; the top row is the first row of the file.
    QImage image(40, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) image.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QByteArray bytes = EncodeJpeg(image);
    ASSERT_FALSE(bytes.isEmpty());
    // Baseline DCT frame marker (SOF0), no extended or progressive one.
    EXPECT_TRUE(bytes.contains(QByteArray("\xFF\xC0", 2)));
    EXPECT_FALSE(bytes.contains(QByteArray("\xFF\xC2", 2)));
    const Decoded d = Decode(bytes);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 24);
    EXPECT_EQ(d.components, 3);
    EXPECT_FALSE(d.progressive);
    EXPECT_FALSE(d.arithmetic);
    EXPECT_EQ(d.tables, TablesForQuality(90));
    EXPECT_NE(d.tables, TablesForQuality(75));
    auto at = [&](int x, int y, int c) { return int(d.rgb[(size_t(y) * 40 + x) * 3 + c]); };
    EXPECT_GT(at(5, 3, 0), 230);
    EXPECT_LT(at(5, 3, 2), 30);
    EXPECT_LT(at(35, 20, 0), 30);
    EXPECT_GT(at(35, 20, 2), 230);
}

TEST(Jpeg, WritesWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Diff_1-5_vs_20-30.jpg");
    const QByteArray old = "old picture";
    ASSERT_TRUE(WriteBytes(path, old));
    QImage noise(256, 256, QImage::Format_RGB32);
    uint32_t s = 1;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) noise.setPixel(x, y, (s = s * 1664525u + 1013904223u) >> 8);

    // A full disk in the middle (a file size limit binds root as well).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = WriteJpeg(noise, path, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Diff_1-5_vs_20-30.jpg"}));

    // A folder that is a plain file, and an empty picture.
    const QString inFile = path + "/x.jpg";
    EXPECT_FALSE(WriteJpeg(noise, inFile, &error));
    EXPECT_TRUE(error.contains(inFile)) << error.toStdString();
    EXPECT_FALSE(WriteJpeg(QImage(), dir.filePath("e.jpg"), &error));
    EXPECT_TRUE(error.contains("e.jpg") && error.contains("empty")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("e.jpg")));

    // Without the limit the picture replaces the old file.
    ASSERT_TRUE(WriteJpeg(noise, path, &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(path), EncodeJpeg(noise));
}
