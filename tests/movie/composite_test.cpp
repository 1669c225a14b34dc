// The saver's composite: the twelve colour schemes, the row order, the 512 x 512 clip frame.
#include <gtest/gtest.h>

#include "movie/composite.h"

namespace {

// Two frames of w x h with distinct values: green 10 + k + f, blue 200 - k - f for pixel k.
MovieComposite Fixture(int w, int h) {
    // Each of the two frames gets distinct values per pixel. For a 3 x 2 frame 0, green runs from
    // 10 to 15 and blue from 200 down to 195.
    MovieComposite c;
    for (int f = 0; f < 2; ++f) {
        ChannelPicture g(w, h), b(w, h);
        for (int k = 0; k < w * h; ++k) {
            g.Plane()[k] = static_cast<uint8_t>(10 + k + f);
            b.Plane()[k] = static_cast<uint8_t>(200 - k - f);
        }
        c.green.push_back(std::move(g));
        c.blue.push_back(std::move(b));
    }
    for (int v = 0; v <= 256; ++v) {
        // The tables are filled up to index 256, and the last entry is 255. Tb inverts and Tg
        // halves, so an output byte equal to a raw plane value would show that a table was
        // skipped.
        c.Tb[v] = v < 256 ? 255 - v : 255;
        c.Tg[v] = v < 256 ? v / 2 : 255;
    }
    return c;
}

}  // namespace

TEST(MovieComposite, TwelveSchemesTakeTheirBytesFromNucleusAndSignal) {
    // Output red, green, blue of every scheme: N nucleus, S signal, 0 black.
    const char* expected[12] = {"0SN", "S0N", "0NS", "SN0", "N0S", "NS0", "SSN", "SNS", "NSS", "SNN", "NSN", "NNS"};
    const MovieComposite c = Fixture(3, 2);
    for (int scheme = 1; scheme <= 12; ++scheme) {
        SCOPED_TRACE(testing::Message() << "scheme " << scheme);
        QImage out;
        RenderMovieFrame(c, 1, MovieColorScheme(scheme), out);
        ASSERT_EQ(out.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // For the 3 x 2 fixture, output row y = 0 is the top row, so its pixel x is plane
                // index (1 - 0) * 3 + x = 3 + x.
                const int k = (1 - y) * 3 + x;  // planes are stored bottom row first
                // N is the blue plane passed through Tb and S is the green plane passed through
                // Tg, both taken from frame 1, the frame that is rendered.
                const int N = c.Tb[c.blue[1].Plane()[k]], S = c.Tg[c.green[1].Plane()[k]];
                auto value = [&](char ch) { return ch == 'N' ? N : ch == 'S' ? S : 0; };
                const QRgb px = out.pixel(x, y);
                EXPECT_EQ(qRed(px), value(expected[scheme - 1][0])) << x << "," << y;
                EXPECT_EQ(qGreen(px), value(expected[scheme - 1][1])) << x << "," << y;
                EXPECT_EQ(qBlue(px), value(expected[scheme - 1][2])) << x << "," << y;
                EXPECT_EQ(qAlpha(px), 255);
            }
    }
    EXPECT_STREQ(MovieColorScheme(4).nucleus, "Green");
    EXPECT_STREQ(MovieColorScheme(4).neurites, "Red");
    EXPECT_STREQ(MovieColorScheme(12).nucleus, "Yellow");
}

TEST(MovieComposite, ClipFrameIsTheTopLeftOf512By512) {
    // The three sizes cover a frame smaller than, larger than and equal to 512 x 512.
    for (const QSize size : {QSize(3, 2), QSize(600, 520), QSize(512, 512)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        const MovieComposite c = Fixture(size.width(), size.height());
        QImage shown, work;
        RenderMovieFrame(c, 0, MovieColorScheme(1), shown);
        RenderClipFrame(c, 0, MovieColorScheme(1), work);
        ASSERT_EQ(work.size(), QSize(512, 512));
        ASSERT_EQ(work.format(), QImage::Format_RGB32);
        for (int y : {0, 1, 2, 300, 511})
            for (int x : {0, 2, 3, 511}) {
                // Pixels inside the source size must match the shown frame. Pixels outside it must
                // be black, so a larger source is cut to its top-left 512 x 512.
                const QRgb expected = x < size.width() && y < size.height() ? shown.pixel(x, y) : qRgb(0, 0, 0);
                EXPECT_EQ(work.pixel(x, y), expected) << x << "," << y;
            }
    }
}

TEST(MovieComposite, SharesThePlanesInsteadOfCopyingThem) {
    const MovieComposite source = Fixture(4, 4);
    // Equal Plane pointers prove that the composite refers to the source's storage instead of
    // holding a copy of it.
    const MovieComposite c = ShareComposite(source.green, source.blue, source.Tb, source.Tg);
    ASSERT_EQ(c.FrameCount(), 2);
    EXPECT_EQ(c.green[1].Plane(), source.green[1].Plane());
    EXPECT_EQ(c.blue[0].Plane(), source.blue[0].Plane());
    EXPECT_EQ(c.Tb, source.Tb);
    EXPECT_EQ(c.Width(), 4);
}
