// Thresholding, region finding and classes of the nuclei detection.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <utility>

#include "core/sharedstate.h"
#include "detection/nuclei.h"

namespace {

using Pixel = std::pair<int, int>;  // column, stored row (0 = bottom)

ChannelPicture Picture(int w, int h, std::initializer_list<std::pair<Pixel, int>> values) {
    ChannelPicture pic(w, h);
    for (const auto& [px, v] : values) pic.Set(px.first, px.second, static_cast<uint8_t>(v));
    return pic;
}

uint32_t Pos(int w, Pixel px) { return static_cast<uint32_t>(PixelPosition(int64_t{px.second} * w + px.first)); }

struct Triplet {
    int b, g, r;
    bool operator==(const Triplet&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Triplet& t) {
    return os << "(" << t.b << "," << t.g << "," << t.r << ")";
}
Triplet At(const std::vector<uint8_t>& image, int w, Pixel px) {
    const uint32_t p = Pos(w, px);
    return {image[p - 1], image[p], image[p + 1]};
}

void ExpectSameDetection(const NucleiResult& a, const NucleiResult& b) {
    ASSERT_EQ(a.NucList.size(), b.NucList.size());
    for (size_t i = 0; i < a.NucList.size(); ++i) {
        EXPECT_EQ(a.NucList[i].kleur, b.NucList[i].kleur) << "nucleus " << i;
        EXPECT_EQ(a.NucList[i].index, b.NucList[i].index) << "nucleus " << i;
    }
    EXPECT_EQ(a.BlueCount, b.BlueCount);
    EXPECT_EQ(a.RedCount, b.RedCount);
    EXPECT_EQ(a.YellowCount, b.YellowCount);
    EXPECT_EQ(a.NucArea, b.NucArea);
}

// Thresholds the picture and runs the detection on its byte image; the detection on one byte
// per pixel must find the same.
NucleiResult Detect(const ChannelPicture& pic, std::vector<uint8_t>& image,
                    const NucleiThresholds& th = NucleiThresholds{}) {
    ThresholdBluePicture(pic, th, image);
    NucleiResult r;
    GetTheNuclei(image, th.minSize, th.maxSize, kPixOffset, 3 * pic.Width(), r);
    NucleiWorkspace ws;
    NucleiResult plane;
    DetectNuclei(pic, th, plane, ws);
    ExpectSameDetection(plane, r);
    return r;
}

// A connected run of n pixels filled row by row in a block 32 pixels wide.
ChannelPicture Blob(int n, int value = 200) {
    ChannelPicture pic(40, 40);
    for (int k = 0; k < n; ++k) pic.Set(2 + k % 32, 2 + k / 32, static_cast<uint8_t>(value));
    return pic;
}

TEST(ThresholdBluePicture, TripletsByThreshold) {
    struct Case {
        int v;
        NucleiThresholds th;
        Triplet expected;
    };
    const NucleiThresholds defaults;
    NucleiThresholds lowHigh;  // high cut-off below the nucleus level
    lowHigh.nucleusLevel = 150;
    lowHigh.highCutOff = 100;
    const Case cases[] = {
        {15, defaults, {0, 0, 0}},        {16, defaults, {16, 16, 0}},
        {17, defaults, {255, 0, 0}},      {255, defaults, {255, 0, 0}},
        {120, lowHigh, {255, 0, 255}},    {100, lowHigh, {100, 100, 0}},
        {149, lowHigh, {255, 0, 255}},    {15, lowHigh, {0, 0, 0}},
    };
    std::vector<uint8_t> image;
    for (const Case& c : cases) {
        const ChannelPicture pic = Picture(2, 1, {{{1, 0}, c.v}});
        ThresholdBluePicture(pic, c.th, image);
        ASSERT_EQ(image.size(), pic.ImageLength());
        EXPECT_EQ(At(image, 2, {1, 0}), c.expected) << "v = " << c.v;
    }
    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(image[10], kPixOffset);  // header with the pixel offset
}

TEST(GetTheNuclei, SizeLimits) {
    struct Case {
        int size;
        TColor kleur;
    };
    // Valid sizes lie strictly between the limits 16 and 1024.
    const Case cases[] = {{16, clYellowClass}, {17, clBlueClass}, {1023, clBlueClass}, {1024, clYellowClass}};
    std::vector<uint8_t> image;
    for (const Case& c : cases) {
        const NucleiResult r = Detect(Blob(c.size), image);
        ASSERT_EQ(r.NucList.size(), 1u) << c.size;
        EXPECT_EQ(r.NucList[0].kleur, c.kleur) << c.size;
        EXPECT_EQ(r.NucList[0].index.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(r.NucArea, c.kleur == clBlueClass ? c.size : 0);
        EXPECT_EQ(r.BlueCount, c.kleur == clBlueClass ? 1 : 0);
        EXPECT_EQ(r.YellowCount, c.kleur == clYellowClass ? 1 : 0);
        EXPECT_EQ(r.RedCount, 0);
    }
}

TEST(GetTheNuclei, DiagonalNeighboursAreTwoNuclei) {
    std::vector<uint8_t> image;
    NucleiThresholds th;
    th.minSize = 0;
    const NucleiResult r = Detect(Picture(4, 4, {{{1, 1}, 200}, {{2, 2}, 200}}), image, th);
    ASSERT_EQ(r.NucList.size(), 2u);
    EXPECT_EQ(r.NucList[0].index, std::vector<uint32_t>{Pos(4, {1, 1})});
    EXPECT_EQ(r.NucList[1].index, std::vector<uint32_t>{Pos(4, {2, 2})});
    EXPECT_EQ(r.BlueCount, 2);
    EXPECT_EQ(r.NucArea, 2);
}

TEST(GetTheNuclei, RightEdgeJoinsLeftEdgeOneStoredRowHigher) {
    std::vector<uint8_t> image;
    NucleiThresholds th;
    th.minSize = 0;
    // (4, 0) is the last pixel of stored row 0 and (0, 1) the first of row 1: flat neighbours.
    // (4, 2) and (0, 2) lie in the same row and are not joined.
    const NucleiResult r =
        Detect(Picture(5, 3, {{{4, 0}, 200}, {{0, 1}, 200}, {{0, 2}, 200}, {{4, 2}, 200}}), image, th);
    ASSERT_EQ(r.NucList.size(), 2u);
    EXPECT_EQ(r.NucList[0].index, (std::vector<uint32_t>{Pos(5, {4, 0}), Pos(5, {0, 1}), Pos(5, {0, 2})}));
    EXPECT_EQ(r.NucList[1].index, std::vector<uint32_t>{Pos(5, {4, 2})});
}

TEST(GetTheNuclei, PicturesCornersAndEdgesStayInside) {
    // Nucleus pixels in the first and last pixel and along all edges: no read outside the image.
    ChannelPicture pic(6, 4);
    for (int c = 0; c < 6; ++c) pic.Set(c, 0, 200), pic.Set(c, 3, 200);
    std::vector<uint8_t> image;
    NucleiThresholds th;
    th.minSize = 0;
    const NucleiResult r = Detect(pic, image, th);
    ASSERT_EQ(r.NucList.size(), 2u);
    EXPECT_EQ(r.NucList[0].index.size(), 6u);
    EXPECT_EQ(r.NucList[1].index.size(), 6u);
    EXPECT_EQ(r.NucArea, 12);
}

TEST(GetTheNuclei, SaturationDecidesRedOnlyForValidSizes) {
    std::vector<uint8_t> image;
    NucleiThresholds th;
    th.highCutOff = 254;

    ChannelPicture valid = Blob(20);
    valid.Set(2 + 19 % 32, 2, 255);  // one saturated pixel, the last one of the run
    NucleiResult r = Detect(valid, image, th);
    ASSERT_EQ(r.NucList.size(), 1u);
    EXPECT_EQ(r.NucList[0].kleur, clRedClass);
    EXPECT_EQ(r.RedCount, 1);
    EXPECT_EQ(r.NucArea, 0);
    EXPECT_EQ(At(image, 40, {2, 2}), (Triplet{0, 0, 255}));  // every pixel painted red

    ChannelPicture small = Blob(5);
    small.Set(3, 2, 255);
    r = Detect(small, image, th);
    ASSERT_EQ(r.NucList.size(), 1u);
    EXPECT_EQ(r.NucList[0].kleur, clYellowClass);
    EXPECT_EQ(r.YellowCount, 1);
    EXPECT_EQ(At(image, 40, {3, 2}), (Triplet{0, 255, 255}));

    // With the high cut-off at 255 nothing is saturated.
    r = Detect(valid, image, NucleiThresholds{});
    EXPECT_EQ(r.NucList[0].kleur, clBlueClass);
    EXPECT_EQ(r.RedCount, 0);
    EXPECT_EQ(r.NucArea, 20);
    EXPECT_EQ(At(image, 40, {2, 2}), (Triplet{255, 0, 0}));
}

TEST(GetTheNuclei, ValueBetweenCutOffAndNucleusLevelBelongsToNoNucleus) {
    std::vector<uint8_t> image;
    ChannelPicture pic = Blob(17, 17);
    pic.Set(1, 2, 16);   // left of the blob
    pic.Set(0, 2, 15);
    const NucleiResult r = Detect(pic, image);
    ASSERT_EQ(r.NucList.size(), 1u);
    EXPECT_EQ(r.NucList[0].index.size(), 17u);
    EXPECT_EQ(r.NucList[0].kleur, clBlueClass);
    EXPECT_EQ(At(image, 40, {1, 2}), (Triplet{16, 16, 0}));
    EXPECT_EQ(At(image, 40, {0, 2}), (Triplet{0, 0, 0}));
    EXPECT_EQ(At(image, 40, {2, 2}), (Triplet{255, 0, 0}));
}

TEST(GetTheNuclei, BreadthFirstOrderAndListOrder) {
    // Plus sign around (2, 1) reached from its bottom pixel (2, 0): up, then from (2, 1) up,
    // left, right. The single pixel at the top left is met later in the scan.
    std::vector<uint8_t> image;
    NucleiThresholds th;
    th.minSize = 0;
    const NucleiResult r = Detect(
        Picture(5, 5, {{{0, 4}, 90}, {{2, 0}, 90}, {{1, 1}, 90}, {{2, 1}, 90}, {{3, 1}, 90}, {{2, 2}, 90}}),
        image, th);
    ASSERT_EQ(r.NucList.size(), 2u);
    EXPECT_EQ(r.NucList[0].index, (std::vector<uint32_t>{61, 76, 91, 73, 79}));
    EXPECT_EQ(r.NucList[1].index, std::vector<uint32_t>{Pos(5, {0, 4})});

    // Grown from its bottom pixel a; each level looks up a stored row, left, right, down.
    const NucleiResult l = Detect(
        Picture(4, 3, {{{1, 0}, 90}, {{1, 1}, 90}, {{0, 1}, 90}, {{2, 1}, 90}, {{1, 2}, 90}, {{0, 2}, 90}}),
        image, th);
    ASSERT_EQ(l.NucList.size(), 1u);
    const uint32_t a = Pos(4, {1, 0}), b = Pos(4, {1, 1}), c = Pos(4, {0, 1}), d = Pos(4, {2, 1}),
                   e = Pos(4, {1, 2}), f = Pos(4, {0, 2});
    // Level 2 from b: b + row = e, b - 3 = c, b + 3 = d; level 3 from e: e - 3 = f (from c, c + row
    // = f is taken already when c's turn comes after e's).
    EXPECT_EQ(l.NucList[0].index, (std::vector<uint32_t>{a, b, e, c, d, f}));
}

TEST(GetTheNuclei, MixedClassesCountersAndArea) {
    // Three nuclei: blue of 20, red of 18, yellow of 3, in storage order.
    ChannelPicture pic(40, 12);
    for (int k = 0; k < 20; ++k) pic.Set(k, 0, 100);
    for (int k = 0; k < 18; ++k) pic.Set(k, 4, 100);
    pic.Set(5, 4, 250);
    for (int k = 0; k < 3; ++k) pic.Set(k, 8, 100);
    NucleiThresholds th;
    th.highCutOff = 240;
    std::vector<uint8_t> image;
    const NucleiResult r = Detect(pic, image, th);
    ASSERT_EQ(r.NucList.size(), 3u);
    EXPECT_EQ(r.NucList[0].kleur, clBlueClass);
    EXPECT_EQ(r.NucList[1].kleur, clRedClass);
    EXPECT_EQ(r.NucList[2].kleur, clYellowClass);
    EXPECT_EQ(r.BlueCount, 1);
    EXPECT_EQ(r.RedCount, 1);
    EXPECT_EQ(r.YellowCount, 1);
    EXPECT_EQ(r.NucArea, 20);
}

TEST(GetTheNuclei, FrameWithoutNuclei) {
    std::vector<uint8_t> image;
    NucleiResult r = Detect(Blob(30), image);  // leaves records behind for reuse
    ASSERT_EQ(r.NucList.size(), 1u);
    ThresholdBluePicture(Blob(30, 16), NucleiThresholds{}, image);
    GetTheNuclei(image, 16, 1024, kPixOffset, 3 * 40, r);
    EXPECT_TRUE(r.NucList.empty());
    EXPECT_EQ(r.BlueCount + r.RedCount + r.YellowCount, 0);
    EXPECT_EQ(r.NucArea, 0);
}

TEST(GetTheNuclei, ReusedResultHoldsOnlyTheNewRun) {
    NucleiThresholds th;
    th.minSize = 0;
    std::vector<uint8_t> image;
    ThresholdBluePicture(Picture(4, 4, {{{0, 0}, 99}, {{2, 0}, 99}, {{0, 2}, 99}}), th, image);
    NucleiResult r;
    GetTheNuclei(image, 0, 1024, kPixOffset, 12, r);
    ASSERT_EQ(r.NucList.size(), 3u);
    ThresholdBluePicture(Picture(4, 4, {{{1, 3}, 99}, {{2, 3}, 99}}), th, image);
    GetTheNuclei(image, 0, 1024, kPixOffset, 12, r);
    ASSERT_EQ(r.NucList.size(), 1u);
    EXPECT_EQ(r.NucList[0].index, (std::vector<uint32_t>{Pos(4, {1, 3}), Pos(4, {2, 3})}));
    EXPECT_EQ(r.BlueCount, 1);
}

TEST(GetTheNuclei, SharedValuesWrapper) {
    ResetSharedState();
    PixOffset = kPixOffset;
    FrameWidth = 40;
    RowBytes = 120;
    std::vector<uint8_t> image;
    ThresholdBluePicture(Blob(25), NucleiThresholds{}, image);
    GetTheNuclei(image, 16, 1024);
    ASSERT_EQ(NucList.size(), 1u);
    EXPECT_EQ(NucList[0].index.size(), 25u);
    EXPECT_EQ(BlueCount, 1);
    EXPECT_EQ(RedCount, 0);
    EXPECT_EQ(YellowCount, 0);
    EXPECT_EQ(NucArea, 25);
    // The class picture paints blue nuclei with blue 255: a second run finds them again.
    GetTheNuclei(image, 16, 1024);
    EXPECT_EQ(NucList.size(), 1u);
    EXPECT_EQ(NucArea, 25);
    ResetSharedState();
}

TEST(DetectNuclei, SameAsTheByteImageOnRandomPicturesAndThresholds) {
    // Random blobs, noise and saturated spots on pictures of many shapes (one row, one column,
    // edges joining across the flat order), under ordinary and odd thresholds: high cut-off below
    // the nucleus level, low cut-off above it, values outside 0..255.
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> u(0, 1 << 30);
    const NucleiThresholds ths[] = {{16, 17, 255, 16, 1024}, {16, 40, 200, 3, 60},   {0, 0, 255, 0, 2},
                                    {50, 150, 100, 1, 40},   {120, 60, 254, 0, 9},  {-5, 256, 300, -1, 5000},
                                    {10, 256, 255, 0, 30},   {0, 1, -1, 2, 3}};
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 1}, {1, 9}, {13, 11}, {64, 40}, {3, 50}};
    std::vector<uint8_t> image;
    NucleiWorkspace ws;  // reused across sizes, as in a window
    NucleiResult plane;  // records reused
    for (int round = 0; round < 30; ++round)
        for (auto [w, h] : sizes) {
            ChannelPicture pic(w, h);
            for (int k = 0; k < w * h; ++k) pic.Plane()[k] = uint8_t(u(rng) % 40);
            for (int b = u(rng) % 8; b > 0; --b) {
                const int cx = u(rng) % w, cy = u(rng) % h, r = u(rng) % 5, v = u(rng) % 256;
                for (int y = cy - r; y <= cy + r; ++y)
                    for (int x = cx - r; x <= cx + r; ++x)
                        if (x >= 0 && y >= 0 && x < w && y < h && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                            pic.Set(x, y, uint8_t(u(rng) % 7 == 0 ? 255 : v));
            }
            for (const NucleiThresholds& th : ths) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", " << w << " x " << h << ", thresholds "
                                                << th.lowCutOff << " " << th.nucleusLevel << " " << th.highCutOff
                                                << " " << th.minSize << " " << th.maxSize);
                ThresholdBluePicture(pic, th, image);
                NucleiResult r;
                GetTheNuclei(image, th.minSize, th.maxSize, kPixOffset, 3 * w, r);
                for (DetectionVectors v : {DetectionVectors::Baseline, DetectionVectors::Widest}) {
                    SetDetectionVectors(v);
                    DetectNuclei(pic, th, plane, ws);
                    ExpectSameDetection(plane, r);
                }
                if (testing::Test::HasFailure()) return;
            }
        }
}

TEST(GetTheNuclei, BadLayoutIsRejected) {
    std::vector<uint8_t> image(100, 255);
    NucleiResult r;
    EXPECT_THROW(GetTheNuclei(image, 16, 1024, -1, 12, r), std::invalid_argument);
    EXPECT_THROW(GetTheNuclei(image, 16, 1024, 54, -12, r), std::invalid_argument);
}

}  // namespace
