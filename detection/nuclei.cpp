#include "detection/nuclei.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/sharedstate.h"
#include "detection/vectors.h"

ThresholdTriplets::ThresholdTriplets(const NucleiThresholds& th) {
    // Tested in the order low, high, level: a value above the high cut-off is saturated even
    // below the nucleus level.
    for (int v = 0; v < 256; ++v) {
        uint8_t* c = t[v];
        if (v < th.lowCutOff) {
            c[0] = 0, c[1] = 0, c[2] = 0;
        } else if (v > th.highCutOff) {
            c[0] = 255, c[1] = 0, c[2] = 255;
        } else if (v >= th.nucleusLevel) {
            c[0] = 255, c[1] = 0, c[2] = 0;
        } else {
            c[0] = static_cast<uint8_t>(v), c[1] = static_cast<uint8_t>(v), c[2] = 0;
        }
    }
}

void ThresholdBluePicture(const ChannelPicture& blue, const NucleiThresholds& th,
                          std::vector<uint8_t>& image) {
    image.resize(blue.ImageLength());
    WriteBitmapHeader(image.data(), blue.Width(), blue.Height());
    const ThresholdTriplets triplets(th);
    const uint8_t* src = blue.Plane();
    uint8_t* d = image.data() + kPixOffset;
    for (int64_t k = 0, n = blue.PixelCount(); k < n; ++k, d += 3) {
        const uint8_t* t = triplets.t[src[k]];
        d[0] = t[0];
        d[1] = t[1];
        d[2] = t[2];
    }
}

void ClassTriplet(TColor kleur, uint8_t triplet[3]) {
    if (kleur == clBlueClass) triplet[0] = 255, triplet[1] = 0, triplet[2] = 0;
    else if (kleur == clRedClass) triplet[0] = 0, triplet[1] = 0, triplet[2] = 255;
    else triplet[0] = 0, triplet[1] = 255, triplet[2] = 255;
}

namespace {

// Code bytes of DetectNuclei: a pixel whose blue byte the thresholding sets to 255 is a nucleus
// pixel not yet taken (kCandidate); one whose red byte it sets to 255 is saturated (kSaturated).
// Taking a pixel clears kCandidate. Saturated pixels are always candidates.
constexpr uint8_t kCandidate = 0x80, kSaturated = 0x01;

std::atomic<bool> baselineVectors{false};

#if TARNIX_WIDE_VECTORS
// Codes of n pixels when they are steps in v: kCandidate from a on, kSaturated from b on (256:
// never); 64 pixels per step, the last step masked.
TARNIX_TARGET_WIDE void ThresholdCodesWide(const uint8_t* src, uint8_t* c, int64_t n, int a, int b) {
    const __m512i fromA = _mm512_set1_epi8(static_cast<char>(a > 255 ? 255 : a));
    const __m512i fromB = _mm512_set1_epi8(static_cast<char>(b > 255 ? 255 : b));
    const __m512i cand = _mm512_set1_epi8(static_cast<char>(kCandidate));
    const __m512i sat = _mm512_set1_epi8(static_cast<char>(kSaturated));
    const __mmask64 aOn = a > 255 ? 0 : ~__mmask64{0}, bOn = b > 255 ? 0 : ~__mmask64{0};
    for (int64_t k = 0; k < n; k += 64) {
        const __mmask64 live = n - k >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - k)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(live, src + k);
        const __mmask64 geA = _mm512_cmpge_epu8_mask(v, fromA) & aOn;
        const __mmask64 geB = _mm512_cmpge_epu8_mask(v, fromB) & bOn;
        _mm512_mask_storeu_epi8(c + k, live, _mm512_or_si512(_mm512_maskz_mov_epi8(geA, cand),
                                                             _mm512_maskz_mov_epi8(geB, sat)));
    }
}

// The first pixel from k on whose code has kCandidate, or n.
TARNIX_TARGET_WIDE int64_t NextCandidateWide(const uint8_t* c, int64_t k, int64_t n) {
    for (; k + 64 <= n; k += 64) {
        const uint64_t m = _mm512_movepi8_mask(_mm512_loadu_si512(c + k));
        if (m) return k + __builtin_ctzll(m);
    }
    for (; k < n; ++k)
        if (c[k] & kCandidate) return k;
    return n;
}
#endif

