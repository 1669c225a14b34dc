/*
 * Compares one movie's green frames against a reference range. AverageRefIms and AverageDifIms
 * first get a mask from CompareMask, which runs Watershed on the first reference frame. They then
 * take precomputed sums, or have AccumulateRange add up, frame by frame, the pixels that pass
 * PassCutoff against that frame's FrameAverage. The reference sums are divided into a rounded
 * mean; the difference subtracts that mean times its own frame count. Both results can then be
 * stretched by expand and coloured through CheckColor. The two share one per-thread accumulator,
 * and AverageDifIms reads the RefAverage left by an earlier AverageRefIms of the same size.
 */
#include "compare/compare_code.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Definitions of the shared values declared in the header; in this file only PublishPalette
// assigns any of them (the three palette arrays).
std::vector<int32_t> RefAverage;
std::vector<uint8_t> NucMask;
std::array<int32_t, 256> PsyRed{}, PsyGreen{}, PsyBlue{};

// ---- Signal over background ---------------------------------------------------------------------

namespace {
// Sum of plane[k] over [start, end), only where mask[k] != 0 when a mask is given.
int64_t PlaneSum(const uint8_t* plane, const uint8_t* mask, int64_t start, int64_t end) {
    int64_t S = 0;
    int64_t k = start;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    // _mm_sad_epu8 against zero adds each 8-byte half into its own 64-bit lane, at most 8 x 255
    // per step, so the lanes cannot overflow for any plane that fits in memory.
    __m128i sums = zero;  // two 64-bit lanes
    for (; k + 16 <= end; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + k));
        if (mask) {
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + k));
            v = _mm_andnot_si128(_mm_cmpeq_epi8(m, zero), v);  // 0 inside a nucleus area
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
    }
    // The two lane totals are folded into S; the scalar loop below then takes the last end - k <
    // 16 pixels (20 pixels: 16 here, 4 below), or every pixel when SSE2 is absent.
    S += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
#endif
    for (; k < end; ++k) S += mask && mask[k] == 0 ? 0 : plane[k];
    return S;
}
}  // namespace

// Worked example: pixels 10, 20, 30, 0 with the mask 0 under the 30 give S = 30 and A = trunc(30 /
// 4 + 0.5) = 8; masked pixels add nothing but still count in the divisor.
int32_t FrameAverage(const uint8_t* plane, int64_t pixels, const uint8_t* nucMask) {
    if (pixels <= 0) return 0;
    const int64_t S = PlaneSum(plane, nucMask, 0, pixels);
    return static_cast<int32_t>(RoundTrunc(static_cast<long double>(S) / static_cast<long double>(pixels)));
}

int32_t PassCutoff(const SignalTest& test, int32_t A) {
    int64_t cutoff = 0;
    switch (test.mode) {
        case SignalMode::FixedAbsolute:
            cutoff = test.value;
            break;
        case SignalMode::FixedOverAverage:
            // Summed in 64 bits, so no value of t overflows before the final clamp; A = 100, t =
            // -200 gives -100, clamped to -1, and every value passes.
            cutoff = int64_t{A} + test.value;
            break;
        case SignalMode::PercentOverAverage: {
            // Three operations, each rounded to the 64-bit significand of long double.
            long double q = static_cast<long double>(test.value) / 100.0L;
            q = q + 1.0L;
            q = q * static_cast<long double>(A);
            // v > q for an integer v exactly when v > floor(q).
            const long double f = std::floor(q);
            // Clamping before the cast keeps the long double to integer conversion in range for
            // any t and A; t = 50, A = 10 gives q = 15, cutoff 15, so values 16 and up pass.
            cutoff = f < -1 ? -1 : f > 255 ? 255 : static_cast<int64_t>(f);
            break;
        }
    }
    return static_cast<int32_t>(std::clamp<int64_t>(cutoff, -1, 255));
}

