/*
 * Turns a frame's nuclei detection into display images and draws the cell overlays. The byte-image
 * forms convert a thresholded class picture directly. The workspace forms all go through
 * DrawDetection, which checks the workspace, prepares the images, fills a DetectionRows and lets
 * DrawRows draw each display row, either with AVX-512 or with SSE2 plus a plain tail; both ways
 * give the colours ClassColours gives. They read the per-pixel codes that DetectNuclei with
 * paintClasses, or PaintClassCodes, leaves in the workspace, so one of these must run on the same
 * picture first. Rows are stored from the bottom, so display row y shows stored row h - 1 - y.
 */
#include "detection/overlay.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <QPainter>
#include <algorithm>

#include "analysis/display.h"
#include "evaluation/graphs.h"
#include "detection/vectors.h"

namespace {
// Throws invalid_argument naming the caller when a size is negative or the picture has fewer than
// kPixOffset + 3 * width * height bytes.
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
    // These are opaque words with only the green channel set, from the low byte of rc. Each pixel
    // below is then one lookup ORed with the class picture's blue byte, and red stays 0.
    for (int v = 0; v < 256; ++v) greenPart[v] = 0xFF000000u | static_cast<uint32_t>(rc[v] & 0xFF) << 8;

    const int dw = out.width(), dh = out.height();
    for (int y = 0; y < dh; ++y) {
        // Because stored rows run from the bottom, display row 0 reads stored row h - 1.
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
        // The stored triplet is blue, green, red, so c[2] lands in the red channel of the
        // 0xAARRGGBB word.
        for (int x = 0; x < dw; ++x, c += 3) dst[x] = 0xFF000000u | c[2] << 16 | c[1] << 8 | c[0];
    }
}

namespace {
void RequireDetection(const ChannelPicture& blue, const NucleiWorkspace& ws, const char* what) {
    // Holds compares only the size of the codes with the picture, not whether they came from a
    // detection of this picture.
    if (!ws.Holds(blue.Width(), blue.Height()))
        throw std::invalid_argument(std::string(what) + ": no detection of a " + std::to_string(blue.Width()) +
                                    " x " + std::to_string(blue.Height()) + " picture");
}

// Display colours (RGB32) of the class picture: by code for nucleus pixels, by blue value else.
struct ClassColours {
    uint32_t byValue[256], byClass[3];
    // byValue colours a pixel of no nucleus like the thresholded byte image, and byClass colours
    // the three classes as ClassTriplet does.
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
        // Both lookups come before the choice, so it needs no branch. kClassCode has its low two
        // bits clear, so c & 3 is the class: 0x11 gives 1, red. For c = 0 the class lookup is
        // discarded.
        const uint32_t byV = byValue[v], byC = byClass[c & 3];
        return c ? byC : byV;
    }
};

// The table bytes of 8 values, packed in their order: eight independent look-ups into one word.
inline uint64_t LookUp8(const uint8_t* table, const uint8_t* values) {
    uint64_t v;
    std::memcpy(&v, values, 8);
    uint64_t r = 0;
#pragma GCC unroll 8
    // On a little-endian machine byte j of the loaded word is values[j], so byte j of the result
    // is table[values[j]]. For values 3, 7, ... the result holds table[3], table[7], .... This
    // supplies the green bytes that the SSE2 path cannot look up inside a register.
    for (int j = 0; j < 8; ++j) r |= uint64_t{table[(v >> (8 * j)) & 0xFF]} << (8 * j);
    return r;
}

