/*
 * Runs an evaluation in two stages and hands the result to the shared values. FrameDetectionPass
 * takes the frames of a range in order, either one at a time or in bulk, keeps their class counts
 * and adds their votes. Finish turns the votes into a consensus mask and detects the cells in it.
 * EvaluateCells then measures traces, fits and green sums on those cells. EvaluateRange chains
 * both stages, and PublishEvaluation copies the result into the shared state.
 */
#include "evaluation/evaluate.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/sharedstate.h"
#include "evaluation/evalcore.h"
#include "evaluation/fits.h"
#include "evaluation/framepass.h"

FrameDetectionPass::FrameDetectionPass(int width, int height, const NucleiThresholds& th, int32_t ud1)
    : width_(width), height_(height), ud1_(ud1), th_(th) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("evaluation of an empty picture");
    if (ud1 < 1) throw std::invalid_argument("evaluation from frame " + std::to_string(ud1));
    // One counter per byte of the image plus one, since positions are 1-based and the last pixel's
    // blue byte must index inside the vector.
    votes_.assign(kPixOffset + 3 * size_t(width) * size_t(height) + 1, 0);
}

void FrameDetectionPass::AddFrame(int32_t f, const ChannelPicture& blue) {
    // Frames must arrive one after another from ud1, because the counts are appended and their
    // index is frame - ud1.
    if (f != ud1_ + done_)
        throw std::invalid_argument("frame " + std::to_string(f) + " out of order in the evaluation");
    if (blue.Width() != width_ || blue.Height() != height_)
        throw std::invalid_argument("frame " + std::to_string(f) + " differs in size from the movie");
    // frame_ and detection_ are reused across frames and overwritten by each detection.
    DetectNuclei(blue, th_, frame_, detection_);
    blue_.push_back(frame_.BlueCount);
    red_.push_back(frame_.RedCount);
    yellow_.push_back(frame_.YellowCount);
    AddVotes(frame_.NucList, votes_);
    ++done_;
}

void FrameDetectionPass::AddFrames(const std::vector<ChannelPicture>& blue, int32_t last,
                                   const std::function<void(int done)>& progress) {
    // The bulk path continues where earlier AddFrame or AddFrames calls stopped, so the two can be
    // mixed.
    const int32_t from = ud1_ + done_;
    if (last < from) return;
    // Only the first frame of the call is compared with the pass size here; the bounds of
    // from..last are left to DetectFramesAndVote.
    if (from >= 1 && size_t(from) <= blue.size() &&
        (blue[size_t(from) - 1].Width() != width_ || blue[size_t(from) - 1].Height() != height_))
        throw std::invalid_argument("frame " + std::to_string(from) + " differs in size from the movie");
    std::vector<FrameClassCounts> counts;
    DetectFramesAndVote(blue, from, last, th_, counts, votes_, progress);
    for (const FrameClassCounts& c : counts) {
        blue_.push_back(c.blue);
        red_.push_back(c.red);
        yellow_.push_back(c.yellow);
    }
    // The frame counter advances by the frames actually reported, which is what ud2() reads.
    done_ += int32_t(counts.size());
}

void FrameDetectionPass::Finish(EvaluationResult& r, int32_t frames) {
    const int32_t ud2 = this->ud2();
    if (done_ == 0 || ud2 > frames)
        throw std::invalid_argument("evaluation range " + std::to_string(ud1_) + ".." + std::to_string(ud2) +
                                    " outside the movie's " + std::to_string(frames) + " frames");
    r.ud1 = ud1_;
    r.ud2 = ud2;
    r.frames = frames;
    for (auto [from, to] : {std::pair{&blue_, &r.BlueCounts}, {&red_, &r.RedCounts}, {&yellow_, &r.YellowCounts}}) {
        to->assign(size_t(frames), 0);
        // The counts are placed at their frames: with ud1 = 3 and four frames done they fill
        // entries 2..5, and the other entries stay 0.
        std::copy(from->begin(), from->end(), to->begin() + (ud1_ - 1));
        *from = {};
    }
    detection_ = {};
    frame_ = {};
    // The consensus mask: only the header of the template survives, every pixel is rewritten.
    std::vector<uint8_t> mask(kPixOffset + 3 * size_t(width_) * size_t(height_), 0);
    WriteBitmapHeader(mask.data(), width_, height_);
    // The number of frames actually added sets the vote limit.
    BuildConsensusMask(votes_, done_, mask);
    votes_ = {};
    // After this the pass reports ud2 = ud1 - 1 again, and a second Finish throws.
    done_ = 0;
    r.cells = NucleiResult();
    // Rows are 3 * width bytes long, starting after the header, which matches the mask layout
    // built above.
    GetTheNuclei(mask, th_.minSize, th_.maxSize, kPixOffset, 3 * width_, r.cells);
}