int64_t NextCandidate(const uint8_t* c, int64_t k, int64_t n) {
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        const unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k))));
        if (m) return k + __builtin_ctz(m);
    }
#else
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, c + k, 8);
        if (word & 0x8080808080808080ull) break;
    }
#endif
    for (; k < n; ++k)
        if (c[k] & kCandidate) return k;
    return n;
}

// Grows the nucleus of the candidate pixel seed breadth first into wl (room for every pixel),
// giving each of its pixels the code mark (without kCandidate); returns their number and whether
// one is saturated. c has w + 1 codes without kCandidate before and after the pixels' codes.
//
// Taken jumps limit this loop, so the usual path runs straight through: most neighbours looked at
// are taken already or background, and taking one is laid out of the way. A pixel on the rim of a
// growing nucleus mostly takes its left or its right neighbour; each of these has its own copy of
// the rest of the pixel, so it needs no jump back.
size_t GrowNucleus(uint8_t* c, uint32_t* wl, int64_t w, int64_t seed, uint8_t mark, bool& saturated) {
    uint32_t* head = wl;
    uint32_t* tail = wl + 1;
    wl[0] = static_cast<uint32_t>(seed);
    uint8_t any = c[seed];
    c[seed] = mark;
    const uint32_t up = static_cast<uint32_t>(w);
    uint32_t q;
    uint8_t* cq;
    uint8_t v;
    // Whether the code at pc (kept in v) is an untaken nucleus pixel; taking it.
    auto candidate = [&](const uint8_t* pc) { return __builtin_expect(((v = *pc) & kCandidate) != 0, 0); };
    auto take = [&](uint8_t* pc, uint32_t p) {
        any |= v;
        *pc = mark;
        *tail++ = p;
    };
next:  // neighbours up, left, right, down of the next pixel in the list
    q = *head++;
    cq = c + q;
    if (candidate(cq + w)) take(cq + w, q + up);
    if (candidate(cq - 1)) goto left;
    if (candidate(cq + 1)) goto right;
    if (candidate(cq - w)) take(cq - w, q - up);
    if (__builtin_expect(head < tail, 1)) goto next;
    goto done;
left:
    take(cq - 1, q - 1);
    if (candidate(cq + 1)) take(cq + 1, q + 1);
    if (candidate(cq - w)) take(cq - w, q - up);
    if (__builtin_expect(head < tail, 1)) goto next;
    goto done;
right:
    take(cq + 1, q + 1);
    if (candidate(cq - w)) take(cq - w, q - up);
    if (__builtin_expect(head < tail, 1)) goto next;
done:
    saturated = (any & kSaturated) != 0;
    return static_cast<size_t>(tail - wl);
}

#if TARNIX_WIDE_VECTORS
// Byte-image positions of pixels k, 16 per step, the last step masked.
TARNIX_TARGET_WIDE void ToPositionsWide(const uint32_t* k, uint32_t* positions, size_t count) {
    const __m512i first = _mm512_set1_epi32(kPixOffset + 1);
    for (size_t i = 0; i < count; i += 16) {
        const __mmask16 live = count - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (count - i)) - 1);
        const __m512i v = _mm512_maskz_loadu_epi32(live, k + i);
        const __m512i threeV = _mm512_add_epi32(v, _mm512_add_epi32(v, v));
        _mm512_mask_storeu_epi32(positions + i, live, _mm512_add_epi32(first, threeV));
    }
}
#endif

// Byte-image positions of pixels k.
void ToPositions(const uint32_t* k, uint32_t* positions, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi32(kPixOffset + 1);
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(positions + i),
                         _mm_add_epi32(first, _mm_add_epi32(v, _mm_add_epi32(v, v))));
    }
#endif
    for (; i < count; ++i) positions[i] = static_cast<uint32_t>(kPixOffset + 1) + 3 * k[i];
}

}  // namespace

void SetDetectionVectors(DetectionVectors v) { baselineVectors = v == DetectionVectors::Baseline; }

bool DetectionUsesWideVectors() {
#if TARNIX_WIDE_VECTORS
    return !baselineVectors && WideVectorsAvailable();
#else
    return false;
#endif
}

