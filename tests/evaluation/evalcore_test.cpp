// Evaluation arithmetic: votes and consensus mask, per-cell traces, graph scale, whole-frame
// sums, cell colours and gauge positions.
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/channelpicture.h"
#include "evaluation/evalcore.h"

namespace {

// Sentinel outside the class codes: a frame holding it pushes no nucleus at the watched pixel, so
// that frame adds no votes there but still counts toward the frame total.
constexpr TColor kNone = -1;  // the place is background in that frame

// Runs the votes of one pixel over frames whose nucleus classes are given, and tells whether the
// pixel ends up in the consensus mask. A 3 x 2 picture; the watched pixel is pixel 4.
bool IsCellPixel(const std::vector<TColor>& frames) {
    const ChannelPicture templ(3, 2);
    // The mask starts as the template's byte image, kPixOffset header bytes then the pixel bytes,
    // so its length and header match a real frame.
    std::vector<uint8_t> mask = templ.ByteImage();
    std::vector<int32_t> votes(mask.size() + 1, 0);
    // pos addresses the byte the checks call green; the blue byte sits one before it, and that
    // byte alone carries the verdict.
    const uint32_t pos = uint32_t(PixelPosition(4));
    for (TColor k : frames) {
        AON list;
        if (k != kNone) list.push_back({k, {pos}});
        // This also keeps every frame's list non-empty, so a background frame still goes through
        // AddVotes.
        list.push_back({clBlueClass, {uint32_t(PixelPosition(0))}});  // another nucleus, one frame each
        AddVotes(list, votes);
    }
    // The header is copied first so the check below can show BuildConsensusMask writes only pixel
    // bytes.
    const std::vector<uint8_t> header(mask.begin(), mask.begin() + kPixOffset);
    BuildConsensusMask(votes, int32_t(frames.size()), mask);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), mask.begin()));
    EXPECT_EQ(mask[pos], 0);      // green byte
    EXPECT_EQ(mask[pos + 1], 0);  // red byte
    return mask[pos - 1] == 255;
}

std::vector<TColor> Frames(int blue, int yellow, int red, int none) {
    std::vector<TColor> f;
    f.insert(f.end(), blue, clBlueClass);
    f.insert(f.end(), yellow, clYellowClass);
    f.insert(f.end(), red, clRedClass);
    f.insert(f.end(), none, kNone);
    return f;
}

}  // namespace

