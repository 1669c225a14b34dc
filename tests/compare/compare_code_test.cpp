// The comparison arithmetic on tiny planes: signal-over-background ties, averages, summed
// differences, nucleus areas, contrast stretch, colours, and the POV-Ray scene byte for byte.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

#include "compare/compare_code.h"
#include "compare/povscene.h"

namespace {
using Plane = std::vector<uint8_t>;

// A series of frames of W x H held by the test; the view points into them.
struct Series {
    int W, H;
    std::vector<Plane> frames;
    PlaneSeries View() const {
        PlaneSeries s{W, H, {}};
        for (const Plane& f : frames) s.frames.push_back(f.data());
        return s;
    }
};

int64_t Position(int64_t k) { return 54 + 1 + 3 * k; }

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
}  // namespace

TEST(SignalOverBackground, CutoffsAndExtendedPrecisionTies) {
    struct Case {
        SignalMode mode;
        int t, A, cutoff;
    } cases[] = {
        {SignalMode::FixedAbsolute, 5, 100, 5},          // v > 5
        {SignalMode::FixedAbsolute, 254, 0, 254},        // only 255 passes
        {SignalMode::FixedOverAverage, 3, 10, 13},       // v > A + t
        {SignalMode::FixedOverAverage, -255, 10, -1},    // A + t < 0: every pixel passes
        {SignalMode::FixedOverAverage, 255, 10, 255},    // none passes
        {SignalMode::PercentOverAverage, -99, 100, 0},   // (1 - 0.99) x 100 lies just below 1
        {SignalMode::PercentOverAverage, -90, 10, 1},    // (1 - 0.9) x 10 lies just above 1
        {SignalMode::PercentOverAverage, -100, 77, 0},   // threshold 0: every non-zero value
        {SignalMode::PercentOverAverage, 0, 37, 37},
        {SignalMode::PercentOverAverage, 50, 3, 4},      // 4.5
        {SignalMode::PercentOverAverage, 100, 200, 255}, // 400
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PassCutoff({c.mode, c.t}, c.A), c.cutoff) << c.t << " " << c.A;
    }
    // The two ties come out the other way in double precision: the extended arithmetic matters.
    EXPECT_EQ(std::floor((-99 / 100.0 + 1) * 100), 1.0);
    EXPECT_EQ(std::floor((-90 / 100.0 + 1) * 10), 0.0);

    // The pass test applies to every pixel.
    EXPECT_EQ(PassCutoff({SignalMode::FixedOverAverage, 0}, 255), 255);
}

TEST(FrameAverage, RoundsHalfUpAndDividesByAllPixels) {
    const Plane p = {10, 20, 30, 41};
    EXPECT_EQ(FrameAverage(p.data(), 4), 25);          // 25.25
    const Plane q = {1, 2};
    EXPECT_EQ(FrameAverage(q.data(), 2), 2);           // 1.5 -> 2
    const Plane mask = {1, 0, 7, 1};                   // 0 = inside a nucleus area
    EXPECT_EQ(FrameAverage(p.data(), 4, mask.data()), 20);  // 81 / 4, not 81 / 3
    EXPECT_EQ(FrameAverage(p.data(), 0), 0);
}

// The tiled, 16-bit-partial accumulation equals the plain per-pixel rule: sizes that are no
// multiple of the vector width or the tile, more frames than one partial sum holds, every mode.
TEST(AccumulateRange, EqualsThePlainRule) {
    std::mt19937 rng(9);
    const int W = 131, H = 67, F = 300;  // 8777 pixels: one whole tile and a ragged one
    std::vector<Plane> frames(F, Plane(W * H));
    for (Plane& p : frames)
        for (uint8_t& v : p) v = uint8_t(rng() % 4 == 0 ? 255 : rng() % 256);
    PlaneSeries g{W, H, {}};
    for (const Plane& p : frames) g.frames.push_back(p.data());
    Plane mask(W * H);
    for (uint8_t& m : mask) m = uint8_t(rng() % 3);
    const SignalTest tests[] = {{SignalMode::FixedAbsolute, 1},      {SignalMode::FixedAbsolute, 254},
                                {SignalMode::FixedOverAverage, -255}, {SignalMode::FixedOverAverage, 20},
                                {SignalMode::PercentOverAverage, -37}, {SignalMode::PercentOverAverage, 100}};
    for (const SignalTest& t : tests) {
        for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.data())}) {
            std::vector<int32_t> want(W * H, 0), got;
            for (int f = 2; f <= F; ++f) {
                int64_t S = 0;
                for (int k = 0; k < W * H; ++k) S += (!m || m[k]) ? frames[f - 1][k] : 0;
                const int32_t A = int32_t(RoundTrunc((long double)S / (W * H)));
                for (int k = 0; k < W * H; ++k)
                    if (frames[f - 1][k] > PassCutoff(t, A)) want[k] += frames[f - 1][k];
            }
            AccumulateRange(g, 2, F, t, m, got);
            ASSERT_EQ(got, want) << int(t.mode) << " " << t.value << " mask " << (m != nullptr);
        }
    }
}

