// The first pass over a TIFF movie's pages, made before its first frame is read when a 16-bit or
// float channel has no range yet: the smallest and largest sample of each such channel (the
// default ranges, mapped to 0 and 255). Time points whose pages are read directly are shared out
// over two cores.
#include "formats/tiffreading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "core/vectorkernel.h"

namespace {

// The smallest and largest of n 16-bit samples, folded into *lo and *hi (a loop the compiler
// vectorises).
TARNIX_VECTOR_KERNEL void FoldMinMax16(const uint16_t* __restrict v, size_t n, uint16_t* lo, uint16_t* hi) {
    uint16_t a = *lo, b = *hi;
    for (size_t i = 0; i < n; ++i) {
        a = v[i] < a ? v[i] : a;
        b = v[i] > b ? v[i] : b;
    }
    *lo = a;
    *hi = b;
}

}  // namespace

int TiffDecoder::RangeWorkers() const { return 2 * 2 * PageBytes() <= kAheadBytes ? std::min(2, DefaultThreadCount()) : 1; }

void TiffDecoder::FoldRange(const HeldPages& held, int role, double& lo, double& hi) const {
    if (info_.real) {
        float a = std::numeric_limits<float>::infinity(), b = -a;
        ForEachSample<float>(held, role, [&](size_t, size_t, float v) {
            if (!std::isfinite(v)) return;
            if (v < a) a = v;
            if (v > b) b = v;
        });
        lo = std::min(lo, double(a));
        hi = std::max(hi, double(b));
        return;
    }
    uint16_t a = 65535, b = 0;
    if (const uint16_t* run = ContiguousSamples<uint16_t>(held, role))
        FoldMinMax16(run, size_t(info_.width) * size_t(info_.height), &a, &b);
    else
        ForEachSample<uint16_t>(held, role, [&](size_t, size_t, uint16_t v) {
            a = std::min(a, v);
            b = std::max(b, v);
        });
    lo = std::min(lo, double(a));
    hi = std::max(hi, double(b));
}

bool TiffDecoder::FindRanges(QString* error) {
    rangesKnown_ = true;
    if (!info_.Mapped()) return true;
    const bool need[2] = {!options_.blueRange && !options_.blueFound, !options_.greenRange && !options_.greenFound};
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo[2] = {inf, inf}, hi[2] = {-inf, -inf};
    bool anyRead = false;  // some time point's pages were read
    if (need[0] || need[1]) {
        std::vector<int> direct, here;
        for (int t = 0; t < frames_; ++t) (ReadsDirectly(t) ? direct : here).push_back(t);
        auto progress = [&](int done) {
            if (options_.rangePassProgress) options_.rangePassProgress(done, frames_);
        };
        struct Part {
            HeldPages pages;
            double lo[2] = {inf, inf}, hi[2] = {-inf, -inf};
            bool read = false;
        };
        Part parts[2];
        std::vector<char> missed(direct.size(), 0);
        const int workers = RangeWorkers();
        ParallelFor(
            direct.size(), workers,
            [&](size_t i, int worker) {
                Part& part = parts[worker];
                if (!ReadPagesDirectly(direct[i], part.pages)) {
                    missed[i] = 1;
                    return;
                }
                part.read = true;
                for (int role = 0; role < 2; ++role)
                    if (need[role]) FoldRange(part.pages, role, part.lo[role], part.hi[role]);
            },
            [&](size_t done) { progress(int(done)); });
        for (Part& part : parts) {
            anyRead = anyRead || part.read;
            for (int role = 0; role < 2; ++role) {
                lo[role] = std::min(lo[role], part.lo[role]);
                hi[role] = std::max(hi[role], part.hi[role]);
            }
            // The workers' pages go before pages are read here: one page's memory at a time.
            part.pages = HeldPages();
        }
        int done = int(direct.size());
        for (size_t i = 0; i < direct.size(); ++i)
            if (missed[i]) here.push_back(direct[i]);
        for (const int t : here) {
            QString ignored;  // a page that cannot be read is reported when its frame is read
            if (ReadPages(t, held_, &ignored)) {
                anyRead = true;
                for (int role = 0; role < 2; ++role)
                    if (need[role]) FoldRange(held_, role, lo[role], hi[role]);
            }
            if (done < frames_) progress(++done);
        }
    }
    // Pages read, yet no finite sample: the channel holds no data to map.
    for (int role = 0; role < 2; ++role)
        if (info_.real && need[role] && anyRead && !(lo[role] <= hi[role])) {
            if (error)
                *error = QStringLiteral("Cannot load movie %1: its channel %2 (%3) holds no finite value: every "
                                        "sample of it is NaN or infinite.")
                             .arg(file_.fileName)
                             .arg(Channel(role))
                             .arg(role == 0 ? QStringLiteral("blue, nuclei") : QStringLiteral("green"));
            return false;
        }
    SampleRange* ranges[2] = {&info_.blueRange, &info_.greenRange};
    for (int role = 0; role < 2; ++role) {
        if (need[role]) *ranges[role] = lo[role] <= hi[role] ? SampleRange{lo[role], hi[role]} : SampleRange{0, 0};
        if (!info_.real) mapping_[role] = SixteenBitMapping(*ranges[role]);
    }
    return true;
}
