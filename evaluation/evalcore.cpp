/*
 * Turns per-frame nucleus detections into votes and a consensus mask, measures per-cell green
 * traces and whole-frame green sums, and derives the graph scale, cell colours and gauge
 * positions. Votes from AddVotes are counted over the frames of a run and fed to
 * BuildConsensusMask with that frame count. TraceMeter turns each cell's byte positions into plane
 * indices once, then Measure reads one frame at a time; MeasureTraces drives it over every frame
 * in order. SumBytes does the per-frame addition behind ComputeTotalGreen.
 */
#include "evaluation/evalcore.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void AddVotes(const AON& nuclei, std::vector<int32_t>& votes, bool perPixel) {
    for (const nucdata& nuc : nuclei) {
        // A nucleus of any class other than blue or yellow keeps weight 0 and casts no votes.
        int32_t weight = 0;
        if (nuc.kleur == clBlueClass) weight = 10;
        else if (nuc.kleur == clYellowClass) weight = 5;
        if (weight == 0) continue;
        for (uint32_t position : nuc.index) {
            // Without perPixel the byte position itself is the counter index, so a position listed
            // twice in one nucleus counts twice.
            const size_t p = perPixel ? size_t(PixelIndex(position)) : position;
            // With perPixel a position inside the header has no pixel, so it throws before any
            // counter is touched.
            if (position < uint32_t(kPixOffset + 1) && perPixel)
                throw std::out_of_range("AddVotes: pixel position " + std::to_string(position) +
                                        " lies inside the picture header");
            if (p >= votes.size())
                throw std::out_of_range("AddVotes: pixel position " + std::to_string(position) +
                                        " lies beyond the vote counters (" + std::to_string(votes.size()) + ")");
            votes[p] += weight;
        }
    }
}

void BuildConsensusMask(const std::vector<int32_t>& votes, int32_t n, std::vector<uint8_t>& mask, bool perPixel) {
    // Blue casts 10 per frame, so with n = 4 the limit is 36: blue in all four frames gives 40 and
    // passes, while blue in three and yellow in one gives 35 and does not.
    const int64_t limit = 9 * int64_t(n);
    // Pixel triplet of position p: bytes p - 1, p, p + 1 (blue, green, red).
    for (size_t p = kPixOffset + 1; p + 1 < mask.size(); p += 3) {
        const size_t i = perPixel ? size_t(PixelIndex(int64_t(p))) : p;
        // Positions beyond the counters read as 0 votes, so a shorter votes vector leaves those
        // pixels black rather than throwing.
        const int32_t v = i < votes.size() ? votes[i] : 0;
        mask[p - 1] = v > limit ? 255 : 0;
        mask[p] = 0;
        mask[p + 1] = 0;
    }
}

TraceMeter::TraceMeter(const AON& cells, size_t frames, nfa& cellData, AOI& nucGreen)
    : start_(cells.size() + 1, 0), cellData_(cellData), nucGreen_(nucGreen) {
    // Plane indices of all cells, one run after the other.
    for (size_t c = 0; c < cells.size(); ++c) start_[c + 1] = start_[c] + cells[c].index.size();
    pix_.resize(start_.back());
    for (size_t c = 0; c < cells.size(); ++c) {
        size_t i = start_[c];
        for (uint32_t p : cells[c].index) {
            // Positions are converted to plane indices here, once, so Measure only has to check
            // the largest one against each frame.
            if (p < uint32_t(kPixOffset + 1))
                throw std::out_of_range("MeasureTraces: cell " + std::to_string(c) + " has the pixel position " +
                                        std::to_string(p) + " inside the picture header");
            pix_[i] = PixelIndex(p);
            maxPix_ = std::max(maxPix_, pix_[i]);
            ++i;
        }
    }
    // Each record gets a trace of `frames` zeros before any frame is measured.
    cellData.resize(cells.size());
    for (size_t c = 0; c < cells.size(); ++c) {
        cellData[c].orinum = static_cast<int32_t>(c);
        cellData[c].FPF.assign(frames, 0);
    }
    nucGreen.assign(frames, 0);
}

void TraceMeter::Measure(size_t l, const ChannelPicture& green) {
    if (l >= nucGreen_.size())
        throw std::out_of_range("MeasureTraces: frame " + std::to_string(l + 1) + " lies past the " +
                                std::to_string(nucGreen_.size()) + " frames measured");
    if (maxPix_ >= green.PixelCount())
        throw std::out_of_range("MeasureTraces: a cell pixel (index " + std::to_string(maxPix_) +
                                ") lies outside frame " + std::to_string(l + 1) + " of " +
                                std::to_string(green.Width()) + " x " + std::to_string(green.Height()));
    const uint8_t* plane = green.Plane();
    int64_t all = 0;
    // Each call writes only slot l of every trace and nucGreen_[l], so different frames touch
    // separate entries.
    for (size_t c = 0; c + 1 < start_.size(); ++c) {
        int64_t sum = 0;
        for (size_t i = start_[c]; i < start_[c + 1]; ++i) sum += plane[pix_[i]];
        all += sum;
        const size_t count = start_[c + 1] - start_[c];
        // The mean is rounded half up: a sum of 10 over 4 pixels gives 2.5, which becomes 3.
        cellData_[c].FPF[l] =
            count == 0 ? 0 : RoundTrunc(static_cast<long double>(sum) / static_cast<long double>(count));
    }
    nucGreen_[l] = all;
}