namespace {
// acc[k] += the values of planes[i][k] that are at least lowest[i] (0..255), over m <= 16 planes,
// pixel block by pixel block: the sums of one block stay in registers while the planes stream past.
void AddPassing(const uint8_t* const* planes, const int* lowest, size_t m, int64_t pixels, int32_t* acc) {
    int64_t k = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    // Sixteen thresholds at most, which is why callers pass m <= 16.
    __m128i low[16];
    for (size_t i = 0; i < m; ++i) low[i] = _mm_set1_epi8(static_cast<char>(lowest[i]));
    for (; k + 16 <= pixels; k += 16) {
        __m128i sumLo = zero, sumHi = zero;  // 16-bit sums: at most 16 x 255
        for (size_t i = 0; i < m; ++i) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[i] + k));
            // Unsigned v >= lowest: max(v, lowest) == v.
            v = _mm_and_si128(v, _mm_cmpeq_epi8(_mm_max_epu8(v, low[i]), v));
            // Each byte is widened to 16 bits before adding, so 16 planes of 255 (4080) still fit.
            sumLo = _mm_add_epi16(sumLo, _mm_unpacklo_epi8(v, zero));
            sumHi = _mm_add_epi16(sumHi, _mm_unpackhi_epi8(v, zero));
        }
        // The sixteen 16-bit sums are widened again to 32 bits and added into acc[k..k+15] as four
        // groups of four, in pixel order.
        __m128i* a = reinterpret_cast<__m128i*>(acc + k);
        _mm_storeu_si128(a + 0, _mm_add_epi32(_mm_loadu_si128(a + 0), _mm_unpacklo_epi16(sumLo, zero)));
        _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_unpackhi_epi16(sumLo, zero)));
        _mm_storeu_si128(a + 2, _mm_add_epi32(_mm_loadu_si128(a + 2), _mm_unpacklo_epi16(sumHi, zero)));
        _mm_storeu_si128(a + 3, _mm_add_epi32(_mm_loadu_si128(a + 3), _mm_unpackhi_epi16(sumHi, zero)));
    }
#endif
    // Same test as the vector loop, v >= lowest[i], for the tail pixels.
    for (; k < pixels; ++k)
        for (size_t i = 0; i < m; ++i) acc[k] += planes[i][k] >= lowest[i] ? planes[i][k] : 0;
}
}  // namespace

void AccumulateRange(const PlaneSeries& green, int32_t first, int32_t last, const SignalTest& test,
                     const uint8_t* nucMask, std::vector<int32_t>& acc) {
    const int64_t P = green.Pixels();
    // acc is sized and zeroed even when the range adds nothing, so a reversed or empty range
    // returns all zeros.
    acc.assign(static_cast<size_t>(P), 0);
    // Eight frames at a time: their averages, then their passing values, while the eight planes
    // are still in the cache.
    constexpr size_t kChunk = 8;
    const uint8_t* planes[kChunk];
    int lowest[kChunk];  // a value passes when it is at least this
    size_t m = 0;
    // Frames before 1 and after Count() are skipped: first = 0, last = 10 over 6 frames sums
    // frames 1..6.
    for (int64_t f = std::max<int64_t>(first, 1); f <= last && f <= green.Count(); ++f) {
        const uint8_t* G = green.frames[static_cast<size_t>(f - 1)];
        const int32_t cutoff = PassCutoff(test, FrameAverage(G, P, nucMask));
        if (cutoff < 255) {  // 255: no value passes
            planes[m] = G;
            // For integers v > cutoff is v >= cutoff + 1; cutoff -1 gives 0, so every value
            // passes.
            lowest[m] = cutoff + 1;
            ++m;
        }
        // A batch is flushed when full or at the loop's last frame (f reaching last or the series
        // end): 20 passing frames go 8, 8, 4.
        if (m == kChunk || f == last || f == green.Count()) {
            if (m > 0) AddPassing(planes, lowest, m, P, acc.data());
            m = 0;
        }
    }
}

// Unlike AccumulateRange it does not zero acc, so calling it for each frame of a range over one
// zeroed acc gives the same sums.
void AccumulateFrame(const uint8_t* plane, int64_t pixels, const SignalTest& test, const uint8_t* nucMask,
                     int32_t* acc) {
    const int32_t cutoff = PassCutoff(test, FrameAverage(plane, pixels, nucMask));
    if (cutoff >= 255) return;  // no value passes
    const int lowest = cutoff + 1;
    AddPassing(&plane, &lowest, 1, pixels, acc);
}

