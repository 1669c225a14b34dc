// Result graphs drawn on plain images, checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "evaluation/evalcore.h"
#include "evaluation/fits.h"
#include "evaluation/graphs.h"

namespace {

constexpr int W = kGraphWidth;
constexpr int H = kGraphHeight;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kBlue = 0xFF0000FFu;

QImage Surface() {
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::gray);
    return img;
}

QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

// Rows of column x between y0 and y1 (inclusive) whose pixel has the axis colour.
std::set<int> AxisRows(const QImage& img, int x, int y0, int y1) {
    std::set<int> rows;
    for (int y = y0; y <= y1; ++y)
        if (Px(img, x, y) == kAxisColour) rows.insert(y);
    return rows;
}

// Length of the axis-coloured run in column x starting at row y downwards.
int RunDown(const QImage& img, int x, int y) {
    int n = 0;
    while (y + n < img.height() && Px(img, x, y + n) == kAxisColour) ++n;
    return n;
}

nf FlatCell(int frames, int64_t value) {
    nf c;
    c.FPF.assign(frames, value);
    return c;
}

// A trace that rises from low to high in the middle of the movie, fitted like the evaluation does.
nf RisingCell(int frames, int low, int high, int32_t ud1, int32_t ud2) {
    nf c;
    for (int f = 0; f < frames; ++f) c.FPF.push_back(f < frames / 2 ? low : high);
    FitOneCell(c, ud1, ud2);
    return c;
}

// The frame and frame ticks as they were drawn before numbers could move: a number above every
// value tick at y - 10, a tick for every frame and a number at every tenth.
QImage FormerAxes(int N, int32_t graphMax) {
    QImage img = Surface();
    ClearWithFrame(img, kAxisColour);
    DrawLine(img, W - 19, H - 20, GraphX(1, N), H - 20, kAxisColour);
    DrawLine(img, 40, H - 25, 40, H - 225, kAxisColour);
    const int64_t scale = std::max(graphMax, 1);
    int64_t step = 1;
    while (step * 10 <= scale) step *= 10;
    for (int64_t v = 0; v < scale; v += step) {
        DrawLine(img, 34, GraphY(v, graphMax), 41, GraphY(v, graphMax), kAxisColour);
        DrawSmallText(img, 32, GraphY(v, graphMax) - 10, QString::number(v), kAxisColour, true);
    }
    for (int64_t v = 0; step >= 10 && v < scale; v += step / 10)
        DrawLine(img, 38, GraphY(v, graphMax), 41, GraphY(v, graphMax), kAxisColour);
    for (int f = 1; f <= N; ++f) {
        const int x = GraphX(f, N);
        DrawLine(img, x, H - 20, x, H - (f % 10 == 0 ? 13 : f % 5 == 0 ? 16 : 18), kAxisColour);
        if (f % 10 == 0)
            DrawSmallText(img, static_cast<int>(f * 360.0L / N + 42.5L), H - 15, QString::number(f), kAxisColour);
    }
    return img;
}

QImage NewAxes(int N, int32_t graphMax) {
    QImage img = Surface();
    DrawCellGraphFrame(img, N, graphMax);
    DrawFrameTicks(img, N);
    return img;
}