TEST(Consensus, VotesAgainstNineTenths) {
    struct Case {
        const char* name;
        std::vector<TColor> frames;
        bool cell;
    };
    // The cases bracket the cut-off: one blue frame is worth 10 votes and red adds none, so 9 blue
    // of 10 frames gives 90 and stays out, 10 of 11 gives 100 and gets in, and 8 blue with 2
    // yellow stays out.
    const Case cases[] = {
        {"one frame, blue", Frames(1, 0, 0, 0), true},
        {"one frame, yellow", Frames(0, 1, 0, 0), false},
        {"one frame, red", Frames(0, 0, 1, 0), false},
        {"blue in 9 of 10, background once", Frames(9, 0, 0, 1), false},
        {"blue in all 10", Frames(10, 0, 0, 0), true},
        {"blue in 9 of 10, red once", Frames(9, 0, 1, 0), false},
        {"blue in 1 of 2, red once", Frames(1, 0, 1, 0), false},
        {"blue in 10 of 11, red once", Frames(10, 0, 1, 0), true},
        {"blue in 9 of 10, yellow once", Frames(9, 1, 0, 0), true},
        {"blue in 8 of 10, yellow twice", Frames(8, 2, 0, 0), false},
        {"blue in 19 of 20, yellow once", Frames(19, 1, 0, 0), true},
        {"yellow in all 5", Frames(0, 5, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsCellPixel(c.frames), c.cell);
    }
}

TEST(Consensus, MaskClearsEverythingElse) {
    ChannelPicture templ(2, 2);
    for (int k = 0; k < 4; ++k) templ.Plane()[k] = uint8_t(100 + k);  // template content is replaced
    std::vector<uint8_t> mask = templ.ByteImage();
    std::vector<int32_t> votes(mask.size() + 1, 0);
    // One blue nucleus over pixels 1 and 3 in a single frame; each of its positions gets 10 votes.
    AddVotes({{clBlueClass, {uint32_t(PixelPosition(1)), uint32_t(PixelPosition(3))}}}, votes);
    EXPECT_EQ(votes[PixelPosition(1)], 10);
    BuildConsensusMask(votes, 1, mask);
    // Only the blue bytes of pixels 1 and 3 are 255; every other byte, including the template's
    // values 100 to 103, becomes 0.
    const std::vector<uint8_t> want = {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(mask.begin() + kPixOffset, mask.end()), want);
}

TEST(Consensus, PositionBeyondTheCountersThrows) {
    std::vector<int32_t> votes(100, 0);
    EXPECT_THROW(AddVotes({{clBlueClass, {100}}}, votes), std::out_of_range);
    // Red votes are zero, so a red position past the counters is never written and nothing throws.
    EXPECT_NO_THROW(AddVotes({{clRedClass, {100}}}, votes));  // red adds nothing
}

TEST(Traces, MeansSumsAndIndices) {
    // Four frames of 3 x 2; cell 0 = pixels 0 and 1, cell 1 = pixels 3, 4, 5.
    std::vector<ChannelPicture> green(4, ChannelPicture(3, 2));
    // Pixel 2 (value 99) belongs to no cell, so it reaches neither a mean nor the per-frame sum.
    const uint8_t values[4][6] = {
        {1, 2, 99, 1, 1, 2},      // 1.5 -> 2, 4/3 -> 1
        {0, 0, 99, 0, 0, 0},      // 0, 0
        {255, 254, 0, 5, 5, 6},   // 254.5 -> 255, 16/3 -> 5
        {3, 4, 0, 10, 11, 11},    // 3.5 -> 4, 32/3 -> 11
    };
    for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 6; ++k) green[l].Plane()[k] = values[l][k];
    const AON cells = {
        {clBlueClass, {uint32_t(PixelPosition(0)), uint32_t(PixelPosition(1))}},
        {clYellowClass, {uint32_t(PixelPosition(3)), uint32_t(PixelPosition(4)), uint32_t(PixelPosition(5))}},
    };
    // The cell trace fields set here (sl.top, nucGreen's 123) are overwritten, not added to, as
    // the expectations below require.
    nfa data(5);  // longer than needed: shrinks to the cells
    data[0].sl.top = 77;
    AOI nucGreen = {123};
    std::vector<int> frames;
    MeasureTraces(green, cells, data, nucGreen, [&](int l) { frames.push_back(l); });

    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].orinum, 0);
    EXPECT_EQ(data[1].orinum, 1);
    // Each entry is the cell's mean in that frame, rounded half up: frame 2 gives (255 + 254) / 2
    // = 254.5, which becomes 255.
    EXPECT_EQ(data[0].FPF, (AOI{2, 0, 255, 4}));
    EXPECT_EQ(data[1].FPF, (AOI{1, 0, 5, 11}));
    // Per frame, the green of every cell pixel: frame 0 is 1 + 2 for cell 0 plus 1 + 1 + 2 for
    // cell 1.
    EXPECT_EQ(nucGreen, (AOI{3 + 4, 0, 509 + 16, 7 + 32}));
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ComputeGraphMax(data), 255);
}

TEST(Traces, PositionOutsideTheFrameThrows) {
    std::vector<ChannelPicture> green(2, ChannelPicture(2, 2));
    nfa data;
    AOI nucGreen;
    EXPECT_THROW(MeasureTraces(green, {{clBlueClass, {uint32_t(PixelPosition(4))}}}, data, nucGreen),
                 std::out_of_range);
    EXPECT_THROW(MeasureTraces(green, {{clBlueClass, {3}}}, data, nucGreen), std::out_of_range);
}

TEST(GraphMax, LargestValueOfAllCellsAndFrames) {
    nfa cells(3);
    cells[0].FPF = {5, 1, 2};
    cells[1].FPF = {0, 0, 0};
    cells[2].FPF = {4, 9, 3};
    EXPECT_EQ(ComputeGraphMax(cells), 9);
    cells[2].FPF[1] = 0;
    // With frame 1 zeroed, the largest left is cell 0's frame-0 value 5, so index 0 of each trace
    // is searched too.
    EXPECT_EQ(ComputeGraphMax(cells), 5);  // the start value itself
    EXPECT_EQ(ComputeGraphMax({}), 0);
}