// The mask of the first reference frame, or nothing when "Nuclei" is off.
const uint8_t* CompareMask(const CompareInput& in, const CompareSettings& s, std::vector<uint8_t>& nucMask) {
    if (!s.nuclei) return nullptr;
    // 0-based index of the first reference frame.
    const int64_t imNr = int64_t{s.refFirst} - 1;
    // Used when in.na is null, so Watershed still builds the copy of the blue frame.
    static const AON none;
    const AON& na = in.na ? *in.na : none;
    if (imNr >= 0 && imNr < in.blue.Count())
        Watershed(in.blue.frames[static_cast<size_t>(imNr)], in.blue.W, in.blue.H, na, s.nucleiLevel, nucMask);
    else
        nucMask.assign(static_cast<size_t>(in.green.Pixels()), 1);  // no frame, no area
    // Points into nucMask, valid until nucMask is next resized.
    return nucMask.data();
}

namespace {
// The accumulator, kept from one computation to the next: a fresh one costs a page fault per
// 4 KiB on every recomputation.
std::vector<int32_t>& Accumulator() {
    // One per thread, shared by AverageRefIms and AverageDifIms: each call overwrites what the
    // previous one left.
    static thread_local std::vector<int32_t> acc;
    return acc;
}
}  // namespace

void AverageRefIms(const CompareInput& in, const CompareSettings& s, std::vector<int32_t>& RefAverage,
                   std::vector<uint8_t>& nucMask, std::vector<uint8_t>& picture, bool* alreadyExpanded) {
    const uint8_t* mask = CompareMask(in, s, nucMask);
    std::vector<int32_t>& acc = Accumulator();
    // With precomputed sums the output size follows refSums rather than the green series.
    if (in.refSums) acc = *in.refSums;
    else AccumulateRange(in.green, s.refFirst, s.refLast, s.refTest, mask, acc);
    // n counts the requested range, including frames AccumulateRange skipped as outside the
    // series.
    const int64_t n = int64_t{s.refLast} - s.refFirst + 1;
    const size_t P = acc.size();
    RefAverage.assign(P, 0);
    picture.assign(P, 0);
    // When n < 1 both outputs stay all zero.
    if (n >= 1) {
        // trunc(a / n + 0.5) = floor((2a + n) / 2n) for 0 <= a <= 255 n. The double quotient of
        // these integers (< 2^53) is exact enough: a quotient below an integer m stays at least
        // 1 / 2n below it, far more than the rounding error.
        const double nD = static_cast<double>(n), twoN = 2.0 * nD;
        size_t k = 0;
#ifdef __SSE2__
        const __m128d vn = _mm_set1_pd(nD), v2n = _mm_set1_pd(twoN);
        for (; k + 4 <= P; k += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.data() + k));
            // Shuffle 0x0E moves lanes 2 and 3 down, so the four sums become two pairs of doubles.
            const __m128d lo = _mm_cvtepi32_pd(a), hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0x0E));
            // a = 7, n = 2: (14 + 2) / 4 = 4, which is trunc(3.5 + 0.5).
            const __m128i qLo = _mm_cvttpd_epi32(_mm_div_pd(_mm_add_pd(_mm_add_pd(lo, lo), vn), v2n));
            const __m128i qHi = _mm_cvttpd_epi32(_mm_div_pd(_mm_add_pd(_mm_add_pd(hi, hi), vn), v2n));
            const __m128i r = _mm_unpacklo_epi64(qLo, qHi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(RefAverage.data() + k), r);
            // Saturating packs take the four results down to bytes; the low four bytes are the
            // picture values.
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r, r), r);
            const int32_t four = _mm_cvtsi128_si32(bytes);
            std::memcpy(picture.data() + k, &four, 4);
        }
#endif
        for (; k < P; ++k) {
            const int32_t r = static_cast<int32_t>((2.0 * acc[k] + nD) / twoN);
            RefAverage[k] = r;
            picture[k] = static_cast<uint8_t>(r);  // a mean of values 0..255
        }
    }
    // The flag is only set here, never cleared.
    if (s.refExpand && !expand(picture) && alreadyExpanded) *alreadyExpanded = true;
}