// Ink pixels of a text drawn alone.
int TextInk(const QString& text) {
    QImage img(60, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    DrawSmallText(img, 5, 5, text, kAxisColour);
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += Px(img, x, y) == kAxisColour;
    return ink;
}

// Columns from the first to the last inked one of a text drawn alone, less one.
int TextWidthInk(const QString& text) {
    QImage img(60, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    DrawSmallText(img, 5, 5, text, kAxisColour);
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (Px(img, x, y) == kAxisColour) {
                if (first < 0) first = x;
                last = x;
            }
    return last - first;
}

// The numbers under the frame axis (the rows below the long ticks): runs of inked columns that at
// least `gap` blank columns part, with their ink.
struct InkRun {
    int left, right, ink;
};
std::vector<InkRun> NumberRuns(const QImage& img, int gap) {
    std::vector<InkRun> runs;
    int blank = gap;
    for (int x = 41; x < W - 1; ++x) {
        int ink = 0;
        for (int y = H - 13; y < H - 1; ++y) ink += Px(img, x, y) == kAxisColour;
        if (ink == 0) {
            ++blank;
            continue;
        }
        if (blank >= gap || runs.empty())
            runs.push_back({x, x, ink});
        else
            runs.back() = {runs.back().left, x, runs.back().ink + ink};
        blank = 0;
    }
    return runs;
}

}  // namespace

TEST(GraphAxesTest, CoordinatesFollowTheRoundingRule) {
    struct Case {
        int64_t f;
        int N;
        int x;
    } xs[] = {{1, 9, 80}, {9, 9, 400}, {3, 7, 194}, {1, 360, 41}, {5, 8, 265}};
    for (const Case& c : xs) EXPECT_EQ(GraphX(c.f, c.N), c.x) << c.f << "/" << c.N;
    EXPECT_EQ(TotalsX(1, 9), 40);
    EXPECT_EQ(TotalsX(9, 9), 360);

    EXPECT_EQ(GraphY(0, 100), H - 25);
    EXPECT_EQ(GraphY(100, 200), H - 125);
    EXPECT_EQ(GraphY(1, 3), H - 25 - 67);   // 66.67 rounds up
    EXPECT_EQ(GraphY(-3, 4), H - 25 + 149);  // -149.5 rounds toward zero
    EXPECT_EQ(GraphY(7, 0), H - 25 - 1400);  // no scale: one unit per value
    EXPECT_EQ(TotalsY(50, 100), H - 105);
    EXPECT_EQ(TotalsY(0, 0), H - 5);
}

TEST(GraphLinesTest, LinesLeaveOutTheirEndPixelAndWideLinesCoverThreePixels) {
    QImage img = Surface();
    img.fill(Qt::white);
    DrawLine(img, 10, 10, 20, 10, kBlack);
    EXPECT_EQ(Px(img, 10, 10), kBlack);
    EXPECT_EQ(Px(img, 19, 10), kBlack);
    EXPECT_EQ(Px(img, 20, 10), kWhite);

    DrawLine(img, 10, 50, 30, 50, kRed, 3);
    for (int y : {49, 50, 51}) EXPECT_EQ(Px(img, 20, y), kRed) << y;
    EXPECT_EQ(Px(img, 20, 48), kWhite);
    EXPECT_EQ(Px(img, 20, 52), kWhite);

    // Far outside the picture nothing breaks and nothing is drawn.
    DrawLine(img, -100000, -5, 100000, -5, kBlack);
    DrawPolyline(img, {QPoint(-5, -5), QPoint(-30000, 900000)}, kBlack);
}

TEST(GraphFrameTest, ClearsWithABorderAndDrawsBothAxesInTheAxisColour) {
    QImage img = Surface();
    DrawCellGraphFrame(img, 9, 100);
    EXPECT_EQ(Px(img, 0, 0), kAxisColour);
    EXPECT_EQ(Px(img, W - 1, H - 1), kAxisColour);
    EXPECT_EQ(Px(img, 200, 100), kWhite);
    // Frame axis from W - 19 towards x(1) on row H - 20; value axis x = 40 from H - 25 up.
    EXPECT_EQ(Px(img, W - 19, H - 20), kAxisColour);
    EXPECT_EQ(Px(img, W - 18, H - 20), kWhite);
    EXPECT_EQ(Px(img, 150, H - 20), kAxisColour);
    EXPECT_EQ(Px(img, 40, H - 25), kAxisColour);
    EXPECT_EQ(Px(img, 40, H - 224), kAxisColour);
    EXPECT_EQ(Px(img, 40, H - 225), kWhite);
    EXPECT_EQ(Px(img, 40, H - 22), kWhite);

    // Numbers are drawn without smoothing: the frame holds axis-coloured and white pixels only.
    QImage numbered = Surface();
    DrawCellGraphFrame(numbered, 40, 255);
    DrawFrameTicks(numbered, 40);
    int ink = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb p = Px(numbered, x, y);
            ASSERT_TRUE(p == kAxisColour || p == kWhite) << x << "," << y;
            ink += p == kAxisColour;
        }
    EXPECT_GT(ink, 2 * (W + H) + 400);
}

TEST(GraphFrameTest, SmallGraphMaxHasAUnitTickForEveryValueAndNoSmallTicks) {
    for (int32_t gm = 1; gm <= 9; ++gm) {
        QImage img = Surface();
        DrawCellGraphFrame(img, 9, gm);
        std::set<int> want;
        for (int v = 0; v < gm; ++v) want.insert(GraphY(v, gm));
        // Long ticks run from x = 34; small ticks would only reach x = 38.
        EXPECT_EQ(AxisRows(img, 34, 1, H - 21), want) << gm;
        EXPECT_EQ(AxisRows(img, 38, 1, H - 21), want) << gm;
        EXPECT_EQ(AxisRows(img, 41, 1, H - 21), std::set<int>()) << gm;
        // Each number ends at x = 32, above its tick.
        bool numberLeft = false;
        for (int y = want.empty() ? 0 : *want.rbegin() - 10; y < *want.rbegin(); ++y)
            for (int x = 20; x <= 32; ++x) numberLeft |= Px(img, x, y) == kAxisColour;
        EXPECT_TRUE(numberLeft) << gm;
        for (int y = 1; y < H - 1; ++y) EXPECT_NE(Px(img, 33, y), kAxisColour) << gm << " row " << y;
    }
}

