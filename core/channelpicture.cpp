/*
 * Provides the storage behind grey channel pictures, and converts them to and from 24-bit bitmap
 * bytes. HugePageBlock maps anonymous memory aligned to a huge page. PlaneArena cuts
 * 64-byte-rounded slices from such blocks, and each slice shares ownership of its block. A
 * ChannelPicture owns one width x height byte plane, either zeroed on the heap or taken from an
 * arena. Copies always get their own heap plane. ByteImage writes each grey byte as three equal
 * bytes behind a bitmap header, and FromByteImage reads the first byte of each triple back.
 */
#include "core/channelpicture.h"

#include <algorithm>

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace {
void Put32(uint8_t* p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
}  // namespace

std::shared_ptr<uint8_t> HugePageBlock(size_t n) {
    constexpr size_t kHugePage = kHugePageBytes;
    // The size is rounded up to whole huge pages, and one extra page is mapped so an aligned start
    // fits inside the mapping. For example, 1.5 pages become 2, and 3 are mapped. The alignment
    // mask needs kHugePageBytes to be a power of two.
    const size_t size = (n + kHugePage - 1) / kHugePage * kHugePage;
    const size_t mapped = size + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    uint8_t* base = static_cast<uint8_t*>(p);
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    madvise(aligned, size, MADV_HUGEPAGE);
    // The deleter unmaps the whole original mapping from base, not just the aligned part that
    // callers see.
    return std::shared_ptr<uint8_t>(aligned, [base, mapped](uint8_t*) { munmap(base, mapped); });
}

namespace {
constexpr size_t kLaterBlock = size_t(64) << 20;

std::shared_ptr<uint8_t> ZeroedPlane(size_t n) {
    // The trailing () value-initialises the array, so every pixel starts at 0.
    return std::shared_ptr<uint8_t>(new uint8_t[n](), std::default_delete<uint8_t[]>());
}
}  // namespace

PlaneArena::PlaneArena(size_t firstBlockBytes) : next_(firstBlockBytes) {}

std::shared_ptr<uint8_t> PlaneArena::Take(size_t n) {
    // Sizes are rounded up to 64 bytes; for example, 100 becomes 128.
    n = (n + 63) / 64 * 64;
    if (!block_ || used_ + n > size_) {
        // A block is never smaller than 64 MiB, nor smaller than the request itself. Only the
        // first block can be larger because of firstBlockBytes. The rest of a replaced block goes
        // unused, and it stays mapped until its last slice is released.
        size_ = std::max({next_, kLaterBlock, n});
        block_ = HugePageBlock(size_);
        used_ = 0;
        next_ = kLaterBlock;
    }
    // This aliasing pointer points at the slice but keeps the whole block alive.
    std::shared_ptr<uint8_t> slice(block_, block_.get() + used_);
    used_ += n;
    return slice;
}

ChannelPicture::ChannelPicture(int width, int height)
    : width_(width), height_(height), plane_(ZeroedPlane(static_cast<size_t>(width) * height)) {}

ChannelPicture::ChannelPicture(int width, int height, PlaneArena& arena)
    : width_(width), height_(height), plane_(arena.Take(static_cast<size_t>(width) * height)) {}

// A copy always gets a fresh heap plane, even when the source came from an arena. The copy is
// skipped for an empty picture.
ChannelPicture::ChannelPicture(const ChannelPicture& other) : width_(other.width_), height_(other.height_) {
    const size_t n = static_cast<size_t>(PixelCount());
    plane_ = std::shared_ptr<uint8_t>(new uint8_t[n], std::default_delete<uint8_t[]>());
    if (n) std::memcpy(plane_.get(), other.plane_.get(), n);
}

ChannelPicture& ChannelPicture::operator=(const ChannelPicture& other) {
    // Self-assignment is skipped. Otherwise the plane is replaced by a fresh deep copy made by the
    // copy constructor.
    if (this != &other) *this = ChannelPicture(other);
    return *this;
}

// This writes a bitmap file header and a 40-byte info header: one plane, 24 bits per pixel, and
// fields left at zero by the memset. For example, a 2 x 2 picture gives 12 data bytes and a file
// size of kPixOffset + 12. A positive height marks the rows as stored bottom first.
void WriteBitmapHeader(uint8_t* h, int width, int height) {
    std::memset(h, 0, kPixOffset);
    const uint32_t dataBytes = static_cast<uint32_t>(3ull * width * height);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, kPixOffset + dataBytes);
    Put32(h + 10, kPixOffset);
    Put32(h + 14, 40);
    Put32(h + 18, static_cast<uint32_t>(width));
    Put32(h + 22, static_cast<uint32_t>(height));
    Put16(h + 26, 1);
    Put16(h + 28, 24);
    Put32(h + 34, dataBytes);
}

void ChannelPicture::ByteImageInto(std::vector<uint8_t>& out) const {
    out.resize(ImageLength());
    WriteBitmapHeader(out.data(), width_, height_);
    uint8_t* d = out.data() + kPixOffset;
    const uint8_t* plane = plane_.get();
    // Each grey value becomes three equal bytes, one per colour, in plane order.
    for (int64_t k = 0, n = PixelCount(); k < n; ++k) {
        const uint8_t v = plane[k];
        d[0] = v;
        d[1] = v;
        d[2] = v;
        d += 3;
    }
}

std::vector<uint8_t> ChannelPicture::ByteImage() const {
    std::vector<uint8_t> out;
    ByteImageInto(out);
    return out;
}

ChannelPicture ChannelPicture::FromByteImage(const std::vector<uint8_t>& image, int width, int height) {
    ChannelPicture p(width, height);
    // Only the length is checked. Width and height come from the arguments, not from the header.
    if (image.size() < p.ImageLength()) throw std::invalid_argument("byte image too short");
    const uint8_t* s = image.data() + kPixOffset;
    uint8_t* plane = p.plane_.get();
    for (int64_t k = 0, n = p.PixelCount(); k < n; ++k) {
        plane[k] = *s;
        s += 3;
    }
    return p;
}
