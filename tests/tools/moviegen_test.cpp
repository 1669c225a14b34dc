// Synthetic movies: deterministic for a seed, and the ground truth matches what is in the frames.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>

#include "platform/framesource.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"
#include "tools/moviegen/moviegen.h"

using namespace mediatest;

namespace {

// A 200 x 160 movie of 12 frames and 24 cells with seed 7 and two nuclei of each special kind,
// which leaves 18 normal ones; GroundTruthMatchesTheFrames checks exactly these counts.
SyntheticSpec SmallSpec() {
    SyntheticSpec layout = smallmovie::Layout(200, 160, 12, 24, 7);
    layout.saturatedNuclei = layout.tooSmallNuclei = layout.tooLargeNuclei = 2;
    return layout;
}

// One connected group of nucleus pixels that Regions finds; first is the index where the scan
// first met it, so first / w is its stored row.
struct Region {
    int64_t first = 0;  // first pixel in storage order
    int size = 0;
};

// 4-connected regions of blue >= 17 in a plane stored bottom row first, in storage order.
std::vector<Region> Regions(const std::vector<uint8_t>& blue, int w, int h) {
    // seen marks pixels already taken into a region so that none is counted twice. The outer scan
    // runs in storage order, so regions come out in the order of their first pixel.
    std::vector<uint8_t> seen(blue.size(), 0);
    std::vector<Region> out;
    for (int64_t k = 0; k < static_cast<int64_t>(blue.size()); ++k) {
        if (seen[k] || blue[k] < 17) continue;
        // Breadth-first fill from k; size grows by one for each pixel taken off the queue, so it
        // ends as the region's pixel count.
        Region r{k, 0};
        std::deque<int64_t> work{k};
        seen[k] = 1;
        while (!work.empty()) {
            const int64_t q = work.front();
            work.pop_front();
            ++r.size;
            const int x = static_cast<int>(q % w), y = static_cast<int>(q / w);
            // The left, right, lower and upper neighbours in storage. One outside the frame is set
            // to -1 and dropped by the check below, so row ends never wrap. Example: with w = 200,
            // q = 199 has x = 199, so q + 1, the first pixel of the next row, becomes -1.
            const int64_t next[4] = {x > 0 ? q - 1 : -1, x < w - 1 ? q + 1 : -1, y > 0 ? q - w : -1,
                                     y < h - 1 ? q + w : -1};
            for (int64_t p : next)
                if (p >= 0 && !seen[p] && blue[p] >= 17) {
                    seen[p] = 1;
                    work.push_back(p);
                }
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace

// Writing twice with seed 7 must give byte-identical files and identical truth text; changing only
// the seed to 8 must change both.
TEST(MovieGen, SameSeedSameFileOtherSeedOtherFile) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.avi"), b = dir.filePath("b.avi"), c = dir.filePath("c.avi");
    SyntheticSpec layout = SmallSpec();
    SyntheticTruth ta, tb, tc;
    QString error;
    ASSERT_TRUE(WriteSyntheticMovie(a, layout, &ta, &error)) << error.toStdString();
    ASSERT_TRUE(WriteSyntheticMovie(b, layout, &tb, &error)) << error.toStdString();
    layout.seed = 8;
    ASSERT_TRUE(WriteSyntheticMovie(c, layout, &tc, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    EXPECT_NE(ReadFile(a), ReadFile(c));
    EXPECT_EQ(SyntheticTruthText(ta), SyntheticTruthText(tb));
    EXPECT_NE(SyntheticTruthText(ta), SyntheticTruthText(tc));
}

TEST(MovieGen, GroundTruthMatchesTheFrames) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cells.avi");
    SyntheticSpec layout = SmallSpec();
    layout.noise = 0;  // exact values
    SyntheticTruth truth;
    QString error;
    ASSERT_TRUE(WriteSyntheticMovie(path, layout, &truth, &error)) << error.toStdString();
    ASSERT_EQ(truth.cells.size(), 24u);

    // One counter per NucleusKind, indexed by the enum's value; the four kinds must map to 0..3.
    int kinds[4] = {};
    for (const CellTruth& c : truth.cells) {
        ++kinds[static_cast<int>(c.kind)];
        // Inside the frame with a margin, the body around the nucleus.
        EXPECT_GE(c.x - c.bodyRadius, 1);
        EXPECT_GE(c.y - c.bodyRadius, 1);
        EXPECT_LE(c.x + c.bodyRadius, layout.width - 2);
        EXPECT_LE(c.y + c.bodyRadius, layout.height - 2);
        EXPECT_GT(c.bodyRadius, c.radius);
        EXPECT_GE(c.blueLevel, 120);
        EXPECT_LE(c.blueLevel, 200);
        switch (c.kind) {
        case NucleusKind::Normal:
        case NucleusKind::Saturated:
            EXPECT_GT(c.area, 30);
            EXPECT_LT(c.area, 300);
            EXPECT_EQ(c.ExpectedClass(), clBlueClass);
            // With the default arguments, normal and saturated nuclei must both come out blue.
            // With a high cut-off of 250, only saturated ones, whose pixels at 255 lie above it,
            // must turn red.
            EXPECT_EQ(c.ExpectedClass(250), c.kind == NucleusKind::Saturated ? clRedClass : clBlueClass);
            break;
        case NucleusKind::TooSmall:
            EXPECT_LT(c.area, 16);
            EXPECT_EQ(c.ExpectedClass(), clYellowClass);
            break;
        case NucleusKind::TooLarge:
            EXPECT_GT(c.area, 1024);
            EXPECT_EQ(c.ExpectedClass(250), clYellowClass);
            break;
        }
        // The trace rises from its base to near its top, then relaxes.
        const CellSigmoid& s = c.sigmoid;
        EXPECT_LT(s.base, s.relaxed);
        EXPECT_LT(s.relaxed, s.top);
        EXPECT_LT(s.riseEC50, s.fallEC50);
        ASSERT_EQ(c.green.size(), 12u);
        // Each stored green value must equal the sigmoid at that frame index after RoundTrunc, the
        // rounding the generator uses.
        for (int f = 0; f < 12; ++f) EXPECT_EQ(c.green[f], static_cast<uint8_t>(RoundTrunc(s.At(f))));
    }
    EXPECT_EQ(kinds[static_cast<int>(NucleusKind::Normal)], 18);
    EXPECT_EQ(kinds[static_cast<int>(NucleusKind::Saturated)], 2);
    EXPECT_EQ(kinds[static_cast<int>(NucleusKind::TooSmall)], 2);
    EXPECT_EQ(kinds[static_cast<int>(NucleusKind::TooLarge)], 2);

    // Decodes the written file; NextFrame fills one green plane and one blue plane, and Regions
    // reads these as stored bottom row first.
    FrameSource source;
    ASSERT_TRUE(source.Open(path, &error)) << error.toStdString();
    const int w = layout.width, h = layout.height;
    std::vector<uint8_t> g(static_cast<size_t>(w) * h), b(g.size());
    for (int f = 0; f < layout.frames; ++f) {
        ASSERT_TRUE(source.NextFrame(g.data(), b.data(), &error)) << error.toStdString();
        // Every nucleus is one region of its own, of its area, met in the order of the truth.
        const auto regions = Regions(b, w, h);
        ASSERT_EQ(regions.size(), truth.cells.size()) << "frame " << f + 1;
        for (size_t i = 0; i < regions.size(); ++i) {
            const CellTruth& c = truth.cells[i];
            EXPECT_EQ(regions[i].size, c.area) << "cell " << i + 1;
            // Truth y counts from the top row, while stored rows start at the bottom, so the
            // centre lies in stored row h - 1 - y. Example: h = 160 and y = 10 give row 149.
            const int64_t centre = static_cast<int64_t>(h - 1 - c.y) * w + c.x;
            // The scan first meets a disc on its lowest image row, y + floor(radius), which is
            // stored row h - 1 - y - floor(radius). Example: h = 160, y = 50 and radius 6.2 give
            // row 103.
            EXPECT_EQ(regions[i].first / w, h - 1 - c.y - static_cast<int>(c.radius)) << "cell " << i + 1;
            // A saturated nucleus has 255 at its centre, one of the five pixels forced to 255; any
            // other nucleus has its blueLevel there.
            EXPECT_EQ(b[centre], c.saturatedPixels ? 255 : c.blueLevel);
            EXPECT_EQ(g[centre], c.green[f]);
            // Cell body beyond the nucleus: green of the cell, blue of the background.
            const int64_t body = centre + static_cast<int>(c.radius) + 1;
            EXPECT_EQ(g[body], c.green[f]);
            EXPECT_EQ(b[body], layout.blueBackground);
        }
        // Pixel 0, the bottom-left corner, lies outside every body because of the placement
        // margin, so it keeps both background levels.
        EXPECT_EQ(g[0], layout.greenBackground);
        EXPECT_EQ(b[0], layout.blueBackground);
    }
}

// Renders the same scene with noise 0 and with noise 20, and compares the two pixel by pixel.
TEST(MovieGen, NoiseStaysWithinItsAmplitudeAndKeepsBackgroundBelowTheCutOff) {
    QTemporaryDir dir;
    const QString quiet = dir.filePath("quiet.avi"), noisy = dir.filePath("noisy.avi");
    SyntheticSpec layout = SmallSpec();
    layout.frames = 3;
    layout.noise = 0;
    QString error;
    ASSERT_TRUE(WriteSyntheticMovie(quiet, layout, nullptr, &error));
    layout.noise = 20;  // blue noise is held to 8
    ASSERT_TRUE(WriteSyntheticMovie(noisy, layout, nullptr, &error));
    FrameSource a, b;
    ASSERT_TRUE(a.Open(quiet, &error) && b.Open(noisy, &error));
    const size_t n = static_cast<size_t>(layout.width) * layout.height;
    std::vector<uint8_t> g0(n), b0(n), g1(n), b1(n);
    int changed = 0;
    while (a.NextFrame(g0.data(), b0.data(), &error)) {
        ASSERT_TRUE(b.NextFrame(g1.data(), b1.data(), &error));
        for (size_t k = 0; k < n; ++k) {
            // Green may move by up to the noise amplitude, and blue only by up to the cap of 8
            // that BlueNoise applies.
            ASSERT_LE(std::abs(g0[k] - g1[k]), 20);
            ASSERT_LE(std::abs(b0[k] - b1[k]), 8);
            ASSERT_EQ(b0[k] < 17, b1[k] < 16) << "pixel " << k;  // nothing joins or leaves a nucleus
            changed += g0[k] != g1[k];
        }
    }
    // Across three frames, more green pixels than one frame holds must have changed, so the noise
    // reaches most of the picture.
    EXPECT_GT(changed, static_cast<int>(n));
}

// Four kinds of refusal. 400 cells cannot be placed, and 3 cells cannot hold six special nuclei.
// Frame 2 of an exact movie is 5 pixels wide, and an exact movie may not be empty. The last check
// requires that none of these leave a file behind.
TEST(MovieGen, RefusesWhatItCannotMake) {
    QTemporaryDir dir;
    QString error;
    SyntheticSpec crowded = SmallSpec();
    crowded.cells = 400;
    EXPECT_FALSE(WriteSyntheticMovie(dir.filePath("x.avi"), crowded, nullptr, &error));
    EXPECT_TRUE(error.contains("do not fit")) << error.toStdString();
    SyntheticSpec special = SmallSpec();
    special.cells = 3;
    EXPECT_FALSE(WriteSyntheticMovie(dir.filePath("x.avi"), special, nullptr, &error));
    std::vector<MovieFrame> frames = PatternFrames(4, 4, 2);
    frames[1].width = 5;
    EXPECT_FALSE(WriteExactMovie(dir.filePath("x.avi"), frames, &error));
    EXPECT_TRUE(error.contains("frame 2")) << error.toStdString();
    EXPECT_FALSE(WriteExactMovie(dir.filePath("x.avi"), {}, &error));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.avi")));
}

// Looks for the built tool in two build locations and skips the test when neither has it.
TEST(MovieGen, CommandLine) {
    QString program = QStringLiteral(TARNIX_BINARY_DIR "/moviegen");
    if (!QFileInfo::exists(program)) program = QStringLiteral(TARNIX_BINARY_DIR "/tools/moviegen/moviegen");
    if (!QFileInfo::exists(program)) GTEST_SKIP() << "moviegen is not built";
    QTemporaryDir dir;
    const QString out = dir.filePath("cli.avi"), truth = dir.filePath("cli.tsv");
    QString output;
    int code = -1;
    ASSERT_TRUE(RunProgram(program, {out, "--width", "128", "--height", "96", "--frames", "3", "--cells", "6", "--seed",
                              "3", "--noise", "1", "--fps", "5", "--saturated", "1", "--too-small", "1",
                              "--too-large", "0", "--truth", truth},
                    &output, &code))
        << output.toStdString();
    EXPECT_TRUE(output.contains("Wrote " + out)) << output.toStdString();
    FrameSource source;
    QString error;
    ASSERT_TRUE(source.Open(out, &error)) << error.toStdString();
    EXPECT_EQ(source.Width(), 128);
    EXPECT_EQ(source.HeaderFrameCount(), 3);
    // A header line plus one line per cell, so 6 cells give 7 lines.
    EXPECT_EQ(ReadFile(truth).count('\n'), 7);
    // Fewer cells than the default special nuclei: the special ones shrink with them.
    EXPECT_TRUE(RunProgram(program, {out, "--width", "64", "--height", "48", "--frames", "2", "--cells", "3"}, &output))
        << output.toStdString();

    EXPECT_TRUE(RunProgram(program, {"--help"}, &output, &code));
    EXPECT_TRUE(output.contains("Usage: moviegen")) << output.toStdString();
    // Each bad command line must make the tool exit with status 2. The cases are: no arguments, an
    // option missing its value, a value that is not a number, an unknown option, and two output
    // files.
    const QStringList bad[] = {{}, {out, "--width"}, {out, "--width", "ten"}, {out, "--frobnicate"}, {out, out}};
    for (const QStringList& args : bad) {
        EXPECT_FALSE(RunProgram(program, args, &output, &code));
        EXPECT_EQ(code, 2) << args.join(' ').toStdString();
    }
}
