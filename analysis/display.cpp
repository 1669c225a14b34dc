/*
 * Turns a stored channel frame into the grey RGB32 image a display shows. The size is clamped to
 * 512 x 512, and the image is reused when its size and format already fit. Each pixel is then
 * looked up in a 256-entry palette built from the transfer table.
 */
#include "analysis/display.h"

#include <algorithm>

QSize DisplayImageSize(int width, int height) {
    return QSize(std::clamp(width, 0, kDisplaySize), std::clamp(height, 0, kDisplaySize));
}

void PrepareDisplayImage(QImage& out, QSize size) {
    if (size.isEmpty()) {
        out = QImage();
        return;
    }
    if (out.size() != size || out.format() != QImage::Format_RGB32)
        out = QImage(size, QImage::Format_RGB32);
}

void MapChannelPicture(const ChannelPicture& pic, const tt& T, QImage& out) {
    PrepareDisplayImage(out, DisplayImageSize(pic.Width(), pic.Height()));
    if (out.isNull()) return;
    // A shown byte is the low 8 bits of its table entry (the entries are 0..255 anyway).
    uint32_t grey[256];
    // Multiplying by 0x010101 copies the byte into red, green and blue: T[v] = 128 gives
    // 0xFF808080.
    for (int v = 0; v < 256; ++v) grey[v] = 0xFF000000u | 0x010101u * static_cast<uint32_t>(T[v] & 0xFF);

    const int w = pic.Width();
    const int h = pic.Height();
    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        // Only the first dw bytes of each stored row are used, so a frame wider than 512 loses its
        // right part.
        const uint8_t* src = pic.Plane() + static_cast<size_t>(h - 1 - y) * w;
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < dw; ++x) dst[x] = grey[src[x]];
    }
}