void DetectNuclei(const ChannelPicture& blue, const NucleiThresholds& th, NucleiResult& out, NucleiWorkspace& ws,
                  bool paintClasses) {
    static_assert(kCandidate == 0x80, "the candidate bit is the sign bit of a code byte");
    const int64_t n = blue.PixelCount();
    if (blue.ImageLength() > UINT32_MAX)
        throw std::invalid_argument("DetectNuclei: a picture of " + std::to_string(blue.Width()) + " x " +
                                    std::to_string(blue.Height()) + " pixels has positions beyond 32 bits");
    ws.width = blue.Width();
    ws.height = blue.Height();
    const int64_t margin = ws.Margin();
    if (int64_t(ws.codes.size()) != n + 2 * margin) ws.codes.resize(size_t(n + 2 * margin));
    std::memset(ws.codes.data(), 0, size_t(margin));
    std::memset(ws.codes.data() + margin + n, 0, size_t(margin));
    if (int64_t(ws.work.size()) < n) ws.work.resize(size_t(n));
    const bool wide = DetectionUsesWideVectors();

    // Thresholding: one code per pixel from the triplet of its value.
    uint8_t code[256];
    {
        const ThresholdTriplets triplets(th);
        for (int v = 0; v < 256; ++v)
            code[v] = static_cast<uint8_t>((triplets.t[v][0] == 255 ? kCandidate : 0) |
                                           (triplets.t[v][2] == 255 ? kSaturated : 0));
    }
    const uint8_t* src = blue.Plane();
    uint8_t* c = ws.PixelCodes();
    int64_t done = 0;
    // The codes are steps in v for every sensible setting: candidate from some value a on,
    // saturated from some b on (256: never). Then many pixels go at once by comparisons; the
    // steps are checked against the table, which stays the rule for any other setting.
    int a = 256, b = 256;
    for (int v = 255; v >= 0 && (code[v] & kCandidate); --v) a = v;
    for (int v = 255; v >= 0 && (code[v] & kSaturated); --v) b = v;
    bool steps = true;
    for (int v = 0; v < 256; ++v)
        steps &= code[v] == ((v >= a ? kCandidate : 0) | (v >= b ? kSaturated : 0));
#if TARNIX_WIDE_VECTORS
    if (steps && wide) {
        ThresholdCodesWide(src, c, n, a, b);
        done = n;
    }
#endif
#if defined(__SSE2__)
    if (steps && !wide) {
        const __m128i fromA = _mm_set1_epi8(static_cast<char>(a == 256 ? 255 : a));
        const __m128i fromB = _mm_set1_epi8(static_cast<char>(b == 256 ? 255 : b));
        const __m128i candBits = _mm_set1_epi8(static_cast<char>(a == 256 ? 0 : kCandidate));
        const __m128i satBits = _mm_set1_epi8(static_cast<char>(b == 256 ? 0 : kSaturated));
        for (; done + 16 <= n; done += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
            const __m128i geA = _mm_cmpeq_epi8(_mm_max_epu8(v, fromA), v);
            const __m128i geB = _mm_cmpeq_epi8(_mm_max_epu8(v, fromB), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + done),
                             _mm_or_si128(_mm_and_si128(geA, candBits), _mm_and_si128(geB, satBits)));
        }
    }