// One display row from a detection on one byte per pixel: the class picture's colours into cls
// and, when green is given, the composite into comp (greenByte: the low byte of rc per value).
// After PaintClassCodes a pixel without a class code is no nucleus pixel, so its triplet is
// (v, v, 0) from the low cut-off on and (0, 0, 0) below it. Pixels x .. count - 1 only.
void DetectionRow(const uint8_t* b, const uint8_t* c, const uint8_t* green, const uint8_t* greenByte,
                  const ClassColours& colours, int low, int x, int count, uint32_t* cls, uint32_t* comp) {
#if defined(__SSE2__)
    // A low cut-off above 255 cannot be reached, so greyOn then clears every grey byte. A negative
    // low lets every value through.
    const __m128i fromL = _mm_set1_epi8(static_cast<char>(low >= 256 ? 255 : std::max(low, 0)));
    const __m128i greyOn = _mm_set1_epi8(static_cast<char>(low >= 256 ? 0 : 0xFF));
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i blueCode = _mm_set1_epi8(NucleiWorkspace::kClassCode);
    const __m128i redCode = _mm_set1_epi8(NucleiWorkspace::kClassCode + 1);
    const __m128i yellowCode = _mm_set1_epi8(NucleiWorkspace::kClassCode + 2);
    for (; x + 16 <= count; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        // max(v, fromL) == v is the unsigned test v >= low. grey is v there and 0 below it, giving
        // the (v, v, 0) or (0, 0, 0) of a pixel with code 0.
        const __m128i grey = _mm_and_si128(v, _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, fromL), v), greyOn));
        const __m128i plain = _mm_and_si128(_mm_cmpeq_epi8(cc, zero), grey);
        const __m128i isBlue = _mm_cmpeq_epi8(cc, blueCode), isRed = _mm_cmpeq_epi8(cc, redCode);
        const __m128i isYellow = _mm_cmpeq_epi8(cc, yellowCode);
        // B is 255 for blue-class pixels, the grey value for code 0, and 0 for red and yellow
        // pixels.
        const __m128i B = _mm_or_si128(plain, isBlue);
        if (cls) {
            const __m128i G = _mm_or_si128(plain, isYellow), R = _mm_or_si128(isRed, isYellow);
            // Interleaving B with G and R with 0xFF, then joining the two pair vectors by 16 bits,
            // gives B, G, R, A per pixel, the little-endian 0xAARRGGBB word. The four stores hold
            // pixels 0-3, 4-7, 8-11 and 12-15.
            const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
            const __m128i raLo = _mm_unpacklo_epi8(R, ones), raHi = _mm_unpackhi_epi8(R, ones);
            __m128i* d = reinterpret_cast<__m128i*>(cls + x);
            _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
            _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
        }
        if (comp) {
            // _mm_set_epi64x takes the high word first, so pixels 8-15 go in the high half and 0-7
            // in the low half.
            const __m128i G = _mm_set_epi64x(static_cast<int64_t>(LookUp8(greenByte, green + x + 8)),
                                             static_cast<int64_t>(LookUp8(greenByte, green + x)));
            const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
            // Every composite pixel has red 0 and alpha 255, so one constant pair vector serves
            // both halves; its blue is the class picture's blue byte B.
            const __m128i raLo = _mm_unpacklo_epi8(zero, ones), raHi = raLo;
            __m128i* d = reinterpret_cast<__m128i*>(comp + x);
            _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
            _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
            _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
        }
    }
#endif
    // The tail, and the whole row without SSE2, uses ClassColours, which gives the same colours.
    // The composite keeps only the blue byte of the class colour.
    for (; x < count; ++x) {
        const uint32_t colour = colours.At(b[x], c[x]);
        if (cls) cls[x] = colour;
        if (comp) comp[x] = 0xFF000000u | uint32_t(greenByte[green[x]]) << 8 | (colour & 0xFF);
    }
}

// The display rows of a detection: row y of the images shows stored row h - 1 - y.
struct DetectionRows {
    const uint8_t *blue, *codes, *green;  // green: nullptr without a composite
    int width, height;                    // of the frame
    int dw, dh;                           // of the display images
    uint8_t *cls, *comp;                  // top rows of the images (either may be nullptr)
    qsizetype clsStride, compStride;      // bytes per image row
    uint8_t greenByte[256];               // low byte of the green transfer table per value
    int low;                              // low cut-off
};