void MeasureTraces(const std::vector<ChannelPicture>& green, const AON& cells, nfa& cellData, AOI& nucGreen,
                   const std::function<void(int frame)>& progress) {
    TraceMeter meter(cells, green.size(), cellData, nucGreen);
    for (size_t l = 0; l < green.size(); ++l) {
        meter.Measure(l, green[l]);
        if (progress) progress(static_cast<int>(l));
    }
}

int32_t ComputeGraphMax(const nfa& cells) {
    // Cells without any frames yield 0 instead of reading an empty trace.
    if (cells.empty() || cells[0].FPF.empty()) return 0;
    // Seeding with the first value rather than 0 keeps the result correct when every value is
    // negative.
    int32_t m = static_cast<int32_t>(cells[0].FPF[0]);
    for (const nf& c : cells)
        for (int64_t v : c.FPF)
            if (v > m) m = static_cast<int32_t>(v);
    return m;
}

uint64_t SumBytes(const uint8_t* p, size_t n) {
    uint64_t s = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // psadbw against zero adds 8 bytes into each 64-bit lane.
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero;
    // Each pass adds 32 bytes through two accumulators; for n = 70 this covers 64 bytes, and the
    // scalar loop adds the last 6.
    for (; i + 32 <= n; i += 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        // Each psadbw lane is at most 8 * 255 = 2040 per step, so the 64-bit lanes do not overflow
        // at any realistic frame size.
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(v0, zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(v1, zero));
    }
    const __m128i a = _mm_add_epi64(a0, a1);
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a);
    s = lanes[0] + lanes[1];
#endif
    for (; i < n; ++i) s += p[i];
    return s;
}

AOI ComputeTotalGreen(const std::vector<ChannelPicture>& green, int32_t ud1, int32_t ud2,
                      const std::function<void(int done)>& progress) {
    AOI total(green.size(), 0);
    // An empty range returns all zeros without checking the bounds.
    if (ud2 < ud1) return total;
    if (ud1 < 1 || static_cast<size_t>(ud2) > green.size())
        throw std::out_of_range("ComputeTotalGreen: frame range " + std::to_string(ud1) + ".." +
                                std::to_string(ud2) + " does not lie within the movie of " +
                                std::to_string(green.size()) + " frames");
    for (int32_t f = ud1; f <= ud2; ++f) {
        // Frame f is 1-based, so its picture is green[f - 1], and progress counts 1 for the first
        // frame of the range.
        const ChannelPicture& g = green[f - 1];
        total[f - 1] = static_cast<int64_t>(SumBytes(g.Plane(), static_cast<size_t>(g.PixelCount())));
        if (progress) progress(f - ud1 + 1);
    }
    return total;
}

ca setcolorval(size_t cells) {
    // For 30 cells the cube root is about 3.107, so k = 3, side = 4 and 64 colours are built.
    const int64_t k = static_cast<int64_t>(powl(static_cast<long double>(cells), 1.0L / 3));
    const int64_t side = k + 1;
    ca colours(static_cast<size_t>(side * side * side));
    size_t i = 0;
    for (int64_t a = 0; a <= k; ++a)
        for (int64_t b = 0; b <= k; ++b)
            for (int64_t c = 0; c <= k; ++c) colours[i++] = static_cast<TColor>((a << 16) + (b << 8) + c);
    return colours;
}

namespace {
int32_t Part(int64_t base, int64_t scale, int64_t done, int64_t n) {
    // A stage of size 0 or less stays at its base; otherwise, for example, GaugeTraces(5, 10)
    // gives 60 + 20 * 5 / 10 = 70.
    return n <= 0 ? static_cast<int32_t>(base) : static_cast<int32_t>(base + scale * done / n);
}
}  // namespace

int32_t GaugeDetection(int64_t framesDone, int64_t n) { return Part(0, 20, framesDone, n); }
int32_t GaugeTraces(int64_t frameIndex, int64_t frames) { return Part(60, 20, frameIndex, frames); }
int32_t GaugeFits(int64_t cellIndex, int64_t cells) { return Part(80, 12, cellIndex, cells); }
int32_t GaugeTotals(int64_t framesDone, int64_t n) { return Part(92, 8, framesDone, n); }