#endif
    for (int64_t k = done; k < n; ++k) c[k] = code[src[k]];

    // Scan in storage order; each untaken nucleus pixel starts a nucleus that grows breadth first.
    const int64_t w = blue.Width();
    uint32_t* wl = ws.work.data();
    size_t used = 0;
    out.NucArea = 0;
    out.BlueCount = out.RedCount = out.YellowCount = 0;
    uint8_t guess = 0;
    for (int64_t k = 0;; ++k) {
#if TARNIX_WIDE_VECTORS
        k = wide ? NextCandidateWide(c, k, n) : NextCandidate(c, k, n);
#else
        k = NextCandidate(c, k, n);
#endif
        if (k >= n) break;
        // With paintClasses the pixels are marked with the class of the nucleus before (most
        // nuclei of a frame are of one class) and marked again when this one differs.
        bool saturated = false;
        const size_t count =
            GrowNucleus(c, wl, w, k, paintClasses ? NucleiWorkspace::kClassCode + guess : 0, saturated);
        if (used == out.NucList.size()) out.NucList.emplace_back();
        nucdata& nuc = out.NucList[used++];
        nuc.index.resize(count);
#if TARNIX_WIDE_VECTORS
        if (wide) ToPositionsWide(wl, nuc.index.data(), count);
        else ToPositions(wl, nuc.index.data(), count);
#else
        ToPositions(wl, nuc.index.data(), count);
#endif
        const int64_t s = static_cast<int64_t>(count);
        uint8_t cls;
        if (s <= th.minSize || s >= th.maxSize) {
            nuc.kleur = clYellowClass;
            ++out.YellowCount;
            cls = 2;
        } else if (saturated) {
            nuc.kleur = clRedClass;
            ++out.RedCount;
            cls = 1;
        } else {
            nuc.kleur = clBlueClass;
            ++out.BlueCount;
            out.NucArea += s;
            cls = 0;
        }
        if (paintClasses && cls != guess) {
            const uint8_t mark = NucleiWorkspace::kClassCode + cls;
            for (size_t i = 0; i < count; ++i) c[wl[i]] = mark;
            guess = cls;
        }
    }
    out.NucList.resize(used);
}

void PaintClassCodes(const NucleiResult& r, NucleiWorkspace& ws) {
    if (!ws.Holds(ws.width, ws.height)) return;  // no detection yet
    const int64_t n = int64_t{ws.width} * ws.height;
    uint8_t* codes = ws.PixelCodes();
    for (const nucdata& nuc : r.NucList) {
        const uint8_t code = NucleiWorkspace::kClassCode +
                             (nuc.kleur == clBlueClass ? 0 : nuc.kleur == clRedClass ? 1 : 2);
        for (uint32_t p : nuc.index) {
            const int64_t k = PixelIndex(p);
            if (k >= 0 && k < n) codes[k] = code;
        }
    }
}

namespace {

// Breadth-first work list of the region finder. It is kept between calls and grows only when a
// nucleus needs more room than any before, so growing a nucleus allocates nothing per pixel.
// The list is never shortened while a nucleus grows (only its head moves on), so at the end it
// holds the nucleus's positions in the order they were reached.
struct WorkList {
    std::unique_ptr<uint32_t[]> data;
    size_t capacity = 0;

    // Room for at least n entries, keeping the first used ones.
    void Reserve(size_t n, size_t used) {
        if (n <= capacity) return;
        const size_t cap = std::max({n, 2 * capacity, size_t{4096}});
        auto bigger = std::make_unique_for_overwrite<uint32_t[]>(cap);
        if (used) std::memcpy(bigger.get(), data.get(), used * sizeof(uint32_t));
        data = std::move(bigger);
        capacity = cap;
    }
};
thread_local WorkList workList;

// Grows the nucleus that starts at position start: 4-neighbourhood on positions, looked at in the
// order up a stored row, left, right, down a stored row, level by level. The flat test joins a
// row's last pixel with the next row's first. Taken pixels get blue byte 0. Returns the number of
// positions left in list.data.
size_t GrowNucleus(WorkList& list, uint8_t* b, int64_t length, int64_t pixOffset, int64_t rowBytes,
                   int64_t start) {
    list.Reserve(1, 0);
    list.data[0] = static_cast<uint32_t>(start);
    b[start - 1] = 0;
    size_t head = 0, count = 1;
    while (head < count) {
        // One level: the entries present now; each adds at most four to the next level.
        const size_t levelEnd = count;
        list.Reserve(count + 4 * (levelEnd - head), count);
        uint32_t* wl = list.data.get();
        auto take = [&](int64_t p) {
            if (b[p - 1] == 255) {
                b[p - 1] = 0;
                wl[count++] = static_cast<uint32_t>(p);
            }
        };
        for (; head < levelEnd; ++head) {
            const int64_t q = wl[head];
            if (q + rowBytes < length) take(q + rowBytes);
            if (q - 3 > pixOffset) take(q - 3);
            if (q + 3 < length) take(q + 3);
            if (q - rowBytes > pixOffset) take(q - rowBytes);
        }
    }
    return count;
}

// Paints the class triplet at every position of index (bytes past the image end are skipped).
void Paint(uint8_t* b, int64_t length, const std::vector<uint32_t>& index, uint8_t blue,
           uint8_t green, uint8_t red) {
    for (uint32_t q : index) {
        if (int64_t{q} + 1 < length) {
            b[q - 1] = blue;
            b[q] = green;
            b[q + 1] = red;
        } else {
            b[q - 1] = blue;
            if (int64_t{q} < length) b[q] = green;
        }
    }
}

}  // namespace

