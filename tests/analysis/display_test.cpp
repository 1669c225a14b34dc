// Mapping channel pictures into the 512 x 512 displays.
#include <gtest/gtest.h>

#include <QImage>

#include "analysis/display.h"
#include "analysis/transfer.h"

namespace {

uint8_t Grey(const QImage& img, int x, int y) {
    const QRgb c = img.pixel(x, y);
    EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << "," << y;
    return static_cast<uint8_t>(qBlue(c));
}

TEST(MapChannelPicture, TopDisplayRowIsTheLastStoredRow) {
    // 3 x 2: stored row 0 (bottom) = 10, 20, 60; stored row 1 (top) = 100, 139, 200.
    ChannelPicture pic(3, 2);
    const uint8_t values[2][3] = {{10, 20, 60}, {100, 139, 200}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) pic.Set(c, r, values[r][c]);
    CurveSettings s;
    // Black 55 and full 140 stretch the 85 levels between them by 255 / 85 = 3, so 100 maps to
    // (100 - 55) * 3 = 135 and 60 maps to 15.
    s.lo = 55;
    s.hi = 140;
    const tt T = BuildTransferTable(s);

    QImage out;
    MapChannelPicture(pic, T, out);
    ASSERT_EQ(out.size(), QSize(3, 2));
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_EQ(Grey(out, 0, 0), 135);  // T[100]
    EXPECT_EQ(Grey(out, 1, 0), 252);  // T[139]
    EXPECT_EQ(Grey(out, 2, 0), 255);
    // Stored 10 lies below black 55, so it clips to 0.
    EXPECT_EQ(Grey(out, 0, 1), 0);
    EXPECT_EQ(Grey(out, 2, 1), 15);   // T[60] = 5 * 3
    EXPECT_EQ(pic.At(0, 1), 100);     // the picture itself is unchanged

    // A second refresh into the same image keeps its pixel buffer.
    const uchar* bits = out.constBits();
    // Default settings give the identity table, so the pixel shows the stored 100 again.
    MapChannelPicture(pic, BuildTransferTable(CurveSettings{}), out);
    EXPECT_EQ(out.constBits(), bits);
    EXPECT_EQ(Grey(out, 0, 0), 100);
}

TEST(MapChannelPicture, LargeFrameShowsItsTopLeft512) {
    const int w = 600, h = 520;
    ChannelPicture pic(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) pic.Set(c, r, static_cast<uint8_t>((c * 7 + r * 3) & 0xFF));
    const tt T = BuildTransferTable(CurveSettings{});
    QImage out;
    MapChannelPicture(pic, T, out);
    ASSERT_EQ(out.size(), QSize(512, 512));
    const int probes[][2] = {{0, 0}, {511, 0}, {0, 511}, {511, 511}, {300, 17}};
    // Display row y shows stored row h - 1 - y, so display rows 0..511 cover stored rows 519 down
    // to 8; columns 512 and beyond are not shown.
    for (const auto& p : probes)
        EXPECT_EQ(Grey(out, p[0], p[1]), pic.At(p[0], h - 1 - p[1])) << p[0] << "," << p[1];
}

TEST(MapChannelPicture, EmptyPictureGivesNullImage) {
    QImage out(4, 4, QImage::Format_RGB32);
    // An empty ChannelPicture turns the existing 4 x 4 image into a null one.
    MapChannelPicture(ChannelPicture(), BuildTransferTable(CurveSettings{}), out);
    EXPECT_TRUE(out.isNull());
}

}  // namespace