TEST(GraphFrameTest, LargeGraphMaxHasDecadeTicksAndSmallTicksBelowIt) {
    struct Case {
        int32_t gm;
        std::vector<int> large, small;
    } cases[] = {
        {255, {0, 100, 200}, {}},
        {100, {0}, {}},
        {37, {0, 10, 20, 30}, {}},
    };
    cases[0].small.clear();
    for (int v = 0; v < 255; v += 10) cases[0].small.push_back(v);
    for (int v = 0; v < 100; v += 10) cases[1].small.push_back(v);
    for (int v = 0; v < 37; ++v) cases[2].small.push_back(v);
    for (const Case& c : cases) {
        QImage img = Surface();
        DrawCellGraphFrame(img, 20, c.gm);
        std::set<int> large, small;
        for (int v : c.large) large.insert(GraphY(v, c.gm));
        for (int v : c.small) small.insert(GraphY(v, c.gm));
        EXPECT_EQ(AxisRows(img, 34, 1, H - 21), large) << c.gm;
        EXPECT_EQ(AxisRows(img, 38, 1, H - 21), small) << c.gm;
    }
}

TEST(GraphFrameTest, ZeroGraphMaxDrawsTheZeroTickOnly) {
    QImage img = Surface();
    DrawCellGraphFrame(img, 5, 0);
    EXPECT_EQ(AxisRows(img, 34, 1, H - 21), std::set<int>{H - 25});
    nfa cells{FlatCell(5, 0), FlatCell(5, 0)};
    DrawRawGraph(img, cells, setcolorval(2), GraphAxes{5, 0, 1, 5});
    EXPECT_EQ(Px(img, GraphX(3, 5), H - 25), qRgb(1, 0, 0));  // both cells on the zero line, cell 1 last
}

TEST(GraphFrameTest, NineFramesHaveShortTicksAndAMediumTickAtFiveAndNoNumbers) {
    QImage img = Surface();
    DrawCellGraphFrame(img, 9, 50);
    DrawFrameTicks(img, 9);
    for (int f = 1; f <= 9; ++f) EXPECT_EQ(RunDown(img, GraphX(f, 9), H - 20), f == 5 ? 4 : 2) << "frame " << f;
    for (int y = H - 16; y < H - 1; ++y)
        for (int x = 41; x < W - 1; ++x) ASSERT_EQ(Px(img, x, y), kWhite) << x << "," << y;
}

TEST(GraphFrameTest, EveryTenthFrameHasALongTickAndItsNumber) {
    QImage img = Surface();
    DrawCellGraphFrame(img, 20, 50);
    DrawFrameTicks(img, 20);
    EXPECT_EQ(RunDown(img, GraphX(10, 20), H - 20), 7);
    EXPECT_EQ(RunDown(img, GraphX(15, 20), H - 20), 4);
    EXPECT_EQ(RunDown(img, GraphX(11, 20), H - 20), 2);
    auto inkRightOf = [&](int f) {
        int ink = 0;
        for (int y = H - 15; y < H - 1; ++y)
            for (int x = GraphX(f, 20) + 2; x < GraphX(f, 20) + 16 && x < W - 1; ++x) ink += Px(img, x, y) == kAxisColour;
        return ink;
    };
    EXPECT_GT(inkRightOf(10), 0);
    EXPECT_GT(inkRightOf(20), 0);
    EXPECT_EQ(inkRightOf(5), 0);
}

TEST(FrameNumbersTest, StepIsTheSmallestWhoseNumbersStayApart) {
    const auto sixPerDigit = [](int64_t f) { return 6 * int(QString::number(f).size()); };
    struct Case {
        int N, step;
    } cases[] = {{9, 10}, {100, 10}, {150, 10}, {172, 10}, {173, 20}, {200, 20},
                 {600, 50}, {1000, 100}, {5000, 500}};
    for (const Case& k : cases) EXPECT_EQ(FrameNumberStep(k.N, 360, 380, sixPerDigit), k.step) << k.N;
    // The last number moves left to end before the room; the others stay 2 pixels right of their tick.
    EXPECT_EQ(FrameNumberLeft(1000, 1000, 360, 380, 24), 356);
    EXPECT_EQ(FrameNumberLeft(900, 1000, 360, 380, 18), 326);
    EXPECT_EQ(FrameNumberLeft(100, 100, 360, 380, 18), 362);
}

