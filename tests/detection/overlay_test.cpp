// Class picture and green composite for the displays, cell centres, picking and cross markers.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <random>

#include "analysis/transfer.h"
#include "detection/nuclei.h"
#include "detection/overlay.h"

namespace {

TEST(Overlay, GreenCompositeAndClassPicture) {
    // 4 x 2 picture, stored row 0 at the bottom: a blue nucleus pixel, a pixel between the
    // cut-off and the nucleus level, background, and (top row) a yellow nucleus of one pixel.
    ChannelPicture blue(4, 2);
    blue.Set(0, 0, 200);
    blue.Set(1, 0, 16);
    blue.Set(3, 1, 200);
    ChannelPicture green(4, 2);
    const uint8_t gv[2][4] = {{10, 60, 100, 200}, {139, 0, 56, 255}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) green.Set(c, r, gv[r][c]);

    std::vector<uint8_t> classPicture;
    ThresholdBluePicture(blue, NucleiThresholds{}, classPicture);
    NucleiResult nuclei;
    // Limits 0 and 2: the single pixels are blue, nothing else.
    GetTheNuclei(classPicture, 0, 2, kPixOffset, 12, nuclei);
    ASSERT_EQ(nuclei.BlueCount, 2);

    CurveSettings s;
    s.lo = 55;
    s.hi = 140;
    tt rc = BuildTransferTable(s);
    rc[60] = 256 + 15;  // only the low 8 bits are shown

    QImage composite;
    BuildGreenComposite(green, classPicture, rc, composite);
    ASSERT_EQ(composite.size(), QSize(4, 2));
    // Display row 1 is stored row 0.
    EXPECT_EQ(composite.pixel(0, 1), qRgb(0, 0, 255));    // rc[10] = 0, blue nucleus
    EXPECT_EQ(composite.pixel(1, 1), qRgb(0, 15, 16));    // own blue value 16
    EXPECT_EQ(composite.pixel(2, 1), qRgb(0, 135, 0));    // rc[100]
    EXPECT_EQ(composite.pixel(3, 1), qRgb(0, 255, 0));
    EXPECT_EQ(composite.pixel(0, 0), qRgb(0, 252, 0));    // rc[139]
    EXPECT_EQ(composite.pixel(2, 0), qRgb(0, 3, 0));      // rc[56]
    EXPECT_EQ(composite.pixel(3, 0), qRgb(0, 255, 255));  // the top-row nucleus

    QImage classImage;
    ClassPictureToImage(classPicture, 4, 2, classImage);
    ASSERT_EQ(classImage.size(), QSize(4, 2));
    EXPECT_EQ(classImage.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(classImage.pixel(1, 1), qRgb(0, 16, 16));
    EXPECT_EQ(classImage.pixel(2, 1), qRgb(0, 0, 0));
    EXPECT_EQ(classImage.pixel(3, 0), qRgb(0, 0, 255));

    // Red and yellow nuclei show in their colours on the blue display, not on the green one.
    blue.Set(0, 0, 255);
    NucleiThresholds th;
    th.highCutOff = 254;
    ThresholdBluePicture(blue, th, classPicture);
    GetTheNuclei(classPicture, 0, 1024, kPixOffset, 12, nuclei);
    ClassPictureToImage(classPicture, 4, 2, classImage);
    BuildGreenComposite(green, classPicture, rc, composite);
    EXPECT_EQ(classImage.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(composite.pixel(0, 1), qRgb(0, 0, 0));
    GetTheNuclei(classPicture, 5, 1024, kPixOffset, 12, nuclei);  // re-run: now too small
    ClassPictureToImage(classPicture, 4, 2, classImage);
    EXPECT_EQ(classImage.pixel(3, 0), qRgb(255, 255, 0));
}

TEST(Overlay, FrameWithoutNucleiHasNoBlue255InTheComposite) {
    ChannelPicture blue(600, 3);
    ChannelPicture green(600, 3);
    for (int c = 0; c < 600; ++c) {
        blue.Set(c, 1, static_cast<uint8_t>(c % 17));
        green.Set(c, 1, static_cast<uint8_t>(c));
    }
    std::vector<uint8_t> classPicture;
    ThresholdBluePicture(blue, NucleiThresholds{}, classPicture);
    NucleiResult nuclei;
    GetTheNuclei(classPicture, 16, 1024, kPixOffset, 1800, nuclei);
    EXPECT_EQ(nuclei.BlueCount + nuclei.RedCount + nuclei.YellowCount, 0);
    QImage composite;
    BuildGreenComposite(green, classPicture, BuildTransferTable(CurveSettings{}), composite);
    ASSERT_EQ(composite.size(), QSize(512, 3));
    for (int y = 0; y < composite.height(); ++y)
        for (int x = 0; x < composite.width(); ++x) ASSERT_LT(qBlue(composite.pixel(x, y)), 255);
}

// Detects blue on one byte per pixel (painting the classes during the detection and, as a
// second form, afterwards) and draws both pictures each way; every form must give the nuclei and
// the pixels of the byte-image forms.
void ExpectSamePicturesAsTheByteImage(const ChannelPicture& blue, const ChannelPicture& green, const NucleiThresholds& th,
                                      const tt& rc, NucleiWorkspace& ws) {
    std::vector<uint8_t> image;
    NucleiResult r, plane, painted;
    ThresholdBluePicture(blue, th, image);
    GetTheNuclei(image, th.minSize, th.maxSize, kPixOffset, 3 * blue.Width(), r);
    QImage wantClass, wantComposite;
    ClassPictureToImage(image, blue.Width(), blue.Height(), wantClass);
    BuildGreenComposite(green, image, rc, wantComposite);

    DetectNuclei(blue, th, plane, ws);
    PaintClassCodes(plane, ws);
    const std::vector<uint8_t> codesPaintedAfter = ws.codes;
    DetectNuclei(blue, th, painted, ws, true);
    EXPECT_TRUE(ws.codes == codesPaintedAfter) << "class codes painted during the detection differ";
    for (const NucleiResult* got : {&plane, &painted}) {
        ASSERT_EQ(got->NucList.size(), r.NucList.size());
        for (size_t i = 0; i < r.NucList.size(); ++i) {
            ASSERT_EQ(got->NucList[i].kleur, r.NucList[i].kleur) << "nucleus " << i;
            ASSERT_EQ(got->NucList[i].index, r.NucList[i].index) << "nucleus " << i;
        }
        EXPECT_EQ(got->BlueCount, r.BlueCount);
        EXPECT_EQ(got->RedCount, r.RedCount);
        EXPECT_EQ(got->YellowCount, r.YellowCount);
        EXPECT_EQ(got->NucArea, r.NucArea);
    }

    QImage gotClass, gotComposite;
    ClassPictureToImage(blue, th, ws, gotClass);
    BuildGreenComposite(green, blue, th, ws, rc, gotComposite);
    EXPECT_EQ(gotClass, wantClass);
    EXPECT_EQ(gotComposite, wantComposite);
    QImage bothClass, bothComposite;
    DrawDetectionPictures(green, blue, th, ws, rc, bothClass, bothComposite);
    EXPECT_EQ(bothClass, wantClass);
    EXPECT_EQ(bothComposite, wantComposite);
    // Images kept from an earlier refresh are drawn over completely.
    bothClass.fill(0x12345678u);
    bothComposite.fill(0x9abcdef0u);
    DrawDetectionPictures(green, blue, th, ws, rc, bothClass, bothComposite);
    EXPECT_EQ(bothClass, wantClass);
    EXPECT_EQ(bothComposite, wantComposite);
}

// Both vector forms of the detection and its drawing, the widest last (the default).
class BothVectorForms : public testing::Test {
protected:
    template <typename F>
    void ForEachForm(F f) {
        for (DetectionVectors v : {DetectionVectors::Baseline, DetectionVectors::Widest}) {
            SCOPED_TRACE(v == DetectionVectors::Baseline ? "SSE2 form" : "widest form");
            SetDetectionVectors(v);
            f();
        }
    }
    void TearDown() override { SetDetectionVectors(DetectionVectors::Widest); }
};

TEST_F(BothVectorForms, PicturesFromOneBytePerPixelEqualTheByteImageForms) {
    // Pictures below, at and beyond the display size (cropped to the top left 512 x 512), rows
    // short of and just past a vector step, with nuclei of all three classes, under ordinary and
    // odd thresholds.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 1 << 30);
    const NucleiThresholds ths[] = {{16, 40, 200, 3, 60}, {50, 150, 100, 1, 40}, {0, 256, 300, 0, 20},
                                    {-3, 1, 254, 0, 5000}, {256, 300, 255, 0, 9}};
    const std::pair<int, int> sizes[] = {{5, 3}, {512, 512}, {600, 530}, {513, 2}, {1, 1}, {63, 4}, {65, 7}, {130, 1}};
    CurveSettings s;
    s.lo = 30;
    s.hi = 180;
    const tt rc = BuildTransferTable(s);
    NucleiWorkspace ws;
    for (auto [w, h] : sizes) {
        ChannelPicture blue(w, h), green(w, h);
        for (int k = 0; k < w * h; ++k) {
            blue.Plane()[k] = uint8_t(u(rng) % 60);
            green.Plane()[k] = uint8_t(u(rng));
        }
        for (int b = 0; b < 200; ++b) {
            const int cx = u(rng) % w, cy = u(rng) % h, rad = u(rng) % 6, v = u(rng) % 256;
            for (int y = std::max(0, cy - rad); y <= std::min(h - 1, cy + rad); ++y)
                for (int x = std::max(0, cx - rad); x <= std::min(w - 1, cx + rad); ++x)
                    blue.Set(x, y, uint8_t(u(rng) % 9 == 0 ? 255 : v));
        }
        for (const NucleiThresholds& th : ths) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << ", thresholds " << th.lowCutOff << " "
                                            << th.nucleusLevel << " " << th.highCutOff);
            ForEachForm([&] { ExpectSamePicturesAsTheByteImage(blue, green, th, rc, ws); });
            if (HasFatalFailure()) return;
        }
    }
    // A workspace of another picture is refused.
    ChannelPicture other(3, 3);
    QImage got, got2;
    EXPECT_THROW(ClassPictureToImage(other, ths[0], ws, got), std::invalid_argument);
    EXPECT_THROW(BuildGreenComposite(other, other, ths[0], ws, rc, got), std::invalid_argument);
    EXPECT_THROW(DrawDetectionPictures(other, other, ths[0], ws, rc, got, got2), std::invalid_argument);
}

TEST_F(BothVectorForms, RefreshBenchmarkPictureEqualsTheByteImageForms) {
    // The picture of the refresh benchmark: a dim haze below the low cut-off and about 150 discs of
    // radius 5 to 12, some with a saturated centre; a green of noise through a stretched table and
    // through every value's own low byte of a wide table.
    const int side = 512;
    ChannelPicture blue(side, side), green(side, side);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> haze(0, 20), any(0, 255);
    for (int k = 0; k < side * side; ++k) {
        blue.Plane()[k] = uint8_t(haze(rng));
        green.Plane()[k] = uint8_t(any(rng));
    }
    std::mt19937 discRng(11);
    std::uniform_int_distribution<int> jitter(-6, 6), radius(5, 12), bright(60, 240);
    for (int gy = 20; gy + 12 < side; gy += 41)
        for (int gx = 20; gx + 12 < side; gx += 41) {
            const int cx = gx + jitter(discRng), cy = gy + jitter(discRng), r = radius(discRng), v = bright(discRng);
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        blue.Set(x, y, uint8_t(x == cx && y == cy ? 255 : v));
        }
    CurveSettings s;
    s.lo = 20;
    s.hi = 200;
    tt wide{};
    for (int v = 0; v < 256; ++v) wide[v] = 1000 * v + 255 - v;  // only the low byte is shown
    NucleiWorkspace ws;
    for (const NucleiThresholds& th : {NucleiThresholds{16, 40, 254, 16, 1024}, NucleiThresholds{}})
        for (const tt& rc : {BuildTransferTable(s), wide})
            ForEachForm([&] { ExpectSamePicturesAsTheByteImage(blue, green, th, rc, ws); });
}

TEST(Overlay, ShortClassPictureIsRejected) {
    ChannelPicture green(4, 4);
    std::vector<uint8_t> classPicture(kPixOffset + 3 * 15);
    QImage out;
    EXPECT_THROW(BuildGreenComposite(green, classPicture, tt{}, out), std::invalid_argument);
    EXPECT_THROW(ClassPictureToImage(classPicture, 4, 4, out), std::invalid_argument);
}

TEST(CellCentre, MeansRoundedHalfUp) {
    const int w = 10;
    const int32_t rowBytes = 3 * w;
    auto pos = [&](int c, int r) { return static_cast<uint32_t>(PixelPosition(int64_t{r} * w + c)); };
    // Columns 1, 2, 2 -> 1.67 -> 2; rows 2, 2, 3 -> 2.33 -> 2.
    EXPECT_EQ(CellCentre({pos(1, 2), pos(2, 2), pos(2, 3)}, kPixOffset, rowBytes, 512), QPoint(2, 510));
    // Column mean 1.5 -> 2 and row mean 0.5 -> 1 (halves go up).
    EXPECT_EQ(CellCentre({pos(1, 0), pos(2, 1)}, kPixOffset, rowBytes, 512), QPoint(2, 511));
    EXPECT_EQ(CellCentre({pos(9, 7)}, kPixOffset, rowBytes, 100), QPoint(9, 93));
    EXPECT_THROW(CellCentre({}, kPixOffset, rowBytes, 512), std::invalid_argument);
}

TEST(PickCell, FirstCellWithinSevenBytes) {
    AON cells(2);
    cells[0].index = {100};
    cells[1].index = {106, 200};
    EXPECT_EQ(PickCell(cells, 100), 0);
    EXPECT_EQ(PickCell(cells, 106), 0);  // both in reach: the earlier cell wins
    EXPECT_EQ(PickCell(cells, 94), 0);
    EXPECT_EQ(PickCell(cells, 93), -5);  // 7 bytes away
    EXPECT_EQ(PickCell(cells, 112), 1);
    EXPECT_EQ(PickCell(cells, 113), -5);
    EXPECT_EQ(PickCell(cells, 207), -5);
    EXPECT_EQ(PickCell(AON{}, 100), -5);
}

TEST(PickCell, PressOnACellCentrePicksIt) {
    const int w = 20, H = 512;
    const int32_t rowBytes = 3 * w;
    EXPECT_EQ(PressPosition(2, 510, H, rowBytes, kPixOffset), 2 * 60 + 54 + 6);
    AON cells(2);
    cells[0].index = {static_cast<uint32_t>(PixelPosition(3 * w + 15))};
    cells[1].index = {static_cast<uint32_t>(PixelPosition(5 * w + 4)),
                      static_cast<uint32_t>(PixelPosition(5 * w + 5))};
    for (int i = 0; i < 2; ++i) {
        const QPoint c = CellCentre(cells[i].index, kPixOffset, rowBytes, H);
        EXPECT_EQ(PickCell(cells, PressPosition(c.x(), c.y(), H, rowBytes, kPixOffset)), i);
    }
}

TEST(CrossMarker, ElevenPixelArmsClippedToTheImage) {
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    DrawCrossMarker(img, QPoint(10, 10), Qt::red);
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    for (int d = -5; d <= 5; ++d) {
        EXPECT_EQ(img.pixel(10 + d, 10), red) << d;
        EXPECT_EQ(img.pixel(10, 10 + d), red) << d;
    }
    EXPECT_EQ(img.pixel(4, 10), white);
    EXPECT_EQ(img.pixel(16, 10), white);
    EXPECT_EQ(img.pixel(10, 4), white);
    EXPECT_EQ(img.pixel(10, 16), white);
    EXPECT_EQ(img.pixel(11, 11), white);

    DrawCrossMarker(img, QPoint(1, 18), Qt::blue);
    EXPECT_EQ(img.pixel(0, 18), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(6, 18), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(1, 19), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(1, 13), qRgb(0, 0, 255));
}

}  // namespace