// Reference, difference and stretch on planes wide enough for the vector paths equal the plain
// per-pixel rules, with and without nucleus areas, for ranges in order and reversed.
TEST(AverageRefDifIms, EqualThePlainRulesOnLargePlanes) {
    std::mt19937 rng(4);
    const int W = 61, H = 37, F = 12, P = W * H;
    std::vector<Plane> green(F, Plane(P)), blue(F, Plane(P));
    for (int f = 0; f < F; ++f)
        for (int k = 0; k < P; ++k) {
            green[f][k] = uint8_t(rng() % (40 + 20 * f));
            blue[f][k] = uint8_t(k % W > 20 && k % W < 30 ? 200 : rng() % 8);
        }
    PlaneSeries g{W, H, {}}, b{W, H, {}};
    for (int f = 0; f < F; ++f) {
        g.frames.push_back(green[f].data());
        b.frames.push_back(blue[f].data());
    }
    const AON na = {{clBlueClass, {uint32_t(Position(25))}}};
    const CompareInput in{g, b, &na};
    auto plainAcc = [&](int first, int last, SignalTest t, const uint8_t* m) {
        std::vector<int64_t> acc(P, 0);
        for (int f = std::max(first, 1); f <= last; ++f) {
            int64_t S = 0;
            for (int k = 0; k < P; ++k) S += (!m || m[k]) ? green[f - 1][k] : 0;
            const int32_t c = PassCutoff(t, int32_t(RoundTrunc((long double)S / P)));
            for (int k = 0; k < P; ++k) acc[k] += green[f - 1][k] > c ? green[f - 1][k] : 0;
        }
        return acc;
    };
    auto plainExpand = [](Plane p) {
        const int lo = *std::min_element(p.begin(), p.end()), hi = *std::max_element(p.begin(), p.end());
        if (lo == 0 && hi == 255) return p;
        for (uint8_t& v : p)
            v = v >= hi ? 255 : v <= lo ? 0 : uint8_t(RoundTrunc((long double)(v - lo) * 255 / (hi - lo)));
        return p;
    };
    struct Case {
        int rf, rl, df, dl;
        bool nuclei, expandRef, expandDif;
    } cases[] = {{1, 3, 4, 12, false, false, false}, {2, 2, 5, 9, true, true, true},
                 {3, 7, 9, 6, false, true, false},   {6, 5, 1, 12, true, false, true}};
    for (const Case& c : cases) {
        CompareSettings st;
        st.refFirst = c.rf;
        st.refLast = c.rl;
        st.refTest = {SignalMode::PercentOverAverage, -20};
        st.refExpand = c.expandRef;
        st.difFirst = c.df;
        st.difLast = c.dl;
        st.difTest = {SignalMode::FixedOverAverage, -3};
        st.difExpand = c.expandDif;
        st.nuclei = c.nuclei;
        st.nucleiLevel = 100;
        std::vector<int32_t> ref;
        Plane mask, picture, D;
        AverageRefIms(in, st, ref, mask, picture);
        AverageDifIms(in, st, ref, mask, D);
        const Plane wantMask = Watershed(blue[c.rf - 1].data(), W, H, na, 100);
        if (c.nuclei) ASSERT_EQ(mask, wantMask);
        const uint8_t* m = c.nuclei ? wantMask.data() : nullptr;
        const int64_t nr = c.rl - c.rf + 1, nd = c.dl - c.df + 1;
        const std::vector<int64_t> ra = plainAcc(c.rf, c.rl, st.refTest, m), da = plainAcc(c.df, c.dl, st.difTest, m);
        std::vector<int32_t> wantRef(P, 0);
        Plane wantPic(P, 0), wantD(P);
        for (int k = 0; k < P; ++k) {
            if (nr >= 1) wantRef[k] = int32_t(RoundTrunc((long double)ra[k] / nr));
            wantPic[k] = uint8_t(wantRef[k]);
            wantD[k] = m && m[k] == 0 ? 0 : uint8_t(std::clamp<int64_t>(da[k] - wantRef[k] * nd, 0, 255));
        }
        EXPECT_EQ(ref, wantRef) << c.rf << ".." << c.rl;
        EXPECT_EQ(picture, c.expandRef ? plainExpand(wantPic) : wantPic) << c.rf << ".." << c.rl;
        EXPECT_EQ(D, c.expandDif ? plainExpand(wantD) : wantD) << c.df << ".." << c.dl;
    }
}

