#include "core/channelpicture.h"

#include <cstring>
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

ChannelPicture::ChannelPicture(int width, int height)
    : width_(width), height_(height), plane_(static_cast<size_t>(width) * height, 0) {}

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
    for (uint8_t v : plane_) {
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
    if (image.size() < p.ImageLength()) throw std::invalid_argument("byte image too short");
    const uint8_t* s = image.data() + kPixOffset;
    for (auto& v : p.plane_) {
        v = *s;
        s += 3;
    }
    return p;
}
