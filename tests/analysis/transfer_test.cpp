// Transfer tables and the curve picture.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "analysis/curvepicture.h"

namespace {

struct Entry {
    int index;
    int value;
};

struct TableCase {
    const char* name;
    CurveSettings settings;
    std::vector<Entry> expected;
};

CurveSettings Settings(int lo, int hi, bool exp) {
    CurveSettings s;
    s.lo = lo;
    s.hi = hi;
    s.exp = exp;
    return s;
}
CurveSettings Power(int p, bool exp, bool inv = false, bool rev = false) {
    CurveSettings s = Settings(0, 255, exp);
    s.nonl = true;
    s.pow = p;
    s.inv = inv;
    s.rev = rev;
    return s;
}
CurveSettings Atan(int slope, int point, bool exp) {
    CurveSettings s = Settings(0, 255, exp);
    s.Atang = true;
    s.slope = slope;
    s.point = point;
    return s;
}

class TransferTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TransferTableTest, Entries) {
    const TableCase& c = GetParam();
    const tt T = BuildTransferTable(c.settings);
    for (const Entry& e : c.expected) EXPECT_EQ(T[e.index], e.value) << "T[" << e.index << "]";
    EXPECT_EQ(T[256], 255);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferTableTest,
    ::testing::Values(
        TableCase{"BlackAndFull", Settings(55, 140, true),
                  {{0, 0}, {55, 0}, {56, 3}, {100, 135}, {139, 252}, {140, 255}, {255, 255}}},
        // Without the stretch only the clipping below black and above full changes the identity.
        TableCase{"BlackAndFullNoStretch", Settings(55, 140, false),
                  {{55, 0}, {56, 56}, {139, 139}, {140, 255}}},
        TableCase{"Power2", Power(2, true), {{0, 0}, {16, 1}, {128, 64}, {255, 255}}},
        // i^6 for i = 255 is not exact as a 32-bit float; the division must still give 255.
        TableCase{"Power6", Power(6, false), {{0, 0}, {128, 4}, {200, 59}, {254, 249}, {255, 255}}},
        TableCase{"Atan25NoStretch", Atan(25, 0, false), {{1, 7}, {128, 128}, {254, 249}}},
        // (128 - 7) * f with f = 255 / 242 held as a double lies just below 127.5.
        TableCase{"Atan25Stretch", Atan(25, 0, true), {{0, 0}, {1, 0}, {128, 127}, {255, 255}}},
        TableCase{"AtanShifted", Atan(10, 100, false), {{1, 10}, {228, 128}, {254, 192}}},
        TableCase{"InvertedPower2", Power(2, false, true),
                  {{0, 0}, {1, 19}, {2, 25}, {100, 160}, {253, 254}, {254, 254}, {255, 255}}},
        TableCase{"ReversedPower2", Power(2, false, false, true),
                  {{0, 0}, {1, 2}, {127, 191}, {254, 255}, {255, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferTable, StretchEqualsTheRoundedProductOnManyCurves) {
    // The stretch of every curve shape between many black and full levels, against the stretch
    // written out on the unstretched table (levels inside 1..254, where the clipping of the
    // unstretched table leaves the entries in use alone).
    std::vector<CurveSettings> shapes = {Settings(0, 255, true), Power(2, true), Power(3, true, true),
                                         Power(6, true, false, true), Atan(25, 0, true), Atan(90, -40, true)};
    CurveSettings invRev = Settings(0, 255, true);
    invRev.inv = invRev.rev = true;
    shapes.push_back(invRev);
    for (CurveSettings s : shapes) {
        CurveSettings plain = s;
        plain.exp = false;
        const tt U = BuildTransferTable(plain);
        for (int lo = 1; lo < 254; lo += 2)
            for (int hi = lo + 1; hi <= 254; hi += 7) {
                tt want = U;
                const int32_t d = U[hi] - U[lo];
                if (d != 0) {
                    const double f = static_cast<double>(255.0L / d);
                    for (int k = lo + 1; k < hi; ++k)
                        want[k] = static_cast<int32_t>(
                            RoundTrunc(static_cast<long double>(U[k] - U[lo]) * static_cast<long double>(f)));
                }
                for (int k = 0; k <= lo; ++k) want[k] = 0;
                for (int k = hi; k <= 255; ++k) want[k] = 255;
                s.lo = lo;
                s.hi = hi;
                ASSERT_EQ(BuildTransferTable(s), want) << "black " << lo << ", full " << hi;
            }
    }
}

TEST(TransferTable, DefaultsGiveIdentity) {
    CurveSettings s;
    const tt T = BuildTransferTable(s);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(T[i], i) << i;
    EXPECT_EQ(T[256], 255);
}

TEST(TransferTable, InversionAndReversalOfIdentityGiveIdentity) {
    for (int mode = 1; mode <= 3; ++mode) {
        CurveSettings s;
        s.inv = mode & 1;
        s.rev = (mode & 2) != 0;
        const tt T = BuildTransferTable(s);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(T[i], i) << "mode " << mode << " i " << i;
    }
}

TEST(TransferTable, FlatCurveBetweenBlackAndFullSkipsTheStretch) {
    // 20^6 / 255^5 rounds to 0, so T[lo] = T[hi] = 0 before the clipping.
    CurveSettings s = Power(6, true);
    s.hi = 20;
    const tt T = BuildTransferTable(s);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(T[i], 0) << i;
    for (int i = 20; i <= 256; ++i) EXPECT_EQ(T[i], 255) << i;
}

TEST(TransferTable, DoTheGraphsReturnsTheTableWithOrWithoutPicture) {
    const CurveSettings s = Settings(55, 140, true);
    QImage pic;
    EXPECT_EQ(DoTheGraphs(s, nullptr, clGreenBar), BuildTransferTable(s));
    EXPECT_EQ(DoTheGraphs(s, &pic, clGreenBar), BuildTransferTable(s));
    EXPECT_EQ(pic.size(), QSize(kCurvePictureWidth, kCurvePictureHeight));
}

constexpr int W = kCurvePictureWidth;
constexpr int H = kCurvePictureHeight;

QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

TEST(CurvePicture, BackgroundCurveAndGreenBar) {
    const tt T = BuildTransferTable(CurveSettings{});
    QImage pic;
    DrawCurvePicture(pic, T, clGreenBar);
    ASSERT_EQ(pic.size(), QSize(W, H));

    EXPECT_EQ(At(pic, 0, 0), kCurveBackground);
    EXPECT_EQ(At(pic, W - 2, H - 2), kCurveBackground);
    // The right column and the bottom row are left as they were (white in a new picture).
    EXPECT_EQ(At(pic, W - 1, 10), QColor(Qt::white));
    EXPECT_EQ(At(pic, 10, H - 1), QColor(Qt::white));

    // Identity curve: from (7, H - 6) to (134, H - 69), both ends drawn.
    EXPECT_EQ(At(pic, 7, H - 6), QColor(Qt::black));
    EXPECT_EQ(At(pic, 134, H - 69), QColor(Qt::black));
    EXPECT_EQ(At(pic, 7 + 100 / 2, H - 6 - 100 / 4), QColor(Qt::black));
    EXPECT_EQ(At(pic, 6, H - 6), kCurveBackground);
    EXPECT_EQ(At(pic, 135, H - 69), kCurveBackground);

    // Bar: x = 142 .. W - 8, row H - 7 - j in green T[4j].
    EXPECT_EQ(At(pic, 142, H - 7), QColor(0, 0, 0));
    EXPECT_EQ(At(pic, W - 8, H - 7 - 32), QColor(0, 128, 0));
    EXPECT_EQ(At(pic, 150, H - 7 - 64), QColor(0, 255, 0));  // top line: T[256]
    EXPECT_EQ(At(pic, W - 7, H - 7 - 64), kCurveBackground);  // end point excluded
    EXPECT_EQ(At(pic, 141, H - 7 - 64), kCurveBackground);
    EXPECT_EQ(At(pic, 150, H - 7 - 65), kCurveBackground);
    EXPECT_EQ(At(pic, 150, H - 6), kCurveBackground);
}

TEST(CurvePicture, BlueBarAndSteepCurve) {
    // Black 100, full 102: T[101] = 128, so the curve climbs straight up at x = 57.
    const tt T = BuildTransferTable(Settings(100, 102, true));
    QImage pic;
    DrawCurvePicture(pic, T, clBlueClass);
    for (int y = H - 6 - 32; y <= H - 6; ++y) EXPECT_EQ(At(pic, 57, y), QColor(Qt::black)) << y;
    EXPECT_EQ(At(pic, 58, H - 69), QColor(Qt::black));
    EXPECT_EQ(At(pic, 134, H - 69), QColor(Qt::black));
    EXPECT_EQ(At(pic, 56, H - 20), kCurveBackground);

    EXPECT_EQ(At(pic, 150, H - 7 - 25), QColor(0, 0, 0));      // T[100] = 0
    EXPECT_EQ(At(pic, 150, H - 7 - 26), QColor(0, 0, 255));    // T[104] = 255
    EXPECT_EQ(At(pic, 150, H - 7 - 64), QColor(0, 0, 255));
}

TEST(CurvePicture, RedrawReplacesTheOldCurve) {
    QImage pic;
    DrawCurvePicture(pic, BuildTransferTable(Settings(100, 102, true)), clGreenBar);
    DrawCurvePicture(pic, BuildTransferTable(CurveSettings{}), clGreenBar);
    EXPECT_EQ(At(pic, 57, H - 20), kCurveBackground);
    EXPECT_EQ(At(pic, 150, H - 7 - 26), QColor(0, 104, 0));
}

}  // namespace