void EvaluateCells(const std::vector<ChannelPicture>& green, EvaluationResult& r, const EvaluationProgress& progress) {
    // Traces are measured over every frame, so the green series must match the movie length
    // recorded by Finish.
    if (int64_t(green.size()) != r.frames) throw std::invalid_argument("green series of another length");
    const int32_t frames = r.frames;
    // Without cells, the earlier traces and sums in r are cleared, while whole-frame totals are
    // still computed for the range.
    if (!r.FoundCells()) {
        r.CellData.clear();
        r.NucGreen.assign(size_t(frames), 0);
        r.GraphMax = 0;
        r.TotalGreen = ComputeTotalGreen(green, r.ud1, r.ud2);
        return;
    }
    MeasureTraces(green, r.cells.NucList, r.CellData, r.NucGreen, [&](int l) {
        if (progress) progress(GaugeTraces(l, frames));
    });
    r.GraphMax = ComputeGraphMax(r.CellData);
    const int64_t cells = int64_t(r.CellData.size());
    FitAllCells(r.CellData, r.ud1, r.ud2, [&](int done) {
        // done appears to count from 1, so done - 1 lets the first fit report the start of the fit
        // stage.
        if (progress) progress(GaugeFits(done - 1, cells));
    });
    const int32_t n = r.ud2 - r.ud1 + 1;
    r.TotalGreen = ComputeTotalGreen(green, r.ud1, r.ud2, [&](int done) {
        if (progress) progress(GaugeTotals(done, n));
    });
    if (progress) progress(100);
}

EvaluationResult EvaluateRange(const std::vector<ChannelPicture>& blue, const std::vector<ChannelPicture>& green,
                               const NucleiThresholds& th, int32_t ud1, int32_t ud2,
                               const EvaluationProgress& progress) {
    if (blue.empty() || blue.size() != green.size())
        throw std::invalid_argument("evaluation needs blue and green pictures of every frame");
    const int32_t frames = static_cast<int32_t>(blue.size());
    if (ud1 < 1 || ud2 < ud1 || ud2 > frames)
        throw std::invalid_argument("evaluation range " + std::to_string(ud1) + ".." + std::to_string(ud2) +
                                    " outside the movie's " + std::to_string(frames) + " frames");
    // The pass size comes from the first frame, and every later frame is compared with it.
    FrameDetectionPass pass(blue[0].Width(), blue[0].Height(), th, ud1);
    const int32_t n = ud2 - ud1 + 1;
    pass.AddFrames(blue, ud2, [&](int done) {
        if (progress) progress(GaugeDetection(done, n));
    });
    EvaluationResult r;
    pass.Finish(r, frames);
    EvaluateCells(green, r, progress);
    return r;
}

void PublishEvaluation(EvaluationResult&& r) {
    const size_t frames = size_t(r.frames);
    // Resizing keeps the existing entries, so only frames ud1..ud2 below are overwritten.
    BlueCounts.resize(frames);
    RedCounts.resize(frames);
    YellowCounts.resize(frames);
    for (int32_t f = r.ud1; f <= r.ud2; ++f) {
        BlueCounts[f - 1] = r.BlueCounts[f - 1];
        RedCounts[f - 1] = r.RedCounts[f - 1];
        YellowCounts[f - 1] = r.YellowCounts[f - 1];
    }
    PublishNuclei(r.cells);
    // These copy the shared NucArea and NucList as they stand after PublishNuclei, so the order of
    // these lines matters.
    EvalNucArea = NucArea;
    CellNuclei = NucList;
    CellData = std::move(r.CellData);
    NucGreen = std::move(r.NucGreen);
    GraphMax = r.GraphMax;
    // The colour count is taken from the cells just moved into CellData.
    CellColours = setcolorval(CellData.size());
    SigValues.assign(frames, 0);
    TotalGreen = std::move(r.TotalGreen);
}