class Comparison : public ::testing::Test {
protected:
    // 4 x 3 pixels, 6 frames: frame f has value 10 f + k at pixel k, so averages differ per frame.
    void SetUp() override {
        s.W = 4;
        s.H = 3;
        for (int f = 1; f <= 6; ++f) {
            Plane p(12);
            for (int k = 0; k < 12; ++k) p[k] = uint8_t(10 * f + k);
            s.frames.push_back(p);
        }
        blue = {4, 3, std::vector<Plane>(6, Plane(12, 50))};
        in.green = s.View();
        in.blue = blue.View();
        in.na = &na;
    }
    Plane Ref(const CompareSettings& st, bool* full = nullptr) {
        Plane out;
        AverageRefIms(in, st, ref, mask, out, full);
        return out;
    }
    Plane Dif(const CompareSettings& st, bool* full = nullptr) {
        Plane out(3, 99);  // storage of an earlier picture is reused, its contents are not
        AverageDifIms(in, st, ref, mask, out, full);
        return out;
    }
    Series s{0, 0, {}}, blue{0, 0, {}};
    AON na;
    CompareInput in;
    std::vector<int32_t> ref;
    Plane mask;
};

TEST_F(Comparison, ReferenceAverages) {
    CompareSettings st;
    // 3..3 with "Fixed absolute:" 5: frame 3 with every value <= 5 set to 0.
    s.frames[2][0] = 5;
    s.frames[2][1] = 6;
    in.green = s.View();
    st.refFirst = st.refLast = 3;
    Plane r = Ref(st);
    Plane want = s.frames[2];
    want[0] = 0;
    EXPECT_EQ(r, want);
    EXPECT_EQ(ref, std::vector<int32_t>(want.begin(), want.end()));

    // Two frames: trunc(mean + 0.5) of the passing values; a value failing in one frame counts 0.
    st.refFirst = 1;
    st.refLast = 2;
    st.refTest = {SignalMode::FixedAbsolute, 20};  // frame 1: 10..21 -> only 21 passes
    r = Ref(st);
    EXPECT_EQ(ref[0], 0);    // 10 and 20 both fail
    EXPECT_EQ(ref[1], 11);   // (0 + 21) / 2 = 10.5 -> 11
    EXPECT_EQ(ref[11], 26);  // (21 + 31) / 2

    // Reversed 5..4: 0 everywhere, 255 once stretched; RefAverage stays 0.
    st.refFirst = 5;
    st.refLast = 4;
    EXPECT_EQ(Ref(st), Plane(12, 0));
    st.refExpand = true;
    EXPECT_EQ(Ref(st), Plane(12, 255));
    EXPECT_EQ(ref, std::vector<int32_t>(12, 0));

    // "Fixed over Average:" -255 on a dark frame: every pixel passes, the plain frame sum.
    st = {};
    st.refFirst = 1;
    st.refLast = 1;
    st.refTest = {SignalMode::FixedOverAverage, -255};
    EXPECT_EQ(Ref(st), s.frames[0]);
}