// Where every tenth frame's number fits, the axes are exactly what they were; a value number that
// the top border would cut moves down below it, nothing else moves.
TEST(FrameNumbersTest, AxesStayAsTheyWereWhereTheNumbersFit) {
    for (int N : {1, 9, 10, 20, 33, 99, 100, 101, 120, 150, 160, 171, 172})
        ASSERT_EQ(NewAxes(N, 255), FormerAxes(N, 255)) << N << " frames";
    for (int32_t gm : {1, 9, 37, 100, 255}) ASSERT_EQ(NewAxes(20, gm), FormerAxes(20, gm)) << gm;
    for (int32_t gm : {101, 201}) {
        const QImage img = NewAxes(20, gm);
        const QString top = QString::number(gm - 1);
        int ink = 0;
        for (int y = 1; y < 30; ++y)
            for (int x = 1; x < 34; ++x) ink += Px(img, x, y) == kAxisColour;
        EXPECT_EQ(ink, TextInk(top)) << gm;  // all of the top number
        const QImage former = FormerAxes(20, gm);
        for (int y = 30; y < H - 25; ++y)  // the rest of the axis as it was
            for (int x = 0; x < W; ++x) ASSERT_EQ(Px(img, x, y), Px(former, x, y)) << gm;
    }
}

// Long movies number fewer frames, so that the numbers stay apart and none is cut by the border.
TEST(FrameNumbersTest, LongMoviesHaveReadableNumbers) {
    const auto width = [](int64_t f) { return SmallTextSize(QString::number(f)).width(); };
    for (int N : {173, 200, 333, 600, 1000, 2500, 9999}) {
        const int step = FrameNumberStep(N, 360, 380, width);
        EXPECT_GT(step, 10) << N;
        const std::vector<InkRun> runs = NumberRuns(NewAxes(N, 255), 4);
        ASSERT_EQ(int(runs.size()), N / step) << N;  // one run per number: none touches another
        EXPECT_EQ(runs.back().right, runs.back().left + TextWidthInk(QString::number(N / step * step))) << N;  // not cut
        // A long tick at every number, a medium one halfway.
        EXPECT_EQ(RunDown(NewAxes(N, 255), GraphX(step, N), H - 20), 7) << N;
        EXPECT_EQ(RunDown(NewAxes(N, 255), GraphX(step / 2, N), H - 20), 4) << N;
    }
    std::vector<int> numbers;
    for (const InkRun& r : NumberRuns(NewAxes(600, 255), 4)) numbers.push_back(r.left);
    EXPECT_EQ(numbers.size(), 12u);  // 50, 100, ... 600
    EXPECT_GT(numbers.front(), GraphX(50, 600));  // just right of its tick
    EXPECT_LE(numbers.front(), GraphX(50, 600) + 4);
}

TEST(GraphCurvesTest, UpToSevenCellsUseTheEightDarkColours) {
    for (int n = 1; n <= 7; ++n) {
        nfa cells;
        for (int i = 0; i < n; ++i) cells.push_back(FlatCell(10, 10 * (i + 1)));
        const ca colours = setcolorval(cells.size());
        ASSERT_EQ(colours.size(), 8u) << n;
        QImage img = Surface();
        DrawRawGraph(img, cells, colours, GraphAxes{10, 100, 1, 10});
        for (int i = 0; i < n; ++i) {
            // Entry a*4 + b*2 + c: blue a, green b, red c.
            const QRgb want = qRgb(i & 1, (i >> 1) & 1, (i >> 2) & 1);
            EXPECT_EQ(Px(img, GraphX(5, 10), GraphY(10 * (i + 1), 100)), want) << n << " cells, cell " << i;
            EXPECT_EQ(FindColour(colours, RgbToColour(want)), i);
        }
    }
}