#if TARNIX_WIDE_VECTORS
// The rows with AVX-512, 64 pixels per step. The byte vectors are first put in the order the
// in-lane unpacking to 32-bit pixels undoes (a transpose of their sixteen 4-byte groups); the
// green table is looked up by two-table byte permutes on the low seven bits of a value and a
// blend on its top bit. A row's last pixels short of 64 go the SSE2 way.
TARNIX_TARGET_WIDE void DrawRowsWide(const DetectionRows& r, const ClassColours& colours) {
    // The unpacks work inside each 16-byte lane, so lane L is loaded with the 4-byte groups L, L +
    // 4, L + 8 and L + 12. After both unpack steps, lane L of the first store holds pixels 4L to
    // 4L + 3, so the four stores cover pixels 0-15, 16-31, 32-47 and 48-63 in order.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i fromL = _mm512_set1_epi8(static_cast<char>(std::clamp(r.low, 0, 255)));
    // No value reaches a low cut-off above 255, so the grey mask is then empty. fromL is clamped
    // only so that it fits in a byte.
    const __mmask64 greyOn = r.low >= 256 ? 0 : ~__mmask64{0};
    const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi8(static_cast<char>(0xFF));
    const __m512i blueCode = _mm512_set1_epi8(NucleiWorkspace::kClassCode);
    const __m512i redCode = _mm512_set1_epi8(NucleiWorkspace::kClassCode + 1);
    const __m512i yellowCode = _mm512_set1_epi8(NucleiWorkspace::kClassCode + 2);
    const __m512i noRedOpaque = _mm512_unpacklo_epi8(zero, ones);  // red 0, alpha 255
    // The 256-byte green table sits in four registers: t0:t1 hold values 0-127 and t2:t3 hold
    // values 128-255.
    const __m512i t0 = _mm512_loadu_si512(r.greenByte), t1 = _mm512_loadu_si512(r.greenByte + 64);
    const __m512i t2 = _mm512_loadu_si512(r.greenByte + 128), t3 = _mm512_loadu_si512(r.greenByte + 192);
    for (int y = 0; y < r.dh; ++y) {
        const size_t row = static_cast<size_t>(r.height - 1 - y) * r.width;
        const uint8_t* b = r.blue + row;
        const uint8_t* c = r.codes + row;
        const uint8_t* g = r.green ? r.green + row : nullptr;
        uint32_t* cls = r.cls ? reinterpret_cast<uint32_t*>(r.cls + y * r.clsStride) : nullptr;
        uint32_t* comp = r.comp ? reinterpret_cast<uint32_t*>(r.comp + y * r.compStride) : nullptr;
        int x = 0;
        for (; x + 64 <= r.dw; x += 64) {
            const __m512i v = _mm512_maskz_permutexvar_epi32(0xFFFF, order, _mm512_loadu_si512(b + x));
            const __m512i cc = _mm512_maskz_permutexvar_epi32(0xFFFF, order, _mm512_loadu_si512(c + x));
            const __mmask64 plain = _mm512_cmpeq_epi8_mask(cc, zero);
            // Grey bytes are kept only for code-0 pixels at or above the low cut-off; every other
            // byte starts as 0.
            const __m512i grey = _mm512_maskz_mov_epi8(plain & greyOn & _mm512_cmpge_epu8_mask(v, fromL), v);
            const __mmask64 isRed = _mm512_cmpeq_epi8_mask(cc, redCode);
            const __mmask64 isYellow = _mm512_cmpeq_epi8_mask(cc, yellowCode);
            const __m512i B = _mm512_mask_mov_epi8(grey, _mm512_cmpeq_epi8_mask(cc, blueCode), ones);
            if (cls) {
                const __m512i G = _mm512_mask_mov_epi8(grey, isYellow, ones);
                const __m512i R = _mm512_maskz_mov_epi8(isRed | isYellow, ones);
                const __m512i bgLo = _mm512_unpacklo_epi8(B, G), bgHi = _mm512_unpackhi_epi8(B, G);
                const __m512i raLo = _mm512_unpacklo_epi8(R, ones), raHi = _mm512_unpackhi_epi8(R, ones);
                _mm512_storeu_si512(cls + x, _mm512_unpacklo_epi16(bgLo, raLo));
                _mm512_storeu_si512(cls + x + 16, _mm512_unpackhi_epi16(bgLo, raLo));
                _mm512_storeu_si512(cls + x + 32, _mm512_unpacklo_epi16(bgHi, raHi));
                _mm512_storeu_si512(cls + x + 48, _mm512_unpackhi_epi16(bgHi, raHi));
            }
            if (comp) {
                const __m512i gv = _mm512_maskz_permutexvar_epi32(0xFFFF, order, _mm512_loadu_si512(g + x));
                // Each two-table permute uses only the low seven bits of a value, and the top bit
                // picks the pair. Value 200 has its top bit set and low bits 72, so it takes byte
                // 72 of t2:t3, which is greenByte[200].
                const __m512i G = _mm512_mask_blend_epi8(_mm512_movepi8_mask(gv), _mm512_permutex2var_epi8(t0, gv, t1),
                                                         _mm512_permutex2var_epi8(t2, gv, t3));
                const __m512i bgLo = _mm512_unpacklo_epi8(B, G), bgHi = _mm512_unpackhi_epi8(B, G);
                _mm512_storeu_si512(comp + x, _mm512_unpacklo_epi16(bgLo, noRedOpaque));
                _mm512_storeu_si512(comp + x + 16, _mm512_unpackhi_epi16(bgLo, noRedOpaque));
                _mm512_storeu_si512(comp + x + 32, _mm512_unpacklo_epi16(bgHi, noRedOpaque));
                _mm512_storeu_si512(comp + x + 48, _mm512_unpackhi_epi16(bgHi, noRedOpaque));
            }
        }
        // When fewer than 64 pixels are left, they go through DetectionRow from x, which gives the
        // same colours.
        if (x < r.dw) DetectionRow(b, c, g, r.greenByte, colours, r.low, x, r.dw, cls, comp);
    }
}
#endif

