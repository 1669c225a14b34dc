/*
 * Turns one frame of the two channel planes into RGB32 pixels through two 256-entry tables, built
 * on each call from the scheme and the display tables, so each pixel costs two lookups and an OR.
 * RenderMovieFrame draws the whole frame; RenderClipFrame draws its top-left part into a reused
 * 512 x 512 picture.
 */
#include "movie/composite.h"

#include <algorithm>
#include <cstring>

namespace {

const ColorScheme kSchemes[kColorSchemeCount] = {
    {0, 1, 2, "Blue", "Green"},   {0, 2, 1, "Blue", "Red"},      {1, 0, 2, "Green", "Blue"},
    {2, 0, 1, "Green", "Red"},    {1, 2, 0, "Red", "Blue"},      {2, 1, 0, "Red", "Green"},
    {0, 1, 1, "Blue", "Yellow"},  {1, 0, 1, "Green", "Magenta"}, {1, 1, 0, "Red", "Cyan"},
    {0, 0, 1, "Cyan", "Red"},     {0, 1, 0, "Magenta", "Green"}, {1, 0, 0, "Yellow", "Blue"},
};

// Renders the top-left dw x dh pixels of a frame into rows of RGB32 pixels.
void RenderRows(const MovieComposite& c, int frame, const ColorScheme& s, uchar* dst, qsizetype stride, int dw, int dh) {
    // Output pixel = nucleus part | signal part: each output byte takes exactly one source byte.
    uint32_t lutN[256], lutS[256];
    const int source[3] = {s.BC, s.GC, s.RC};  // output blue, green, red
    for (int v = 0; v < 256; ++v) {
        uint32_t n = 0, g = 0;
        for (int o = 0; o < 3; ++o) {
            // Byte o runs blue, green, red from the lowest byte, as in Qt's 0xffRRGGBB. Example,
            // scheme 7 (0, 1, 1), Tb[b] = 0x40, Tg[g] = 0x80: lutN 0xFF000040, lutS 0x00808000,
            // pixel 0xFF808040.
            if (source[o] == 0) n |= static_cast<uint32_t>(c.Tb[v] & 0xFF) << (8 * o);
            if (source[o] == 1) g |= static_cast<uint32_t>(c.Tg[v] & 0xFF) << (8 * o);
        }
        lutN[v] = 0xFF000000u | n;
        lutS[v] = g;
    }
    const ChannelPicture& gp = c.green[frame];
    const ChannelPicture& bp = c.blue[frame];
    const int w = gp.Width(), h = gp.Height();
    for (int y = 0; y < dh; ++y) {
        const size_t from = static_cast<size_t>(h - 1 - y) * w;  // planes are stored bottom row first
        const uint8_t* g = gp.Plane() + from;
        const uint8_t* b = bp.Plane() + from;
        auto* out = reinterpret_cast<uint32_t*>(dst + y * stride);
        for (int x = 0; x < dw; ++x) out[x] = lutN[b[x]] | lutS[g[x]];
    }
}

}  // namespace

// Clamps first: 0 gives scheme 1, 20 gives scheme 12.
const ColorScheme& MovieColorScheme(int scheme) { return kSchemes[std::clamp(scheme, 1, kColorSchemeCount) - 1]; }

MovieComposite ShareComposite(const std::vector<ChannelPicture>& green, const std::vector<ChannelPicture>& blue,
                              const tt& Tb, const tt& Tg) {
    MovieComposite c;
    // Frames pair by index; the longer series' extra frames are left out.
    const size_t n = std::min(green.size(), blue.size());
    c.green.reserve(n);
    c.blue.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        c.green.push_back(green[i].Share());
        c.blue.push_back(blue[i].Share());
    }
    c.Tb = Tb;
    c.Tg = Tg;
    return c;
}

void RenderMovieFrame(const MovieComposite& c, int frame, const ColorScheme& scheme, QImage& out) {
    if (frame < 0 || frame >= c.FrameCount()) return;
    const QSize size(c.Width(), c.Height());
    if (out.size() != size || out.format() != QImage::Format_RGB32) out = QImage(size, QImage::Format_RGB32);
    // An empty composite has size 0 x 0, which gives a null picture.
    if (out.isNull()) return;
    RenderRows(c, frame, scheme, out.bits(), out.bytesPerLine(), size.width(), size.height());
}

void RenderClipFrame(const MovieComposite& c, int frame, const ColorScheme& scheme, QImage& work) {
    const QSize size(kClipFrameSize, kClipFrameSize);
    if (work.size() != size || work.format() != QImage::Format_RGB32) {
        work = QImage(size, QImage::Format_RGB32);
        // Black only on creation. A 640 x 480 movie draws 512 x 480, so rows 480 to 511 stay black
        // from this fill.
        work.fill(0xFF000000u);
    }
    if (frame < 0 || frame >= c.FrameCount()) return;
    const int dw = std::min(c.Width(), kClipFrameSize), dh = std::min(c.Height(), kClipFrameSize);
    RenderRows(c, frame, scheme, work.bits(), work.bytesPerLine(), dw, dh);
}