TEST_F(Comparison, DifferenceIsTheSummedExcess) {
    CompareSettings st;
    st.difExpand = false;
    // Same single frame, same mode and value: D = 0.
    st.refFirst = st.refLast = st.difFirst = st.difLast = 2;
    Ref(st);
    EXPECT_EQ(Dif(st), Plane(12, 0));

    // Reversed 6..4 (n = -1): D = RefAverage.
    st.difFirst = 6;
    st.difLast = 4;
    EXPECT_EQ(Dif(st), s.frames[1]);

    // Reference 20 everywhere; four frames 30 at pixel 0 and 90 at pixel 1: 40 and 4 x 70 -> 255.
    Series flat{4, 3, std::vector<Plane>(5, Plane(12, 20))};
    for (int f = 1; f <= 4; ++f) {
        flat.frames[f][0] = 30;
        flat.frames[f][1] = 90;
    }
    in.green = flat.View();
    st.refFirst = st.refLast = 1;
    st.difFirst = 2;
    st.difLast = 5;
    st.refTest = st.difTest = {SignalMode::FixedAbsolute, 1};
    Ref(st);
    Plane d = Dif(st);
    EXPECT_EQ(d[0], 40);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 0);
    // A negative excess is clamped to 0.
    flat.frames[0][3] = 200;
    Ref(st);
    EXPECT_EQ(Dif(st)[3], 0);

    // All 0 and stretched: 255 everywhere. Values 0 and 255 present: unchanged, flagged.
    st.difExpand = true;
    st.difFirst = st.difLast = 1;
    flat.frames[0][3] = 20;
    Ref(st);
    bool full = false;
    EXPECT_EQ(Dif(st, &full), Plane(12, 255));
    EXPECT_FALSE(full);
    st.difFirst = 2;
    st.difLast = 5;
    d = Dif(st, &full);
    EXPECT_TRUE(full);
    EXPECT_EQ(d[0], 40);
    EXPECT_EQ(d[1], 255);

    // No reference computed yet (another picture size): it counts as 0.
    ref.assign(3, 7);
    st.difExpand = false;
    EXPECT_EQ(Dif(st)[2], 80);  // 4 x 20
}

TEST_F(Comparison, NucleiMaskTheAreasAndKeepTheDivisor) {
    CompareSettings st;
    st.difExpand = false;
    st.nuclei = true;
    st.nucleiLevel = 9;
    st.refFirst = st.refLast = 1;
    st.difFirst = st.difLast = 3;
    // Without a blue-class nucleus the results equal those with "Nuclei" off.
    na = {{clYellowClass, {uint32_t(Position(5))}}, {clBlueClass, {}}};
    const Plane r1 = Ref(st), d1 = Dif(st);
    EXPECT_EQ(mask, Plane(12, 50));
    CompareSettings off = st;
    off.nuclei = false;
    EXPECT_EQ(Ref(off), r1);
    EXPECT_EQ(Dif(off), d1);

    // A blue nucleus whose area covers pixels 4..7 (blue 50 there, 5 elsewhere): D = 0 inside.
    for (Plane& b : blue.frames) {
        b.assign(12, 5);
        for (int k = 4; k < 8; ++k) b[k] = 50;
    }
    na = {{clBlueClass, {uint32_t(Position(5)), uint32_t(Position(6))}}};
    // "Over average" 0 makes the frame average visible: pixels 4..7 leave the sum, not the divisor.
    st.refTest = st.difTest = {SignalMode::FixedOverAverage, 0};
    Ref(st);
    const Plane d = Dif(st);
    for (int k = 4; k < 8; ++k) EXPECT_EQ(d[k], 0) << k;
    EXPECT_EQ(mask, Plane({5, 5, 5, 5, 0, 0, 0, 0, 5, 5, 5, 5}));
    // Frame 1 without pixels 4..7: 124 / 12 = 10.33 -> 10 (not 124 / 8 -> 16, nor 186 / 12 -> 16),
    // so 10 fails and 11 passes.
    EXPECT_EQ(ref[0], 0);
    EXPECT_EQ(ref[1], 11);
    // Frame 3: 284 / 12 -> 24, every value passes: D = frame 3 - reference.
    EXPECT_EQ(d[0], 30);
    EXPECT_EQ(d[1], 20);
    EXPECT_EQ(d[11], 20);
}

