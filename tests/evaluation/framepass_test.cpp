// The per-frame pass spread over the cores: the same counts and votes as detecting the frames one
// by one on their byte images, progress on the calling thread, and its refusals.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "detection/nuclei.h"
#include "evaluation/evalcore.h"
#include "evaluation/evaluate.h"
#include "evaluation/framepass.h"
#include "platform/movieloader.h"
#include "tests/smallmovie.h"
#include "tools/moviegen/moviegen.h"

namespace {

struct PassMovie {
    QTemporaryDir dir;
    LoadedMovie movie;
    PassMovie() {
        SyntheticSpec layout = smallmovie::Layout(160, 120, 17, 16, 3);
        layout.saturatedNuclei = 4;
        smallmovie::WriteAndLoad(dir.filePath("pass.avi"), layout, &movie);
    }
};

// A function-local static, so the movie is written and loaded once, on the first call, and every
// test in this file then shares the same frames.
const LoadedMovie& Movie() {
    static PassMovie m;
    return m.movie;
}

TEST(DetectFramesAndVote, SameCountsAndVotesOnAnyNumberOfThreads) {
    const LoadedMovie& m = Movie();
    NucleiThresholds th;
    th.highCutOff = 250;  // some red nuclei too
    const int32_t ud1 = 2, ud2 = 16;
    // Both vote arrays get this same size, so the final comparison goes entry by entry; a shorter
    // array is refused, as the last test shows.
    const size_t length = m.blue[0].ImageLength() + 1;

    // Frame by frame on the byte images.
    std::vector<FrameClassCounts> want;
    std::vector<int32_t> wantVotes(length, 0);
    std::vector<uint8_t> image;
    NucleiResult r;
    // Frames are numbered from 1, so frame f is m.blue[f - 1]; counts are pushed in frame order,
    // and the parallel pass must match them index by index.
    for (int32_t f = ud1; f <= ud2; ++f) {
        ThresholdBluePicture(m.blue[f - 1], th, image);
        GetTheNuclei(image, th.minSize, th.maxSize, kPixOffset, 3 * m.width, r);
        want.push_back({r.BlueCount, r.RedCount, r.YellowCount});
        AddVotes(r.NucList, wantVotes);
    }
    // Without at least one red nucleus, the red comparison below would pass on zeros alone.
    int reds = 0;
    for (const auto& c : want) reds += c.red;
    EXPECT_GT(reds, 0);

    // One, a few, and more threads than some machines have: every count must give the serial
    // counts and votes exactly.
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<FrameClassCounts> counts;
        std::vector<int32_t> votes(length, 0);
        std::vector<int> seen;
        bool otherThread = false;
        const auto caller = std::this_thread::get_id();
        DetectFramesAndVote(m.blue, ud1, ud2, th, counts, votes, [&](int done) {
            seen.push_back(done);
            otherThread |= std::this_thread::get_id() != caller;
        }, threads);
        ASSERT_EQ(counts.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(counts[i].blue, want[i].blue) << i;
            EXPECT_EQ(counts[i].red, want[i].red) << i;
            EXPECT_EQ(counts[i].yellow, want[i].yellow) << i;
        }
        EXPECT_TRUE(votes == wantVotes);
        EXPECT_FALSE(otherThread);
        std::vector<int> each(ud2 - ud1 + 1);
        for (size_t i = 0; i < each.size(); ++i) each[i] = int(i) + 1;
        // With ud1 = 2 and ud2 = 16, progress must report 1 through 15, once each and in order.
        EXPECT_EQ(seen, each);  // every count once, in turn
    }
}

TEST(DetectFramesAndVote, PassOfSeveralCallsEqualsFrameByFrame) {
    // Frames added one at a time (as while decoding) or in batches give the same consensus.
    const LoadedMovie& m = Movie();
    const NucleiThresholds th;
    // Both passes use the same single-thread setting, so any difference comes from how the frames
    // are handed in.
    FrameDetectionPass one(m.width, m.height, th, 1), batches(m.width, m.height, th, 1);
    for (int32_t f = 1; f <= 17; ++f) one.AddFrame(f, m.blue[f - 1]);
    // A batch call, one single frame, then a final batch; the consensus must match seventeen
    // single calls.
    batches.AddFrames(m.blue, 5);
    batches.AddFrame(6, m.blue[5]);
    batches.AddFrames(m.blue, 17);
    EvaluationResult a, b;
    one.Finish(a, 17);
    batches.Finish(b, 17);
    EXPECT_EQ(a.BlueCounts, b.BlueCounts);
    EXPECT_EQ(a.RedCounts, b.RedCounts);
    EXPECT_EQ(a.YellowCounts, b.YellowCounts);
    ASSERT_EQ(a.cells.NucList.size(), b.cells.NucList.size());
    EXPECT_GT(a.cells.NucList.size(), 5u);
    // The consensus lists are compared by the index of each nucleus, in order.
    for (size_t i = 0; i < a.cells.NucList.size(); ++i) EXPECT_EQ(a.cells.NucList[i].index, b.cells.NucList[i].index);
}

TEST(DetectFramesAndVote, RefusesBadRangesFramesAndVotes) {
    const LoadedMovie& m = Movie();
    const NucleiThresholds th;
    std::vector<FrameClassCounts> counts;
    std::vector<int32_t> votes(m.blue[0].ImageLength() + 1, 0);
    // The ranges are an ud1 below 1, an ud1 after ud2, and an ud2 past the movie's 17 frames.
    for (auto [ud1, ud2] : {std::pair{0, 3}, {4, 3}, {10, 18}})
        EXPECT_THROW(DetectFramesAndVote(m.blue, ud1, ud2, th, counts, votes), std::invalid_argument) << ud1;
    std::vector<ChannelPicture> mixed(m.blue.begin(), m.blue.begin() + 4);
    // A frame of another size among the first four is refused before any detection.
    mixed[2] = ChannelPicture(8, 8);
    EXPECT_THROW(DetectFramesAndVote(mixed, 1, 4, th, counts, votes, {}, 2), std::invalid_argument);
    std::vector<int32_t> tooShort(100, 0);
    // A vote array that is too short gives out_of_range, not invalid_argument.
    EXPECT_THROW(DetectFramesAndVote(m.blue, 1, 6, th, counts, tooShort, {}, 2), std::out_of_range);
}

}  // namespace