void DrawRows(const DetectionRows& r, const ClassColours& colours) {
#if TARNIX_WIDE_VECTORS
    // The choice is read on every call, so SetDetectionVectors takes effect at the next drawing.
    if (DetectionUsesWideVectors()) {
        DrawRowsWide(r, colours);
        return;
    }
#endif
    for (int y = 0; y < r.dh; ++y) {
        const size_t row = static_cast<size_t>(r.height - 1 - y) * r.width;
        DetectionRow(r.blue + row, r.codes + row, r.green ? r.green + row : nullptr, r.greenByte, colours, r.low,
                     0, r.dw, r.cls ? reinterpret_cast<uint32_t*>(r.cls + y * r.clsStride) : nullptr,
                     r.comp ? reinterpret_cast<uint32_t*>(r.comp + y * r.compStride) : nullptr);
    }
}

// The class picture into classImage (when given) and the composite of green into composite
// (when given), in one sweep over the frame.
void DrawDetection(const ChannelPicture& blue, const NucleiThresholds& th, const NucleiWorkspace& ws,
                   QImage* classImage, const ChannelPicture* green, const tt* rc, QImage* composite, const char* what) {
    RequireDetection(blue, ws, what);
    const int w = blue.Width(), h = blue.Height();
    // green and rc are dereferenced only when composite is given, so a caller asking for a
    // composite must pass both.
    if (composite && (green->Width() != w || green->Height() != h))
        throw std::invalid_argument(std::string(what) + ": green and blue pictures differ in size");
    const QSize size = DisplayImageSize(w, h);
    if (classImage) PrepareDisplayImage(*classImage, size);
    if (composite) PrepareDisplayImage(*composite, size);
    // Nothing is drawn for an empty display size, but the images have already been through
    // PrepareDisplayImage.
    if (size.isEmpty()) return;
    DetectionRows r;
    r.blue = blue.Plane();
    r.codes = ws.PixelCodes();
    r.green = composite ? green->Plane() : nullptr;
    r.width = w;
    r.height = h;
    r.dw = size.width();
    r.dh = size.height();
    r.cls = classImage ? classImage->bits() : nullptr;
    r.clsStride = classImage ? classImage->bytesPerLine() : 0;
    r.comp = composite ? composite->bits() : nullptr;
    r.compStride = composite ? composite->bytesPerLine() : 0;
    // Without a composite the table is all zeros and rc is never read.
    for (int v = 0; v < 256; ++v) r.greenByte[v] = composite ? static_cast<uint8_t>((*rc)[v] & 0xFF) : 0;
    r.low = th.lowCutOff;
    // ClassColours is built from th on each call, so a changed threshold shows at the next
    // drawing.
    DrawRows(r, ClassColours(th));
}
}  // namespace

