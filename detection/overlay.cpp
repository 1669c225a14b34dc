#include "detection/overlay.h"

#include <stdexcept>
#include <string>

#include <QPainter>

#include "analysis/display.h"

namespace {
void RequireLength(const std::vector<uint8_t>& picture, int width, int height, const char* what) {
    const size_t need = kPixOffset + 3 * static_cast<size_t>(width) * static_cast<size_t>(height);
    if (width < 0 || height < 0 || picture.size() < need)
        throw std::invalid_argument(std::string(what) + ": class picture of " +
                                    std::to_string(picture.size()) + " bytes, a " +
                                    std::to_string(width) + " x " + std::to_string(height) +
                                    " picture needs " + std::to_string(need));
}
}  // namespace

void BuildGreenComposite(const ChannelPicture& green, const std::vector<uint8_t>& classPicture,
                         const tt& rc, QImage& out) {
    const int w = green.Width();
    const int h = green.Height();
    RequireLength(classPicture, w, h, "BuildGreenComposite");
    PrepareDisplayImage(out, DisplayImageSize(w, h));
    if (out.isNull()) return;
    uint32_t greenPart[256];
    for (int v = 0; v < 256; ++v) greenPart[v] = 0xFF000000u | static_cast<uint32_t>(rc[v] & 0xFF) << 8;

    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        const size_t row = static_cast<size_t>(h - 1 - y) * w;
        const uint8_t* g = green.Plane() + row;
        const uint8_t* c = classPicture.data() + kPixOffset + 3 * row;  // blue byte of the pixel
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < dw; ++x) dst[x] = greenPart[g[x]] | c[3 * x];
    }
}

void ClassPictureToImage(const std::vector<uint8_t>& classPicture, int width, int height, QImage& out) {
    RequireLength(classPicture, width, height, "ClassPictureToImage");
    PrepareDisplayImage(out, DisplayImageSize(width, height));
    if (out.isNull()) return;
    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        const uint8_t* c =
            classPicture.data() + kPixOffset + 3 * (static_cast<size_t>(height - 1 - y) * width);
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < dw; ++x, c += 3) dst[x] = 0xFF000000u | c[2] << 16 | c[1] << 8 | c[0];
    }
}

namespace {
void RequireDetection(const ChannelPicture& blue, const NucleiWorkspace& ws, const char* what) {
    if (ws.width != blue.Width() || ws.height != blue.Height() ||
        int64_t(ws.codes.size()) != blue.PixelCount())
        throw std::invalid_argument(std::string(what) + ": no detection of a " + std::to_string(blue.Width()) +
                                    " x " + std::to_string(blue.Height()) + " picture");
}

// Display colours (RGB32) of the class picture: by code for nucleus pixels, by blue value else.
struct ClassColours {
    uint32_t byValue[256], byClass[3];
    ClassColours(const NucleiThresholds& th) {
        auto rgb = [](const uint8_t* t) { return 0xFF000000u | uint32_t(t[2]) << 16 | uint32_t(t[1]) << 8 | t[0]; };
        const ThresholdTriplets triplets(th);
        for (int v = 0; v < 256; ++v) byValue[v] = rgb(triplets.t[v]);
        const TColor classes[3] = {clBlueClass, clRedClass, clYellowClass};
        for (int i = 0; i < 3; ++i) {
            uint8_t t[3];
            ClassTriplet(classes[i], t);
            byClass[i] = rgb(t);
        }
    }
    // The colour of a pixel with blue value v and code c (0 or kClassCode + class).
    uint32_t At(uint8_t v, uint8_t c) const {
        const uint32_t byV = byValue[v], byC = byClass[c & 3];
        return c ? byC : byV;
    }
};
}  // namespace

void BuildGreenComposite(const ChannelPicture& green, const ChannelPicture& blue, const NucleiThresholds& th,
                         const NucleiWorkspace& ws, const tt& rc, QImage& out) {
    RequireDetection(blue, ws, "BuildGreenComposite");
    const int w = green.Width(), h = green.Height();
    if (w != blue.Width() || h != blue.Height())
        throw std::invalid_argument("BuildGreenComposite: green and blue pictures differ in size");
    PrepareDisplayImage(out, DisplayImageSize(w, h));
    if (out.isNull()) return;
    uint32_t greenPart[256];
    for (int v = 0; v < 256; ++v) greenPart[v] = 0xFF000000u | static_cast<uint32_t>(rc[v] & 0xFF) << 8;
    const ClassColours colours(th);
    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        const size_t row = static_cast<size_t>(h - 1 - y) * w;
        const uint8_t* g = green.Plane() + row;
        const uint8_t* b = blue.Plane() + row;
        const uint8_t* c = ws.codes.data() + row;
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < dw; ++x) dst[x] = greenPart[g[x]] | (colours.At(b[x], c[x]) & 0xFF);
    }
}

void ClassPictureToImage(const ChannelPicture& blue, const NucleiThresholds& th, const NucleiWorkspace& ws,
                         QImage& out) {
    RequireDetection(blue, ws, "ClassPictureToImage");
    const int w = blue.Width(), h = blue.Height();
    PrepareDisplayImage(out, DisplayImageSize(w, h));
    if (out.isNull()) return;
    const ClassColours colours(th);
    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        const size_t row = static_cast<size_t>(h - 1 - y) * w;
        const uint8_t* b = blue.Plane() + row;
        const uint8_t* c = ws.codes.data() + row;
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < dw; ++x) dst[x] = colours.At(b[x], c[x]);
    }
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

int64_t PressPosition(int X, int Y, int H, int32_t rowBytes, int32_t pixOffset) {
    return (int64_t{H} - Y) * rowBytes + pixOffset + 3 * int64_t{X};
}

int32_t PickCell(const AON& cells, int64_t p) {
    for (size_t i = 0; i < cells.size(); ++i)
        for (uint32_t q : cells[i].index)
            if (p - int64_t{q} < 7 && int64_t{q} - p < 7) return static_cast<int32_t>(i);
    return -5;
}

void DrawCrossMarker(QImage& img, QPoint centre, QColor colour) {
    if (img.isNull()) return;
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int x = centre.x(), y = centre.y();
    // Filled one-pixel rectangles: exact pixels, clipped by the painter.
    painter.fillRect(QRect(x - 5, y, 11, 1), colour);
    painter.fillRect(QRect(x, y - 5, 1, 11), colour);
}