void GetTheNuclei(std::vector<uint8_t>& b, int32_t minSize, int32_t maxSize, int32_t pixOffset,
                  int32_t rowBytes, NucleiResult& out) {
    if (pixOffset < 0 || rowBytes < 0 || b.size() > UINT32_MAX)
        throw std::invalid_argument("GetTheNuclei: bad picture layout (pixel offset " +
                                    std::to_string(pixOffset) + ", row bytes " +
                                    std::to_string(rowBytes) + ", " + std::to_string(b.size()) +
                                    " bytes)");
    const int64_t length = static_cast<int64_t>(b.size());
    uint8_t* data = b.data();

    // Nucleus records are reused from the previous run, so a steady refresh allocates nothing.
    size_t used = 0;
    out.NucArea = 0;
    WorkList& list = workList;

    for (int64_t pos = int64_t{pixOffset} + 1; pos <= length; pos += 3) {
        if (data[pos - 1] != 255) continue;
        const size_t n = GrowNucleus(list, data, length, pixOffset, rowBytes, pos);
        if (used == out.NucList.size()) out.NucList.emplace_back();
        nucdata& nuc = out.NucList[used++];
        nuc.index.assign(list.data.get(), list.data.get() + n);

        const int64_t s = static_cast<int64_t>(nuc.index.size());
        if (s <= minSize || s >= maxSize) {
            nuc.kleur = clYellowClass;
        } else {
            nuc.kleur = clBlueClass;
            for (uint32_t q : nuc.index) {
                // Red byte of q; a pixel at the very end has no room for one.
                if (int64_t{q} + 1 < length && data[q + 1] == 255) {
                    nuc.kleur = clRedClass;
                    break;
                }
            }
            if (nuc.kleur == clBlueClass) out.NucArea += s;
        }
    }
    out.NucList.resize(used);

    out.BlueCount = out.RedCount = out.YellowCount = 0;
    for (const nucdata& nuc : out.NucList) {
        if (nuc.kleur == clBlueClass) {
            ++out.BlueCount;
            Paint(data, length, nuc.index, 255, 0, 0);
        } else if (nuc.kleur == clRedClass) {
            ++out.RedCount;
            Paint(data, length, nuc.index, 0, 0, 255);
        } else {
            ++out.YellowCount;
            Paint(data, length, nuc.index, 0, 255, 255);
        }
    }
}

void GetTheNuclei(std::vector<uint8_t>& b, int32_t minSize, int32_t maxSize) {
    NucleiResult r;
    r.NucList = std::move(NucList);  // keep the shared list's records for reuse
    try {
        GetTheNuclei(b, minSize, maxSize, PixOffset, RowBytes, r);
    } catch (...) {
        NucList = std::move(r.NucList);  // a rejected layout leaves the shared list as it was
        throw;
    }
    PublishNuclei(r);
}

void PublishNuclei(NucleiResult& r) {
    std::swap(NucList, r.NucList);
    BlueCount = r.BlueCount;
    RedCount = r.RedCount;
    YellowCount = r.YellowCount;
    NucArea = r.NucArea;
}

QPoint CellCentre(const std::vector<uint32_t>& positions, int32_t pixOffset, int32_t rowBytes,
                  int displayHeight) {
    if (positions.empty() || rowBytes <= 0) throw std::invalid_argument("CellCentre: empty cell or bad row length");
    int64_t sumC = 0, sumR = 0;
    for (uint32_t p : positions) {
        const int64_t off = int64_t{p} - pixOffset;
        sumC += (off % rowBytes) / 3;
        sumR += off / rowBytes;
    }
    const long double n = static_cast<long double>(positions.size());
    const int64_t c = RoundTrunc(static_cast<long double>(sumC) / n);
    const int64_t r = RoundTrunc(static_cast<long double>(sumR) / n);
    return QPoint(static_cast<int>(c), static_cast<int>(displayHeight - r));
}
