// Reading the pages of a TIFF movie directly, without libtiff: a page whose uncompressed samples
// lie in one run, strip after strip, is read with pread into the bytes libtiff would give, on any
// thread. The frames made ahead on other cores (AheadRing) come from pages read so.
#include "formats/tiffreading.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>

#include "core/parallel.h"
#include "platform/framesource.h"

// Sets p.rawOffset and p.rawBytes only for an uncompressed, untiled, MSB-first page of 8, 16 or
// 32-bit samples, 1, 3 or 4 per pixel, within kMaxFrameSide, whose strips follow one another with
// no gap; any failed check returns with p untouched.
void FindRawRun(TIFF* tif, PageForm& p, uint64_t fileSize) {
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    const bool known = (p.bits == 8 || p.bits == 16 || p.bits == 32) && (p.samples == 1 || p.samples == 3 || p.samples == 4);
    if (p.compression != COMPRESSION_NONE || p.tiled || fillOrder != FILLORDER_MSB2LSB || !known || p.width == 0 ||
        p.height == 0 || p.width > uint32_t(kMaxFrameSide) || p.height > uint32_t(kMaxFrameSide))
        return;
    const bool planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
    const uint64_t planes = planar ? p.samples : 1;
    const uint64_t rowBytes = uint64_t(p.width) * (p.bits / 8) * (planar ? 1 : p.samples);
    // libtiff's scanline size must equal the packed row, so no row carries padding that a single
    // read would keep.
    if (uint64_t(TIFFScanlineSize64(tif)) != rowBytes) return;
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // A missing or oversized RowsPerStrip means one strip holds the whole plane.
    if (rps == 0 || rps > p.height) rps = p.height;
    const uint32_t perPlane = (p.height + rps - 1) / rps;
    if (uint64_t(TIFFNumberOfStrips(tif)) != perPlane * planes) return;
    const uint64_t start = TIFFGetStrileOffset(tif, 0);
    uint64_t at = start;
    for (uint64_t pl = 0; pl < planes; ++pl)
        for (uint32_t s = 0; s < perPlane; ++s) {
            const uint32_t strip = uint32_t(pl * perPlane + s);
            // The last strip of a plane holds only the rows left: height 100 at 30 rows per strip
            // gives 4 strips of 30, 30, 30 and 10 rows.
            const uint64_t want = uint64_t(std::min(rps, p.height - s * rps)) * rowBytes;
            // Each strip, planes one after another, must start where the previous one ended and
            // hold exactly its rows.
            if (TIFFGetStrileOffset(tif, strip) != at || TIFFGetStrileByteCount(tif, strip) != want) return;
            at += want;
        }
    // at below start means the sum wrapped around; past the file's end the reads would come up
    // short.
    if (at < start || at > fileSize) return;
    p.rawOffset = start;
    p.rawBytes = at - start;
}