void AverageDifIms(const CompareInput& in, const CompareSettings& s, const std::vector<int32_t>& RefAverage,
                   std::vector<uint8_t>& nucMask, std::vector<uint8_t>& D, bool* alreadyExpanded) {
    const uint8_t* mask = CompareMask(in, s, nucMask);
    std::vector<int32_t>& acc = Accumulator();
    if (in.difSums) acc = *in.difSums;
    else AccumulateRange(in.green, s.difFirst, s.difLast, s.difTest, mask, acc);
    const int64_t n = int64_t{s.difLast} - s.difFirst + 1;
    const size_t P = acc.size();
    // A RefAverage of another size counts as no reference, so D is the clamped sum alone.
    const bool haveRef = RefAverage.size() == P;
    D.resize(P);
    const int32_t* ref = haveRef ? RefAverage.data() : nullptr;
    size_t k = 0;
#ifdef __SSE2__
    // In 32 bits while |RefAverage x n| <= 255 x 2^22 (any movie that fits in memory).
    if (n >= -(int64_t{1} << 22) && n <= (int64_t{1} << 22)) {
        const __m128i zero = _mm_setzero_si128(), vn = _mm_set1_epi32(static_cast<int32_t>(n));
        // Low 32 bits of the lane products (SSE2 has no 32-bit multiply that keeps them).
        auto mul = [](__m128i a, __m128i b) {
            // _mm_mul_epu32 multiplies lanes 0 and 2; the shifted copies give lanes 1 and 3.
            // Shuffle 0x08 takes the low halves and the unpack restores lane order. The low 32
            // bits are the same for signed values, so a negative n works too.
            const __m128i even = _mm_mul_epu32(a, b);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
            return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        };
        for (; k + 16 <= P; k += 16) {
            __m128i d[4];
            for (int j = 0; j < 4; ++j) {
                d[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.data() + k + 4 * j));
                if (ref)
                    d[j] = _mm_sub_epi32(d[j], mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + k + 4 * j)), vn));
            }
            // Saturating packs clamp to 0..255.
            __m128i b = _mm_packus_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
            if (mask) {
                const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + k));
                b = _mm_andnot_si128(_mm_cmpeq_epi8(m, zero), b);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D.data() + k), b);
        }
    }
#endif
    for (; k < P; ++k) {
        // In 64 bits; this loop does every pixel when n is outside the 32-bit guard.
        const int64_t d = int64_t{acc[k]} - (ref ? int64_t{ref[k]} : 0) * n;
        D[k] = mask && mask[k] == 0 ? 0 : static_cast<uint8_t>(std::clamp<int64_t>(d, 0, 255));
    }
    if (s.difExpand && !expand(D) && alreadyExpanded) *alreadyExpanded = true;
}

// ---- Nucleus areas -----------------------------------------------------------------------------

void GrowNucleusArea(uint8_t* plane, int32_t W, int32_t H, int64_t seed, int32_t level) {
    const int64_t P = int64_t{W} * H;
    // A seed outside the plane grows nothing.
    if (seed < 0 || seed >= P) return;
    plane[seed] = 0;
    std::vector<int64_t> frontier{seed}, next;
    // Steps -1 and +1 cross row ends; stepping past the first or last row is caught by the 0 <= q
    // < P test.
    const int64_t steps[4] = {W, -1, 1, -int64_t{W}};
    while (!frontier.empty()) {
        next.clear();
        for (const int64_t k : frontier) {
            for (const int64_t step : steps) {
                const int64_t q = k + step;
                // 0 means already in an area; Watershed replaces blue's 0 by 1 so that only grown
                // pixels hold 0. With level 9 a neighbour of 12 joins, one of 8 stops the growth.
                if (q >= 0 && q < P && plane[q] != 0 && plane[q] >= level) {
                    // Marked when queued, so each pixel enters the frontier once.
                    plane[q] = 0;
                    next.push_back(q);
                }
            }
        }
        frontier.swap(next);
    }
}

std::vector<uint8_t> Watershed(const uint8_t* blue, int32_t W, int32_t H, const AON& na, int32_t level,
                               int32_t pixOffset) {
    std::vector<uint8_t> plane;
    Watershed(blue, W, H, na, level, plane, pixOffset);
    return plane;
}

