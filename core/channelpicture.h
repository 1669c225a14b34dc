// Grey channel picture: one byte per pixel, rows bottom first, numbered by the pixel positions
// of its 24-bit byte image (PixOffset + 1 + 3k for pixel k).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int32_t kPixOffset = 54;  // bitmap file header + info header

// 1-based position of the blue byte of pixel k in the byte image, and back.
inline int64_t PixelPosition(int64_t k, int32_t pixOffset = kPixOffset) { return pixOffset + 1 + 3 * k; }
inline int64_t PixelIndex(int64_t position, int32_t pixOffset = kPixOffset) {
    return (position - pixOffset - 1) / 3;
}

// The size of a huge page: blocks of HugePageBlock are whole ones, aligned to one.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// A block of n bytes (rounded up to huge pages) aligned to a huge page, on transparent huge pages
// where the system offers them, so that the first touch of a fresh buffer costs a page fault per
// 2 MiB instead of per 4 KiB. Unmapped when its last owner goes; std::bad_alloc when the system
// gives no room.
std::shared_ptr<uint8_t> HugePageBlock(size_t n);

// Storage for the planes of a whole movie: large blocks on transparent huge pages where the
// system offers them, handed out in slices, so loading pays few page faults and no zero-fill.
class PlaneArena {
public:
    // firstBlockBytes: the expected total (e.g. planes x frames of the header); later blocks 64 MiB.
    explicit PlaneArena(size_t firstBlockBytes = 0);
    // Uninitialised storage of n bytes, kept alive by the returned pointer.
    std::shared_ptr<uint8_t> Take(size_t n);

private:
    std::shared_ptr<uint8_t> block_;
    size_t used_ = 0, size_ = 0, next_ = 0;
};

class ChannelPicture {
public:
    ChannelPicture() = default;
    ChannelPicture(int width, int height);                     // all pixels 0
    ChannelPicture(int width, int height, PlaneArena& arena);  // pixels not set
    // Copies are independent pictures; moves keep the storage.
    ChannelPicture(const ChannelPicture& other);
    ChannelPicture& operator=(const ChannelPicture& other);
    ChannelPicture(ChannelPicture&&) noexcept = default;
    ChannelPicture& operator=(ChannelPicture&&) noexcept = default;
    // A picture that shares this one's pixels, no copy: for readers of a series that stays
    // unchanged (the loaded planes); the pixels live as long as either picture.
    ChannelPicture Share() const {
        ChannelPicture p;
        p.width_ = width_;
        p.height_ = height_;
        p.plane_ = plane_;
        return p;
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return PixelCount() == 0; }
    int64_t PixelCount() const { return static_cast<int64_t>(width_) * height_; }

    // Pixel k = rowFromBottom * width + column.
    uint8_t* Plane() { return plane_.get(); }
    const uint8_t* Plane() const { return plane_.get(); }
    uint8_t At(int column, int rowFromBottom) const {
        return plane_.get()[static_cast<size_t>(rowFromBottom) * width_ + column];
    }
    void Set(int column, int rowFromBottom, uint8_t v) {
        plane_.get()[static_cast<size_t>(rowFromBottom) * width_ + column] = v;
    }
    // Value of the pixel whose byte (blue, green or red) sits at the 1-based position.
    uint8_t ValueAtPosition(int64_t position) const {
        return plane_.get()[static_cast<size_t>((position - kPixOffset - 1) / 3)];
    }

    // Length of the byte image: header plus 3 bytes per pixel, no row padding.
    size_t ImageLength() const { return kPixOffset + 3 * static_cast<size_t>(PixelCount()); }
    // The 24-bit byte image (header with the pixel offset in bytes 10..13, then B = G = R per pixel).
    std::vector<uint8_t> ByteImage() const;
    void ByteImageInto(std::vector<uint8_t>& out) const;
    // Picture from a byte image of this layout: the blue byte of every pixel is its value.
    static ChannelPicture FromByteImage(const std::vector<uint8_t>& image, int width, int height);

    size_t MemoryBytes() const { return static_cast<size_t>(PixelCount()) + sizeof(*this); }

private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<uint8_t> plane_;
};

// Writes the 54-byte bitmap header of a w x h 24-bit picture without row padding.
void WriteBitmapHeader(uint8_t* header, int width, int height);