TEST(Watershed, GrowsAcrossRowEndsInNeighbourOrder) {
    // 4 x 2: the last pixel of row 0 and the first of row 1 are neighbours.
    const Plane b = {0, 3, 3, 20, 20, 3, 3, 3};
    const AON na = {{clBlueClass, {uint32_t(Position(3))}}};
    EXPECT_EQ(Watershed(b.data(), 4, 2, na, 10), Plane({1, 3, 3, 0, 0, 3, 3, 3}));
    // Level 0 and 1 give the same (every unmarked value is at least 1): the whole plane.
    EXPECT_EQ(Watershed(b.data(), 4, 2, na, 0), Plane(8, 0));
    EXPECT_EQ(Watershed(b.data(), 4, 2, na, 1), Plane(8, 0));
    // The seed is marked whatever its value; a seed outside the picture or of a foreign list
    // grows nothing; other classes and empty lists are skipped.
    const AON odd = {{clBlueClass, {uint32_t(Position(1))}},
                     {clBlueClass, {uint32_t(Position(8))}},
                     {clBlueClass, {40}},
                     {clRedClass, {uint32_t(Position(3))}},
                     {clBlueClass, {}}};
    EXPECT_EQ(Watershed(b.data(), 4, 2, odd, 10), Plane({1, 0, 3, 20, 20, 3, 3, 3}));

    // Breadth first over frontiers: the order of growth does not change the area.
    Plane g = {9, 9, 9, 9, 1, 9, 9, 9, 9};
    GrowNucleusArea(g.data(), 3, 3, 4, 5);
    EXPECT_EQ(g, Plane(9, 0));  // the seed is marked although 1 < 5
    g = {9, 2, 9, 2, 9, 2, 9, 2, 9};
    GrowNucleusArea(g.data(), 3, 3, 4, 5);
    EXPECT_EQ(g, Plane({9, 2, 9, 2, 0, 2, 9, 2, 9}));  // no diagonal steps
    GrowNucleusArea(g.data(), 3, 3, -1, 0);
    GrowNucleusArea(g.data(), 3, 3, 9, 0);
    EXPECT_EQ(g, Plane({9, 2, 9, 2, 0, 2, 9, 2, 9}));
}

TEST(Expand, StretchTable) {
    Plane p = {10, 15, 20, 12};
    EXPECT_TRUE(expand(p));
    EXPECT_EQ(p, Plane({0, 128, 255, 51}));  // 127.5 -> 128, 51
    Plane one(5, 77);
    EXPECT_TRUE(expand(one));
    EXPECT_EQ(one, Plane(5, 255));
    Plane full = {0, 100, 255};
    EXPECT_FALSE(expand(full));
    EXPECT_EQ(full, Plane({0, 100, 255}));
    EXPECT_STREQ(kAlreadyExpandedCaption, "Picture is already fully expanded");
}

TEST(Palette, EntriesAndHueColour) {
    const Palette p = BuildPalette();
    struct Entry {
        int v, r, g, b;
    } telling[] = {{0, 255, 0, 234}, {64, 9, 0, 255}, {128, 0, 255, 251}, {192, 17, 255, 0}, {255, 255, 229, 0}};
    for (const Entry& e : telling) {
        EXPECT_EQ(p.Red[e.v], e.r) << e.v;
        EXPECT_EQ(p.Green[e.v], e.g) << e.v;
        EXPECT_EQ(p.Blue[e.v], e.b) << e.v;
    }
    EXPECT_EQ(HueColour(256, 256), AOI({234, 0, 255}));  // blue, green, red
    PublishPalette(p);
    EXPECT_EQ(PsyBlue[0], 234);
    EXPECT_EQ(PublishedPalette().Green, p.Green);
}