TEST(TotalGreen, WholeFramesOfTheRangeOnly) {
    // An odd size exercises the tail of the vectorised sum.
    std::vector<ChannelPicture> green(5, ChannelPicture(37, 5));
    std::vector<int64_t> want(5, 0);
    for (int l = 0; l < 5; ++l) {
        uint8_t* p = green[l].Plane();
        for (int k = 0; k < 37 * 5; ++k) p[k] = uint8_t((k * 31 + l * 7) % 256);
        if (l >= 1 && l <= 3) want[l] = std::accumulate(p, p + 37 * 5, int64_t(0));
    }
    std::vector<int> done;
    // The range 2..4 is of 1-based frames, so only indices 1 to 3 get sums and the others stay 0.
    const AOI total = ComputeTotalGreen(green, 2, 4, [&](int d) { done.push_back(d); });
    EXPECT_EQ(total, AOI(want.begin(), want.end()));
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
    // Frame 0 lies below the 1-based range and frame 6 past the five frames; both are refused.
    EXPECT_THROW(ComputeTotalGreen(green, 0, 2), std::out_of_range);
    EXPECT_THROW(ComputeTotalGreen(green, 4, 6), std::out_of_range);
}

TEST(TotalGreen, ByteSumOfFullFrames) {
    std::vector<uint8_t> bytes(512 * 512 + 13, 255);
    EXPECT_EQ(SumBytes(bytes.data(), bytes.size()), 255ull * bytes.size());
    // A start one byte past the buffer start and a length of 5 still sum exactly; length 0 gives
    // 0.
    EXPECT_EQ(SumBytes(bytes.data() + 1, 5), 255ull * 5);
    EXPECT_EQ(SumBytes(bytes.data(), 0), 0ull);
}

TEST(CellColours, CubeRootTable) {
    struct Case {
        size_t cells;
        int k;
    };
    // powl(n, 1/3) in extended precision; the constant 1/3 rounds up, so perfect cubes reach k.
    const Case cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 2}, {26, 2}, {27, 3}, {63, 3}, {64, 4}, {1000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells");
        const ca colours = setcolorval(c.cells);
        const size_t side = size_t(c.k) + 1;
        // The table has (k + 1)^3 entries; the last packs k into each of the three colour bytes,
        // e.g. 27 cells give k = 3 and 0x030303.
        ASSERT_EQ(colours.size(), side * side * side);
        EXPECT_EQ(colours.front(), 0);
        EXPECT_EQ(colours.back(), (c.k << 16) | (c.k << 8) | c.k);
    }
}

TEST(CellColours, OneToSevenCellsHaveEightDarkColours) {
    const ca want = {0x000000, 0x000001, 0x000100, 0x000101, 0x010000, 0x010001, 0x010100, 0x010101};
    for (size_t n = 1; n <= 7; ++n) EXPECT_EQ(setcolorval(n), want) << n;
    // With k = 2 each byte runs 0..2, so entry 17 is a = 1, b = 2, c = 2, which is 0x010202.
    const ca nine = setcolorval(8);  // k = 2: entry a*9 + b*3 + c
    EXPECT_EQ(nine[1], 0x000001);
    EXPECT_EQ(nine[3], 0x000100);
    EXPECT_EQ(nine[9], 0x010000);
    EXPECT_EQ(nine[9 + 6 + 2], 0x010202);
}

TEST(Gauge, StagePositions) {
    // Integer steps consistent with detection filling 0 to 20: one of three frames gives 20 / 3,
    // rounded down to 6.
    EXPECT_EQ(GaugeDetection(1, 3), 6);
    EXPECT_EQ(GaugeDetection(3, 3), 20);
    EXPECT_EQ(GaugeTraces(0, 7), 60);
    // Traces start at 60: frame index 6 of 7 gives 60 + 120 / 7, which rounds down to 77.
    EXPECT_EQ(GaugeTraces(6, 7), 77);  // the last frame index stops short of 80
    EXPECT_EQ(GaugeFits(0, 5), 80);
    EXPECT_EQ(GaugeFits(4, 5), 89);
    EXPECT_EQ(GaugeTotals(1, 3), 94);
    EXPECT_EQ(GaugeTotals(3, 3), 100);
}
