#include "detection/overlay.h"

#include <stdexcept>
#include <string>

#include <QPainter>
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One display row from a detection on one byte per pixel: the class picture's colours into cls
// and, when green is given, the composite into comp (greenByte: the low byte of rc per value).
// After PaintClassCodes a pixel without a class code is no nucleus pixel, so its triplet is
// (v, v, 0) from the low cut-off on and (0, 0, 0) below it.
void DetectionRow(const uint8_t* b, const uint8_t* c, const uint8_t* green, const uint8_t* greenByte,
                  const ClassColours& colours, int low, int count, uint32_t* cls, uint32_t* comp) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i fromL = _mm_set1_epi8(static_cast<char>(low >= 256 ? 255 : std::max(low, 0)));
    const __m128i greyOn = _mm_set1_epi8(static_cast<char>(low >= 256 ? 0 : 0xFF));
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i blueCode = _mm_set1_epi8(NucleiWorkspace::kClassCode);
    const __m128i redCode = _mm_set1_epi8(NucleiWorkspace::kClassCode + 1);
    const __m128i yellowCode = _mm_set1_epi8(NucleiWorkspace::kClassCode + 2);
    for (; x + 16 <= count; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        const __m128i grey = _mm_and_si128(v, _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, fromL), v), greyOn));
        const __m128i plain = _mm_and_si128(_mm_cmpeq_epi8(cc, zero), grey);
        const __m128i isBlue = _mm_cmpeq_epi8(cc, blueCode), isRed = _mm_cmpeq_epi8(cc, redCode);
        const __m128i isYellow = _mm_cmpeq_epi8(cc, yellowCode);
        const __m128i B = _mm_or_si128(plain, isBlue);
        if (cls) {
            const __m128i G = _mm_or_si128(plain, isYellow), R = _mm_or_si128(isRed, isYellow);
            const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
            const __m128i raLo = _mm_unpacklo_epi8(R, ones), raHi = _mm_unpackhi_epi8(R, ones);
            __m128i* d = reinterpret_cast<__m128i*>(cls + x);
            _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
            _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
        }
        if (comp) {
            uint64_t lo = 0, hi = 0;
            for (int i = 7; i >= 0; --i) {
                lo = lo << 8 | greenByte[green[x + i]];
                hi = hi << 8 | greenByte[green[x + 8 + i]];
            }
            const __m128i G = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
            const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
            const __m128i raLo = _mm_unpacklo_epi8(zero, ones), raHi = raLo;
            __m128i* d = reinterpret_cast<__m128i*>(comp + x);
            _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
            _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
        }
    }
#endif
    for (; x < count; ++x) {
        const uint32_t colour = colours.At(b[x], c[x]);
        if (cls) cls[x] = colour;
        if (comp) comp[x] = 0xFF000000u | uint32_t(greenByte[green[x]]) << 8 | (colour & 0xFF);
    }
}
}  // namespace

void BuildGreenComposite(const ChannelPicture& green, const ChannelPicture& blue, const NucleiThresholds& th,
                         const NucleiWorkspace& ws, const tt& rc, QImage& out) {
    RequireDetection(blue, ws, "BuildGreenComposite");
    const int w = green.Width(), h = green.Height();
    if (w != blue.Width() || h != blue.Height())
        throw std::invalid_argument("BuildGreenComposite: green and blue pictures differ in size");
    PrepareDisplayImage(out, DisplayImageSize(w, h));
    if (out.isNull()) return;
    uint8_t greenByte[256];
    for (int v = 0; v < 256; ++v) greenByte[v] = static_cast<uint8_t>(rc[v] & 0xFF);
    const ClassColours colours(th);
    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        const size_t row = static_cast<size_t>(h - 1 - y) * w;
        DetectionRow(blue.Plane() + row, ws.codes.data() + row, green.Plane() + row, greenByte, colours,
                     th.lowCutOff, dw, nullptr, reinterpret_cast<uint32_t*>(out.scanLine(y)));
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
        DetectionRow(blue.Plane() + row, ws.codes.data() + row, nullptr, nullptr, colours, th.lowCutOff, dw,
                     reinterpret_cast<uint32_t*>(out.scanLine(y)), nullptr);
    }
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
