// The evaluation run as a plain function: EvaluateRange on a synthetic movie, its range checks,
// and the publishing of its result into the shared values.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stdexcept>

#include "core/sharedstate.h"
#include "evaluation/evalcore.h"
#include "evaluation/evaluate.h"
#include "evaluation/fits.h"
#include "platform/movieloader.h"
#include "tests/smallmovie.h"
#include "tools/moviegen/moviegen.h"

namespace {

struct SmallMovie {
    QTemporaryDir dir;
    SyntheticTruth truth;
    LoadedMovie movie;
    SmallMovie() {
        smallmovie::WriteAndLoad(dir.filePath("small.avi"), smallmovie::Layout(120, 96, 24, 10, 7), &movie, &truth);
    }
};

const SmallMovie& Small() {
    static SmallMovie m;
    return m;
}

TEST(EvaluateRange, FindsTheCellsAndFitsTheirTracesOverTheRange) {
    const LoadedMovie& m = Small().movie;
    std::vector<int32_t> gauges;
    const EvaluationResult r =
        EvaluateRange(m.blue, m.green, NucleiThresholds(), 3, 20, [&](int32_t g) { gauges.push_back(g); });
    int expected = 0;
    for (const CellTruth& t : Small().truth.cells) expected += t.ExpectedClass() == clBlueClass;
    ASSERT_TRUE(r.FoundCells());
    EXPECT_EQ(int(r.CellData.size()), expected);
    EXPECT_EQ(r.cells.BlueCount, expected);

    // Counts only inside the range; totals only inside the range; traces over the whole movie.
    for (int f = 1; f <= 24; ++f) {
        const bool in = f >= 3 && f <= 20;
        EXPECT_EQ(r.BlueCounts[f - 1] > 0, in) << f;
        EXPECT_EQ(r.TotalGreen[f - 1] > 0, in) << f;
        EXPECT_GT(r.NucGreen[f - 1], 0) << f;
    }
    EXPECT_EQ(r.GraphMax, ComputeGraphMax(r.CellData));
    // The fits are those of each trace alone.
    for (const nf& c : r.CellData) {
        nf alone = c;
        FitOneCell(alone, 3, 20);
        EXPECT_EQ(alone.esl.Diff, c.esl.Diff);
        EXPECT_EQ(alone.sl.HillSlope, c.sl.HillSlope);
    }
    // The gauge moves through the stages and ends at 100.
    ASSERT_FALSE(gauges.empty());
    EXPECT_EQ(gauges.front(), GaugeDetection(1, 18));
    EXPECT_EQ(gauges.back(), 100);
    EXPECT_TRUE(std::is_sorted(gauges.begin(), gauges.end()));
}

TEST(EvaluateRange, RefusesRangesOutsideTheMovie) {
    const LoadedMovie& m = Small().movie;
    for (auto [ud1, ud2] : {std::pair{0, 5}, {5, 4}, {20, 25}}) {
        EXPECT_THROW(EvaluateRange(m.blue, m.green, NucleiThresholds(), ud1, ud2), std::invalid_argument)
            << ud1 << ".." << ud2;
    }
    std::vector<ChannelPicture> shortGreen(m.green.begin(), m.green.end() - 1);
    EXPECT_THROW(EvaluateRange(m.blue, shortGreen, NucleiThresholds(), 1, 5), std::invalid_argument);
    FrameDetectionPass pass(m.width, m.height, NucleiThresholds(), 2);
    EXPECT_THROW(pass.AddFrame(3, m.blue[2]), std::invalid_argument);  // frame 2 comes first
    EXPECT_THROW(pass.AddFrame(2, ChannelPicture(8, 8)), std::invalid_argument);
}

TEST(PublishEvaluation, KeepsCountsOutsideTheRangeAndLeavesNoEarlierCellsWhenNoneAreFound) {
    const LoadedMovie& m = Small().movie;
    ResetSharedState();
    BlueCounts.assign(24, 7);
    PublishEvaluation(EvaluateRange(m.blue, m.green, NucleiThresholds(), 3, 20));
    EXPECT_EQ(BlueCounts[0], 7);
    EXPECT_EQ(BlueCounts[20], 7);
    EXPECT_NE(BlueCounts[2], 7);
    const nfa cells = CellData;
    ASSERT_FALSE(cells.empty());
    ASSERT_EQ(CellNuclei.size(), NucList.size());
    for (size_t i = 0; i < NucList.size(); ++i) EXPECT_EQ(CellNuclei[i].index, NucList[i].index);
    EXPECT_EQ(EvalNucArea, NucArea);
    EXPECT_EQ(CellColours, setcolorval(cells.size()));
    EXPECT_EQ(SigValues, std::vector<int32_t>(24, 0));

    const AOI totals = TotalGreen;

    // Thresholds no nucleus reaches: the consensus is empty, and the shared values describe that
    // run alone: no cells, no green under cells, the whole-frame sums of its range.
    NucleiThresholds none;
    none.lowCutOff = 253;
    none.nucleusLevel = 254;
    PublishEvaluation(EvaluateRange(m.blue, m.green, none, 1, 24));
    EXPECT_TRUE(NucList.empty());
    EXPECT_EQ(BlueCount, 0);
    EXPECT_TRUE(CellData.empty());
    EXPECT_TRUE(CellNuclei.empty());
    EXPECT_EQ(EvalNucArea, 0);
    EXPECT_EQ(NucGreen, AOI(24, 0));
    EXPECT_EQ(GraphMax, 0);
    EXPECT_EQ(BlueCounts, std::vector<int32_t>(24, 0));
    ASSERT_EQ(TotalGreen.size(), 24u);
    for (int f = 3; f <= 20; ++f) EXPECT_EQ(TotalGreen[f - 1], totals[f - 1]) << f;
    EXPECT_GT(TotalGreen[0], 0);  // the new range 1..24
}

}  // namespace