void BuildGreenComposite(const ChannelPicture& green, const ChannelPicture& blue, const NucleiThresholds& th,
                         const NucleiWorkspace& ws, const tt& rc, QImage& out) {
    DrawDetection(blue, th, ws, nullptr, &green, &rc, &out, "BuildGreenComposite");
}

void ClassPictureToImage(const ChannelPicture& blue, const NucleiThresholds& th, const NucleiWorkspace& ws,
                         QImage& out) {
    DrawDetection(blue, th, ws, &out, nullptr, nullptr, nullptr, "ClassPictureToImage");
}

void DrawDetectionPictures(const ChannelPicture& green, const ChannelPicture& blue, const NucleiThresholds& th,
                           const NucleiWorkspace& ws, const tt& rc, QImage& classImage, QImage& composite) {
    DrawDetection(blue, th, ws, &classImage, &green, &rc, &composite, "DrawDetectionPictures");
}

int64_t PressPosition(int X, int Y, int H, int32_t rowBytes, int32_t pixOffset) {
    // For example, H 100, Y 10, X 4 and rowBytes 300 give 90 * 300 + 12 = 27012 past pixOffset.
    return (int64_t{H} - Y) * rowBytes + pixOffset + 3 * int64_t{X};
}

int32_t PickCell(const AON& cells, int64_t p) {
    // Returns the first cell, in list order, with any position less than 7 bytes from p, which is
    // two pixels either way in one stored row. For p 1000, q 1006 matches but 1007 does not. -5
    // means no cell was hit.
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

void DrawCellNumbers(QImage& img, const AON& cells, int frameWidth, int frameHeight, int shrink) {
    if (img.isNull() || frameWidth <= 0 || frameHeight <= 0) return;
    shrink = std::max(shrink, 1);
    for (size_t j = 0; j < cells.size(); ++j) {
        // CellCentre throws on an empty cell, so such cells get no marker, and their numbers are
        // skipped, not reused.
        if (cells[j].index.empty()) continue;
        // The centre is in full-frame display coordinates; dividing by shrink (at least 1) places
        // it on a reduced image.
        const QPoint full = CellCentre(cells[j].index, kPixOffset, 3 * frameWidth, frameHeight);
        const QPoint c(full.x() / shrink, full.y() / shrink);
        DrawCrossMarker(img, c, Qt::white);
        // The number beside the cross, kept inside the picture near its edges.
        const QString number = QString::number(j);
        const QSize size = SmallTextSize(number);
        // The text sits 3 right of and 13 above the cross. std::max keeps the clamp range valid
        // when the text is wider or taller than the image.
        const int x = std::clamp(c.x() + 3, 0, std::max(0, img.width() - size.width()));
        const int y = std::clamp(c.y() - 13, 0, std::max(0, img.height() - size.height()));
        DrawSmallText(img, x, y, number, 0xFFFFFFFFu);
    }
}

void DrawCellsInClassColours(QImage& img, const AON& cells, int frameWidth, int frameHeight, int shrink) {
    if (img.isNull() || frameWidth <= 0 || frameHeight <= 0) return;
    shrink = std::max(shrink, 1);
    const int64_t pixels = int64_t{frameWidth} * frameHeight;
    for (const nucdata& cell : cells) {
        uint8_t t[3];
        ClassTriplet(cell.kleur, t);
        const QRgb colour = 0xFF000000u | uint32_t(t[2]) << 16 | uint32_t(t[1]) << 8 | t[0];
        for (uint32_t p : cell.index) {
            const int64_t k = PixelIndex(p);
            if (k < 0 || k >= pixels) continue;
            const int column = int(k % frameWidth), rowFromBottom = int(k / frameWidth);
            const int row = frameHeight - 1 - rowFromBottom;
            // Only pixels on every shrink-th column and row are plotted. With shrink 2, column 6
            // row 4 goes to (3, 2), and column 7 is skipped.
            if (column % shrink || row % shrink) continue;
            const int x = column / shrink, y = row / shrink;
            if (x < img.width() && y < img.height()) img.setPixel(x, y, colour);
        }
    }
}
