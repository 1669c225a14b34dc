// Arithmetic of the evaluation run and its result stage, without any window: the votes of the
// per-frame detections, the consensus mask, the per-cell green traces, the graph scale, the
// whole-frame green sums, the cell colours and the progress gauge of each stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/channelpicture.h"
#include "core/types.h"

// Adds the votes of one frame's nuclei: 10 per pixel of a blue nucleus, 5 per pixel of a yellow
// one, nothing for red (or any other colour). votes is indexed by pixel position (1-based byte
// position of the pixel's blue byte); size it to the template's byte image length + 1, all 0 at
// the start of a run. A position past the end of votes throws std::out_of_range.
// With perPixel the votes are indexed by pixel instead (PixelIndex of the position: 4 bytes per
// pixel instead of 12), sized to the pixels.
void AddVotes(const AON& nuclei, std::vector<int32_t>& votes, bool perPixel = false);

// Consensus mask of a run over n frames. mask holds the template byte image on entry (its header
// is kept); every pixel triplet becomes (255, 0, 0) when the votes at its position exceed 9 * n,
// else (0, 0, 0). Positions beyond votes count as 0 votes.
// perPixel: the votes are indexed by pixel (AddVotes).
void BuildConsensusMask(const std::vector<int32_t>& votes, int32_t n, std::vector<uint8_t>& mask,
                        bool perPixel = false);

// Traces of the cells in every frame of the movie (green[l] is frame l + 1): cellData gets one
// record per cell (orinum = its index, FPF sized to the frames; sl and esl are left as they were),
// FPF[l] = trunc(sum / pixel count + 0.5) with 64-bit sums, nucGreen[l] = the sum over all cell
// pixels. progress(l) runs after frame l. A cell without pixels gets 0; a position outside a frame
// throws std::out_of_range.
void MeasureTraces(const std::vector<ChannelPicture>& green, const AON& cells, nfa& cellData, AOI& nucGreen,
                   const std::function<void(int frame)>& progress = {});

// The same frame by frame: the constructor sets cellData and nucGreen up for `frames` frames (all
// 0), Measure fills in frame l (0-based) from its green picture. Frames may come in any order and
// from several threads at once, each frame once. The cells and outputs must outlive the meter.
class TraceMeter {
public:
    TraceMeter(const AON& cells, size_t frames, nfa& cellData, AOI& nucGreen);
    void Measure(size_t l, const ChannelPicture& green);

private:
    std::vector<size_t> start_;  // plane indices of cell c: pix_[start_[c] .. start_[c + 1])
    std::vector<int64_t> pix_;
    int64_t maxPix_ = -1;
    nfa& cellData_;
    AOI& nucGreen_;
};

// The largest FPF value over all cells and frames, kept as a 32-bit value; the search starts at
// the first frame of the first cell. 0 when there are no cells or no frames.
int32_t ComputeGraphMax(const nfa& cells);

// Sum of the green values of the whole frame for frames ud1..ud2 (1-based), 0 for the other
// frames; one entry per frame of the movie. progress(done) runs after each frame of the range,
// done = 1 .. ud2 - ud1 + 1. A range outside the movie throws std::out_of_range.
AOI ComputeTotalGreen(const std::vector<ChannelPicture>& green, int32_t ud1, int32_t ud2,
                      const std::function<void(int done)>& progress = {});

// Sum of n bytes in 64 bits.
uint64_t SumBytes(const uint8_t* p, size_t n);

// The cell colours: k = trunc(n^(1/3)) computed with powl in extended precision, (k + 1)^3
// entries; entry a(k+1)^2 + b(k+1) + c is $00BBGGRR with blue a, green b and red c (0..k each).
ca setcolorval(size_t cells);

// Gauge positions (0..100) of the evaluation stages.
int32_t GaugeDetection(int64_t framesDone, int64_t n);  // trunc(20 * done / n)
int32_t GaugeTraces(int64_t frameIndex, int64_t frames);  // 60 + trunc(20 * l / frames)
int32_t GaugeFits(int64_t cellIndex, int64_t cells);  // 80 + trunc(12 * c / cells)
int32_t GaugeTotals(int64_t framesDone, int64_t n);  // 92 + trunc(8 * done / n)