TEST(Colouring, ChannelsPaletteAndRowOrder) {
    // 2 x 2, bottom row 0, 10; top row 20, 255: the picture's first row is the top row.
    const Plane D = {0, 10, 20, 255};
    const Palette p = BuildPalette();
    struct Case {
        CompColour c;
        bool r, g, b;
    } cases[] = {{CompColour::White, 1, 1, 1}, {CompColour::Red, 1, 0, 0},     {CompColour::Green, 0, 1, 0},
                 {CompColour::Blue, 0, 0, 1},  {CompColour::Yellow, 1, 1, 0},  {CompColour::Magenta, 1, 0, 1},
                 {CompColour::Cyan, 0, 1, 1}};
    uint32_t out[4];
    for (const Case& c : cases) {
        CheckColor(D.data(), 2, 2, c.c, p, out);
        EXPECT_EQ(out[0], 0xFF000000u | (c.r ? 20u << 16 : 0) | (c.g ? 20u << 8 : 0) | (c.b ? 20u : 0));
        EXPECT_EQ(out[1], 0xFF000000u | (c.r ? 255u << 16 : 0) | (c.g ? 255u << 8 : 0) | (c.b ? 255u : 0));
        EXPECT_EQ(out[2], 0xFF000000u);
        EXPECT_EQ(out[3], 0xFF000000u | (c.r ? 10u << 16 : 0) | (c.g ? 10u << 8 : 0) | (c.b ? 10u : 0));
    }
    CheckColor(D.data(), 2, 2, CompColour::Psychedelic, p, out);
    EXPECT_EQ(out[2], 0xFFFF00EAu);  // entry 0: 255, 0, 234
    EXPECT_EQ(out[1], 0xFFFFE500u);  // entry 255: 255, 229, 0

    std::vector<uint32_t> scale(kScaleWidth * kScaleHeight);
    ColourScalePicture(p, scale.data());
    EXPECT_EQ(scale[0], 0xFFFFE500u);                                   // top row: entry 255
    EXPECT_EQ(scale[255 * kScaleWidth + 32], 0xFFFF00EAu);              // bottom row: entry 0
    EXPECT_EQ(scale[(255 - 128) * kScaleWidth + 5], 0xFF00FFFBu);       // 0, 255, 251
    const std::vector<ScaleTick> ticks = ColourScaleTicks();
    ASSERT_EQ(ticks.size(), 26u);
    EXPECT_EQ(ticks[0].v, 0);
    EXPECT_EQ(ticks[0].left, 2);
    EXPECT_EQ(ticks[0].length, 9);
    EXPECT_EQ(ticks[5].left, 5);  // 50
    EXPECT_EQ(ticks[5].length, 6);
    EXPECT_EQ(ticks[7].left, 8);  // 70
    EXPECT_EQ(ticks[7].length, 3);
    EXPECT_EQ(ticks[25].v, 250);
    for (const ScaleTick& t : ticks) EXPECT_EQ(t.left + t.length, kScaleLeft);
}

TEST(Export, ProposedNamesAndQuotients) {
    EXPECT_EQ(ProposedName("1", "5", "20", "30", ".jpg"), "Diff_1-5_vs_20-30.jpg");
    EXPECT_EQ(ProposedName("1", "5", "20", "30", ".pov"), "Diff_1-5_vs_20-30.pov");
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {255, "1"}, {180, "0.705882352941176"}, {230, "0.901960784313725"},
        {234, "0.917647058823529"}, {229, "0.898039215686275"}, {1, "0.00392156862745098"},
        {51, "0.2"}, {85, "0.333333333333333"}, {170, "0.666666666666667"},
    };
    for (const auto& [num, text] : cases) EXPECT_EQ(DecimalQuotient(num, 255), QByteArray(text)) << num;
    EXPECT_EQ(DecimalQuotient(1, 8), "0.125");
    EXPECT_EQ(DecimalQuotient(3, 1), "3");
    EXPECT_EQ(DecimalQuotient(999999999999999950ull, 1000000000000000000ull), "1");  // carry past 15 digits
    for (uint64_t v = 0; v < 256; ++v) {
        const QByteArray t = DecimalQuotient(v, 255);
        EXPECT_FALSE(t.contains('e') || t.contains(',')) << t.constData();
        EXPECT_NEAR(t.toDouble(), double(v) / 255, 6e-16) << t.constData();
    }
}

namespace {
QList<QByteArray> Lines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(lines.last().isEmpty());  // the last line is ended too
    lines.removeLast();
    for (QByteArray& l : lines) {
        EXPECT_TRUE(l.endsWith('\r'));
        l.chop(1);
    }
    return lines;
}
}  // namespace