bool ReadRawRun(const TiffFile& file, const PageForm& page, std::vector<uint8_t>& out) {
    if (file.fd < 0 || page.rawBytes == 0) return false;
    out.resize(size_t(page.rawBytes));
    uint8_t* to = out.data();
    uint64_t done = 0;
    while (done < page.rawBytes) {
        const size_t chunk = size_t(std::min<uint64_t>(page.rawBytes - done, uint64_t(1) << 30));
        // pread leaves the shared file position alone, so workers can read pages through one
        // descriptor at once; short reads continue from where they stopped, and zero bytes means
        // the file ended early.
        const ssize_t n = pread(file.fd, to + done, chunk, off_t(page.rawOffset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    // Files in the other byte order are swapped in place; float samples are swapped as 32-bit
    // words too.
    if (file.swapped && page.bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(to), tmsize_t(done / 2));
    if (file.swapped && page.bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(to), tmsize_t(done / 4));
    return true;
}

// Starts the workers at once; each claims the next frame below end in order and runs job(frame,
// worker index, slot) with the lock released, the slot being frame modulo depth.
AheadRing::AheadRing(int workers, int depth, int end, Job job) : depth_(depth), end_(end), job_(std::move(job)) {
    slots_.resize(size_t(depth));
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] { Work(w); });
}

AheadRing::~AheadRing() {
    {
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// Returns frame t's slot, or -1 if its job failed. Moving taken_ to t lets frames up to t + depth
// - 1 start, so t's slot is not reused before a later Take: with depth 4, Take(10) allows frames
// up to 13, and frame 14 (slot 2) waits. The wait needs slot t to still be meant for frame t.
int AheadRing::Take(int t) {
    std::unique_lock<std::mutex> lock(m_);
    taken_ = t;
    work_.notify_all();
    Slot& slot = slots_[size_t(t % depth_)];
    done_.wait(lock, [&] { return slot.frame == t && slot.state != State::Working; });
    return slot.state == State::Done ? t % depth_ : -1;
}

void AheadRing::Work(int worker) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        // A worker sleeps while the next frame lies depth or more past the last one taken.
        work_.wait(lock, [&] { return quit_ || next_ >= end_ || next_ < taken_ + depth_; });
        if (quit_ || next_ >= end_) return;
        const int t = next_++;
        Slot& slot = slots_[size_t(t % depth_)];
        slot = {t, State::Working};
        lock.unlock();
        const bool ok = job_(t, worker, t % depth_);
        lock.lock();
        slot.state = ok ? State::Done : State::Failed;
        done_.notify_one();  // only the caller waits for a job's end
    }
}

bool TiffDecoder::ReadsDirectly(int t) const {
    if (file_.fd < 0) return false;
    for (int role = 0; role < 2; ++role) {
        const int64_t p = PageOf(role, t);
        if (p < 0 || file_.pages[size_t(p)].rawBytes == 0 || !file_.pages[size_t(p)].SameSamples(file_.pages[0]))
            return false;
    }
    return true;
}

// Both roles on one page are read once into data[0], with shared set. page[] is reset to -1 first,
// so after a failed read only pages actually read are named.
bool TiffDecoder::ReadPagesDirectly(int t, HeldPages& into) const {
    if (!ReadsDirectly(t)) return false;
    const int64_t pb = PageOf(0, t), pg = PageOf(1, t);
    into.page[0] = into.page[1] = -1;
    into.shared = pg == pb;
    for (int slot = 0; slot < (into.shared ? 1 : 2); ++slot) {
        const int64_t p = slot == 0 ? pb : pg;
        const PageForm& page = file_.pages[size_t(p)];
        if (!ReadRawRun(file_, page, into.data[slot])) return false;
        into.page[slot] = p;
        into.planar[slot] = page.planar == PLANARCONFIG_SEPARATE;
    }
    return true;
}

// Four frames ahead if they fit in kAheadBytes, else two; 0 means no ring: fewer than two threads,
// even two too large, or no page with a raw run.
int TiffDecoder::AheadDepth() const {
    int depth = 4;
    if (AheadBytes(depth) > kAheadBytes) depth = 2;
    if (DefaultThreadCount() < 2 || AheadBytes(depth) > kAheadBytes ||
        std::none_of(file_.pages.begin(), file_.pages.end(), [](const PageForm& p) { return p.rawBytes > 0; }))
        return 0;
    return depth;
}

size_t TiffDecoder::AheadBytes(int depth) const {
    // Each worker holds up to two raw pages and each slot two planes of one byte per pixel: at
    // 1000 x 1000, depth 4 adds 8,000,000 bytes.
    return size_t(kAheadWorkers) * 2 * PageBytes() + size_t(depth) * 2 * size_t(info_.width) * size_t(info_.height);
}

// Builds the ring on the first call; noRing_ stops a refused ring being tried again. Returns frame
// t's two planes, or nullptr without a ring or when t's job failed.
const std::vector<uint8_t>* TiffDecoder::TakeAhead(int t) {
    if (!ring_ && !noRing_) {
        const size_t planeBytes = size_t(info_.width) * size_t(info_.height);
        const int workers = kAheadWorkers;
        const int depth = AheadDepth();
        noRing_ = depth == 0;
        if (noRing_) return nullptr;
        aheadPages_.resize(size_t(workers));
        aheadPlanes_.resize(size_t(depth));
        for (auto& planes : aheadPlanes_)
            for (auto& plane : planes) plane.resize(planeBytes);
        ring_ = std::make_unique<AheadRing>(workers, depth, frames_, [this](int u, int worker, int slot) {
            try {
                HeldPages& pages = aheadPages_[size_t(worker)];
                if (!ReadPagesDirectly(u, pages)) return false;
                for (int role = 0; role < 2; ++role)
                    MapPlane(pages, role, aheadPlanes_[size_t(slot)][role].data());
                return true;
            } catch (const std::bad_alloc&) {
                return false;  // read here instead, where running out of memory is reported
            }
        });
    }
    if (!ring_) return nullptr;
    const int slot = ring_->Take(t);
    return slot < 0 ? nullptr : aheadPlanes_[size_t(slot)].data();
}
