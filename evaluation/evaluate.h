// The evaluation run of one movie as a plain function: the per-frame detections and their votes,
// the consensus cells, the traces, the graph scale, the fits and the whole-frame green sums. The
// analysis window (DoTheEva) and the headless commands both run it, then publish its result into
// the shared values with PublishEvaluation.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/channelpicture.h"
#include "core/thresholds.h"
#include "core/types.h"
#include "detection/nuclei.h"

// Everything a run produces. Per-frame vectors have one entry per frame of the movie.
struct EvaluationResult {
    int32_t ud1 = 1, ud2 = 1;     // the frame range evaluated, 1-based
    int32_t frames = 0;           // frames of the movie
    std::vector<int32_t> BlueCounts, RedCounts, YellowCounts;  // per frame; 0 outside ud1..ud2
    NucleiResult cells;           // the consensus detection: NucList = the cells, its counts and area
    nfa CellData;                 // per cell: trace (FPF) and fits (sl, esl); empty without cells
    AOI NucGreen;                 // per frame: green sum under all cells (0 without cells)
    int32_t GraphMax = 0;         // largest trace value (0 without cells)
    AOI TotalGreen;               // per frame: green sum of the whole frame in ud1..ud2, else 0
    bool FoundCells() const { return !cells.NucList.empty(); }
};

// Gauge position 0..100 after each step (the stages of evalcore.h); the last call is 100 when
// cells were found, else the end of the per-frame pass.
using EvaluationProgress = std::function<void(int32_t gauge)>;

// The per-frame pass of a run on its own, so a loader can detect each frame as it is decoded:
// thresholding and region finding per frame, the class counts and the votes.
class FrameDetectionPass {
public:
    // For frames of the given size from frame ud1 (1-based) on. Throws std::invalid_argument for
    // an empty picture or ud1 < 1.
    FrameDetectionPass(int width, int height, const NucleiThresholds& th, int32_t ud1);
    // Detects frame f in its blue picture: frames come in order, ud1, ud1 + 1, ...
    void AddFrame(int32_t f, const ChannelPicture& blue);
    // Detects the next frames up to frame last (blue[f - 1] is frame f) on all cores
    // (DetectFramesAndVote); progress(done) counts the frames of this call.
    void AddFrames(const std::vector<ChannelPicture>& blue, int32_t last,
                   const std::function<void(int done)>& progress = {});
    // The range ud1..ud2 of the frames added so far (1-based, both included; ud2 = ud1 - 1 before
    // the first). Not the shared LastFrame, which is the 0-based index of a movie's last frame.
    int32_t ud1() const { return ud1_; }
    int32_t ud2() const { return ud1_ + done_ - 1; }
    // Ends the pass: its counts and the consensus of its votes into r (ud1, ud2, frames, the count
    // vectors sized to the movie's frames, cells). Throws std::invalid_argument when no frame was
    // added or the range does not lie inside the movie's frames.
    void Finish(EvaluationResult& r, int32_t frames);

private:
    int width_, height_;
    int32_t ud1_, done_ = 0;
    NucleiThresholds th_;
    std::vector<int32_t> votes_;
    std::vector<int32_t> blue_, red_, yellow_;  // index = frame - ud1
    NucleiWorkspace detection_;
    NucleiResult frame_;
};

// The rest of a run after the per-frame pass: when the pass found cells, their traces over every
// frame of green, the graph scale, the fits and the whole-frame green sums of the range. A run
// without cells gets no traces, zero green under cells and the whole-frame sums, so that it
// describes itself and nothing of an earlier run.
void EvaluateCells(const std::vector<ChannelPicture>& green, EvaluationResult& r,
                   const EvaluationProgress& progress = {});

// Runs the evaluation of frames ud1..ud2 (1-based) of the movie: blue[i] and green[i] are frame
// i + 1, of equal count and size. Detection uses all five thresholds per frame and the two size
// limits for the consensus. Throws std::invalid_argument for a range outside the movie or
// mismatched series.
EvaluationResult EvaluateRange(const std::vector<ChannelPicture>& blue, const std::vector<ChannelPicture>& green,
                               const NucleiThresholds& th, int32_t ud1, int32_t ud2,
                               const EvaluationProgress& progress = {});

// Publishes a run into the shared values, as the window and the headless commands both do:
// the per-frame counts of the range (entries outside it keep their values), the consensus into
// NucList and its counters, EvalNucArea, CellNuclei, CellData, NucGreen, GraphMax, CellColours,
// SigValues (zeros) and TotalGreen. A run without cells thus leaves no cells of an earlier run
// behind. The result is moved from.
void PublishEvaluation(EvaluationResult&& r);