void Watershed(const uint8_t* blue, int32_t W, int32_t H, const AON& na, int32_t level, std::vector<uint8_t>& plane,
               int32_t pixOffset) {
    const int64_t P = int64_t{W} * H;
    plane.resize(static_cast<size_t>(P));
    // Original zeros become 1 so that 0 marks only grown areas.
    for (int64_t k = 0; k < P; ++k) plane[k] = blue[k] == 0 ? 1 : blue[k];
    for (const nucdata& nuc : na) {
        if (nuc.kleur != clBlueClass || nuc.index.empty()) continue;
        const int64_t p = nuc.index.front();
        // A position of another picture (a nuclei list of another movie) grows nothing.
        if (p <= pixOffset || (p - pixOffset - 1) % 3 != 0) continue;
        GrowNucleusArea(plane.data(), W, H, (p - pixOffset - 1) / 3, level);
    }
}

// ---- Contrast stretch --------------------------------------------------------------------------

bool expand(std::vector<uint8_t>& s) {
    // Nothing to stretch; returning true keeps the "already expanded" flag unset.
    if (s.empty()) return true;
    uint8_t lo8 = 255, hi8 = 0;
    size_t k = 0;
#ifdef __SSE2__
    // Minimum starts at 255 and maximum at 0, so any value replaces them.
    __m128i mn = _mm_set1_epi8(static_cast<char>(255)), mx = _mm_setzero_si128();
    for (; k + 16 <= s.size(); k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + k));
        mn = _mm_min_epu8(mn, v);
        mx = _mm_max_epu8(mx, v);
    }
    // The 16 lane minima and maxima are reduced one by one.
    alignas(16) uint8_t lanes[2][16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), mn);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), mx);
    for (int i = 0; i < 16; ++i) {
        lo8 = std::min(lo8, lanes[0][i]);
        hi8 = std::max(hi8, lanes[1][i]);
    }
#endif
    for (; k < s.size(); ++k) {
        lo8 = std::min(lo8, s[k]);
        hi8 = std::max(hi8, s[k]);
    }
    const int lo = lo8, hi = hi8;
    if (lo == 0 && hi == 255) return false;
    std::array<uint8_t, 256> M{};
    for (int v = 0; v < 256; ++v) {
        // v >= hi is tested first, so when lo == hi every value maps to 255. With lo = 50 and hi =
        // 100, 75 maps to trunc(127.5 + 0.5) = 128.
        if (v >= hi)
            M[v] = 255;
        else if (v <= lo)
            M[v] = 0;
        else
            M[v] = static_cast<uint8_t>(RoundTrunc(static_cast<long double>(v - lo) * 255 / (hi - lo)));
    }
    // The table is built once, then applied to every byte.
    for (uint8_t& v : s) v = M[v];
    return true;
}

// ---- Colours -----------------------------------------------------------------------------------

AOI HueColour(int32_t i, int32_t n) {
    // h and the sector offset x are held as doubles; the rest is extended precision.
    const double h = static_cast<double>(static_cast<long double>(i - 1) * 0.7L / n + 0.15L);
    const long double H = h;
    double r = 0, g = 0, b = 0, x = 0;
    // Six sectors of width 1/6; in each, one component moves linearly with x while another stays
    // at 1.
    if (H < 1.0L / 6) {
        r = 1;
        g = static_cast<double>(6 * H);
    } else if (H < 1.0L / 3) {
        x = static_cast<double>(6 * (H - 1.0L / 6));
        r = static_cast<double>(1 - static_cast<long double>(x));
        g = 1;
    } else if (H < 1.0L / 2) {
        x = static_cast<double>(6 * (H - 1.0L / 3));
        g = 1;
        b = x;
    } else if (H < 2.0L / 3) {
        x = static_cast<double>(6 * (H - 1.0L / 2));
        g = static_cast<double>(1 - static_cast<long double>(x));
        b = 1;
    } else if (H < 5.0L / 6) {
        x = static_cast<double>(6 * (H - 2.0L / 3));
        r = x;
        b = 1;
    } else {
        x = static_cast<double>(6 * (H - 5.0L / 6));
        r = 1;
        b = static_cast<double>(1 - static_cast<long double>(x));
    }
    auto byte = [](double c) { return RoundTrunc(static_cast<long double>(c) * 255); };
    // Order blue, green, red, as BuildPalette reads c[0], c[1], c[2].
    return {byte(b), byte(g), byte(r)};
}