TEST(GraphCurvesTest, SigmoidGraphDrawsOnlyCellsThatPassTheFiltersFromTheBaseline) {
    const int frames = 20;
    nfa cells{RisingCell(frames, 20, 120, 1, frames), RisingCell(frames, 20, 60, 1, frames)};
    const ca colours = setcolorval(cells.size());
    const GraphAxes a{frames, 120, 1, frames};
    const QRgb cell1 = ColourToRgb(colours[1]);
    ASSERT_EQ(cell1, qRgb(1, 0, 0));
    const int ec = cells[1].sl.EC50;
    ASSERT_GT(ec, 1);

    auto drawn = [&](const GraphFilters& f) {
        QImage img = Surface();
        std::vector<int32_t> sig;
        DrawSigmoidGraph(img, cells, colours, a, f, sig);
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) n += Px(img, x, y) == cell1;
        return std::make_pair(n, Px(img, GraphX(1, frames), H - 25));
    };
    const auto all = drawn(GraphFilters{1, frames, 0, false});
    EXPECT_GT(all.first, 0);
    EXPECT_EQ(all.second, cell1);  // the curve starts on the baseline at the first frame
    EXPECT_EQ(drawn(GraphFilters{ec + 1, frames, 0, false}).first, 0);  // EC50 below Start
    EXPECT_EQ(drawn(GraphFilters{1, ec - 1, 0, false}).first, 0);       // EC50 above Stop
    EXPECT_GT(drawn(GraphFilters{ec, ec, 0, false}).first, 0);          // both limits inclusive
    const int rise = cells[1].sl.top - cells[1].sl.bottom;
    EXPECT_GT(drawn(GraphFilters{1, frames, rise, false}).first, 0);
    EXPECT_EQ(drawn(GraphFilters{1, frames, rise + 1, false}).first, 0);
    // The double shape filters on the double fit's fields.
    nf changed = cells[1];
    changed.esl.UpEC50 = frames + 5;
    EXPECT_TRUE(PassesFilters(changed, GraphFilters{1, frames, 0, false}));
    EXPECT_FALSE(PassesFilters(changed, GraphFilters{1, frames, 0, true}));
}

TEST(GraphCurvesTest, TracesShorterThanTheRangeAreLeftOut) {
    nfa cells{FlatCell(4, 50)};
    QImage img = Surface();
    std::vector<int32_t> sig;
    DrawRawGraph(img, cells, setcolorval(1), GraphAxes{10, 100, 1, 10});
    DrawSigmoidGraph(img, cells, setcolorval(1), GraphAxes{10, 100, 1, 10}, GraphFilters{1, 10, 0, false}, sig);
    EXPECT_EQ(Px(img, GraphX(2, 10), GraphY(50, 100)), kWhite);
}

TEST(NeuriteGraphTest, TotalsFormScalesEachSeriesToItsOwnMaximumInTheRange) {
    QImage img = Surface();
    DrawNeuriteAxes(img);
    EXPECT_EQ(Px(img, 0, 0), kBlue);
    EXPECT_EQ(Px(img, 200, H - 5), kBlue);
    EXPECT_EQ(Px(img, 40, H - 100), kBlue);
    EXPECT_EQ(Px(img, 200, 100), kWhite);

    // Frame 5 of 9 holds the maximum of the range 2..8; frame 9 (outside) is larger still.
    const AOI series{0, 10, 20, 30, 40, 30, 20, 10, 1000};
    DrawTotalsCurve(img, series, 2, 8, 9, kBlack);
    EXPECT_EQ(Px(img, TotalsX(5, 9), H - 205), kBlack);
    EXPECT_EQ(Px(img, TotalsX(2, 9), H - 55), kBlack);

    // A series that stays 0 lies on the axis.
    QImage flat = Surface();
    DrawNeuriteAxes(flat);
    DrawTotalsCurve(flat, AOI(9, 0), 1, 9, 9, kBlack);
    EXPECT_EQ(Px(flat, TotalsX(4, 9), H - 5), kBlack);
}

TEST(NeuriteGraphTest, CellFormShowsTraceAndCurveAboveTheirFirstValues) {
    const int frames = 20;
    nf cell = RisingCell(frames, 40, 140, 1, frames);
    const std::vector<int32_t> sig(frames, 10);  // a flat curve: red along the baseline
    QImage img = Surface();
    const GraphAxes a{frames, 140, 1, frames};
    DrawNeuriteCellForm(img, cell, sig, a);
    EXPECT_EQ(Px(img, 0, 0), kAxisColour);
    EXPECT_EQ(Px(img, GraphX(frames - 1, frames), GraphY(100, 140)), kBlue);  // 140 - 40
    EXPECT_EQ(Px(img, GraphX(15, frames), H - 25), kRed);
    EXPECT_EQ(Px(img, GraphX(5, frames), H - 25), kRed);  // red is drawn over blue
    // Frame ticks are drawn last.
    EXPECT_EQ(RunDown(img, GraphX(10, frames), H - 20), 7);
}