TEST(PovScene, TwoByTwoSceneByteForByte) {
    const Plane D = {0, 10, 20, 255};
    const QByteArray text = PovSceneText(D.data(), 2, 2, BuildPalette());
    const QList<QByteArray> lines = Lines(text);
    ASSERT_EQ(lines.size(), 289);
    const QList<QByteArray> head = {
        "#include \"colors.inc\"", "#include \"textures.inc\"", "#include \"shapes.inc\"",
        "#include \"metals.inc\"", "#include \"glass.inc\"", "#include \"woods.inc\"",
        "#include \"functions.inc\"", "", "", "background{White}", "", "camera {",
        "   location <255,550 ,-150 >", "  look_at <255,0,255>", "    }", "", "", "",
        "light_source {<-50,400 ,255> color White shadowless}",
        "light_source {<550,400 ,255> color White shadowless}",
        "light_source {<255,400 ,550> color White shadowless}",
        "light_source {<550,400 ,550> color White shadowless}", "", "#declare Kleur = array[256];"};
    EXPECT_EQ(lines.mid(0, 24), head);
    EXPECT_EQ(lines[24], "#declare Kleur[0] = color rgb <1,0,0.917647058823529>;");
    EXPECT_EQ(lines[24 + 180], "#declare Kleur[180] = color rgb <" + DecimalQuotient(BuildPalette().Red[180], 255) +
                                   "," + DecimalQuotient(BuildPalette().Green[180], 255) + "," +
                                   DecimalQuotient(BuildPalette().Blue[180], 255) + ">;");
    EXPECT_EQ(lines[279], "#declare Kleur[255] = color rgb <1,0.898039215686275,0>;");
    EXPECT_EQ(lines[280], "");
    EXPECT_EQ(lines[281], "#declare Thing = union {");
    EXPECT_EQ(lines[282], "           cylinder{<0,-0.001,0><0,0,0>,0.75 pigment{ Kleur[0] }}");
    EXPECT_EQ(lines[283], "           cylinder{<1,-0.001,0><1,10,0>,0.75 pigment{ Kleur[10] }}");
    EXPECT_EQ(lines[284], "           cylinder{<0,-0.001,1><0,20,1>,0.75 pigment{ Kleur[20] }}");
    EXPECT_EQ(lines[285], "           cylinder{<1,-0.001,1><1,255,1>,0.75 pigment{ Kleur[255] }}");
    EXPECT_EQ(lines[286], "        }");
    EXPECT_EQ(lines[287], "");
    EXPECT_EQ(lines[288], "object{Thing}");
    EXPECT_EQ(text.count('\n'), text.count("\r\n"));

    // A locale with a decimal comma changes nothing.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* c = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(PovSceneText(D.data(), 2, 2, BuildPalette()), text);
    if (c) std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

    // Large scenes stream through the buffer without losing or doubling a byte.
    Plane big(300 * 200);
    for (size_t k = 0; k < big.size(); ++k) big[k] = uint8_t(k * 7);
    const QList<QByteArray> bigLines = Lines(PovSceneText(big.data(), 300, 200, BuildPalette()));
    ASSERT_EQ(bigLines.size(), 300 * 200 + 285);
    EXPECT_EQ(bigLines[282 + 299 * 1 + 300 * 150],
              "           cylinder{<299,-0.001,150><299," + QByteArray::number(big[150 * 300 + 299]) +
                  ",150>,0.75 pigment{ Kleur[" + QByteArray::number(big[150 * 300 + 299]) + "] }}");
}

TEST(PovScene, WritesWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Diff_1-1_vs_2-2.pov");
    const QByteArray old = "old scene";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const Plane D(100 * 100, 7);
    const Palette p = BuildPalette();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = WritePovScene(path, D.data(), 100, 100, p, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Diff_1-1_vs_2-2.pov"}));

    EXPECT_FALSE(WritePovScene(path + "/in-a-file.pov", D.data(), 100, 100, p, &error));
    EXPECT_TRUE(error.contains("in-a-file.pov"));

    ASSERT_TRUE(WritePovScene(path, D.data(), 100, 100, p, &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(path), PovSceneText(D.data(), 100, 100, p));
}