Palette BuildPalette() {
    Palette p;
    for (int v = 0; v < 256; ++v) {
        // i = 256 - v puts v = 255 at h = 0.15, the first sector, and v = 0 near 0.85, the last.
        const AOI c = HueColour(256 - v, 256);
        p.Blue[v] = static_cast<int32_t>(c[0]);
        p.Green[v] = static_cast<int32_t>(c[1]);
        p.Red[v] = static_cast<int32_t>(c[2]);
    }
    return p;
}

void PublishPalette(const Palette& p) {
    PsyRed = p.Red;
    PsyGreen = p.Green;
    PsyBlue = p.Blue;
}

Palette PublishedPalette() {
    Palette p;
    p.Red = PsyRed;
    p.Green = PsyGreen;
    p.Blue = PsyBlue;
    return p;
}

namespace {
constexpr uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
    // Alpha is always 0xFF; each component keeps only its low 8 bits.
    return 0xFF000000u | (uint32_t(r & 255) << 16) | (uint32_t(g & 255) << 8) | uint32_t(b & 255);
}

// Picture of a grey plane through a colour table: stored row r becomes picture row H - 1 - r.
void MapPlane(const uint8_t* D, int32_t W, int32_t H, const std::array<uint32_t, 256>& table, uint32_t* out) {
    for (int32_t r = 0; r < H; ++r) {
        const uint8_t* src = D + int64_t{r} * W;
        // Row flip: stored row 0 (the bottom) lands in the last picture row.
        uint32_t* dst = out + int64_t{H - 1 - r} * W;
        for (int32_t c = 0; c < W; ++c) dst[c] = table[src[c]];
    }
}
}  // namespace

void PaintChannels(const uint8_t* D, int32_t W, int32_t H, bool red, bool green, bool blue, uint32_t* out) {
    std::array<uint32_t, 256> table;
    // One table entry per grey value: grey g becomes g in each channel that is on, 0 in the
    // others.
    for (int g = 0; g < 256; ++g) table[g] = Rgb(red ? g : 0, green ? g : 0, blue ? g : 0);
    MapPlane(D, W, H, table, out);
}

void CheckColor(const uint8_t* D, int32_t W, int32_t H, CompColour colour, const Palette& p, uint32_t* out) {
    // No default: a colour outside the enum writes nothing to out.
    switch (colour) {
        case CompColour::Psychedelic: {
            std::array<uint32_t, 256> table;
            for (int g = 0; g < 256; ++g) table[g] = Rgb(p.Red[g], p.Green[g], p.Blue[g]);
            MapPlane(D, W, H, table, out);
            return;
        }
        case CompColour::White: return PaintChannels(D, W, H, true, true, true, out);
        case CompColour::Red: return PaintChannels(D, W, H, true, false, false, out);
        case CompColour::Green: return PaintChannels(D, W, H, false, true, false, out);
        case CompColour::Blue: return PaintChannels(D, W, H, false, false, true, out);
        case CompColour::Yellow: return PaintChannels(D, W, H, true, true, false, out);
        case CompColour::Magenta: return PaintChannels(D, W, H, true, false, true, out);
        case CompColour::Cyan: return PaintChannels(D, W, H, false, true, true, out);
    }
}

void ColourScalePicture(const Palette& p, uint32_t* out) {
    for (int v = 0; v < 256; ++v)
        std::fill_n(out + (255 - v) * kScaleWidth, kScaleWidth, Rgb(p.Red[v], p.Green[v], p.Blue[v]));
}

std::vector<ScaleTick> ColourScaleTicks() {
    std::vector<ScaleTick> ticks;
    for (int v = 0; v < 256; v += 10) {
        // v = 0, 100, 200 give 9; 50, 150, 250 give 6; other multiples of 10 give 3. That is 26
        // ticks in all.
        const int length = v % 100 == 0 ? 9 : v % 50 == 0 ? 6 : 3;
        // left = kScaleLeft - length, so every tick ends at kScaleLeft whatever its length.
        ticks.push_back({v, kScaleLeft - length, length});
    }
    return ticks;
}

// ---- Export ------------------------------------------------------------------------------------

QString ProposedName(const QString& refFirst, const QString& refLast, const QString& difFirst,
                     const QString& difLast, const QString& extension) {
    // "1", "3", "4", "7", ".jpg" gives "Diff_1-3_vs_4-7.jpg".
    return "Diff_" + refFirst + "-" + refLast + "_vs_" + difFirst + "-" + difLast + extension;
}
