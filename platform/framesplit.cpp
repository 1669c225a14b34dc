// A decoded frame split into the green and blue planes (FrameSource::SplitFrame): the RGB orders
// copied straight, planar full-range YUV (what MJPEG decodes to) converted row by row, everything
// else converted to BGR24 by libswscale first.
#include "platform/framesource.h"
#include "formats/planesplit.h"
#include "platform/framesourceimpl.h"
#include "core/vectorkernel.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Copies the blue and green bytes of every pixel into the two planes. Source rows come top row
// first (any stride, also negative); plane rows are bottom row first.
template <int Step, int BlueAt, int GreenAt>
void SplitRows(const uint8_t* top, ptrdiff_t stride, int w, int h, uint8_t* __restrict green,
               uint8_t* __restrict blue) {
    for (int r = 0; r < h; ++r) {
        const uint8_t* __restrict s = top + (h - 1 - r) * stride;
        uint8_t* __restrict g = green + static_cast<size_t>(r) * w;
        uint8_t* __restrict b = blue + static_cast<size_t>(r) * w;
        for (int x = 0; x < w; ++x) {
            b[x] = s[Step * x + BlueAt];
            g[x] = s[Step * x + GreenAt];
        }
    }
}

// Full-range (JPEG) YUV of one row straight into the planes, in 16.16 fixed point:
// B = Y + 1.772 (Cb - 128), G = Y - 0.344136 (Cb - 128) - 0.714136 (Cr - 128). Red is never needed.
TARNIX_VECTOR_KERNEL void JpegYuvRow(const uint8_t* __restrict Y, const uint8_t* __restrict U,
                                     const uint8_t* __restrict V, uint8_t* __restrict g, uint8_t* __restrict b,
                                     int w) {
    for (int x = 0; x < w; ++x) {
        const int cb = U[x] - 128, cr = V[x] - 128;
        const int bv = Y[x] + ((116130 * cb + 32768) >> 16);
        const int gv = Y[x] + ((-22554 * cb - 46802 * cr + 32768) >> 16);
        b[x] = static_cast<uint8_t>(bv < 0 ? 0 : (bv > 255 ? 255 : bv));
        g[x] = static_cast<uint8_t>(gv < 0 ? 0 : (gv > 255 ? 255 : gv));
    }
}

// Doubles every chroma sample of a row (4:2:2 and 4:2:0 to full width).
TARNIX_VECTOR_KERNEL void DoubleRow(const uint8_t* __restrict s, uint8_t* __restrict d, int n) {
    for (int i = 0; i < n; ++i) {
        d[2 * i] = s[i];
        d[2 * i + 1] = s[i];
    }
}

void SplitJpegYuv(const AVFrame* f, int shiftX, int shiftY, int w, int h, uint8_t* green, uint8_t* blue,
                  std::vector<uint8_t>& chroma) {
    chroma.resize(2 * (static_cast<size_t>(w) + 4));
    uint8_t* cu = chroma.data();
    uint8_t* cv = chroma.data() + w + 4;
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        const uint8_t* Y = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        const uint8_t* U = f->data[1] + static_cast<ptrdiff_t>(y >> shiftY) * f->linesize[1];
        const uint8_t* V = f->data[2] + static_cast<ptrdiff_t>(y >> shiftY) * f->linesize[2];
        if (shiftX == 1) {
            DoubleRow(U, cu, (w + 1) / 2);
            DoubleRow(V, cv, (w + 1) / 2);
            U = cu;
            V = cv;
        } else if (shiftX > 1) {
            for (int x = 0; x < w; ++x) {
                cu[x] = U[x >> shiftX];
                cv[x] = V[x >> shiftX];
            }
            U = cu;
            V = cv;
        }
        JpegYuvRow(Y, U, V, green + static_cast<size_t>(r) * w, blue + static_cast<size_t>(r) * w, w);
    }
}

bool IsFullRangeYuv(AVPixelFormat f) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

}  // namespace

void FrameSource::SplitFrame(uint8_t* green, uint8_t* blue) {
    if (!d->haveFrame) return;
    const AVFrame* f = d->frame;
    const int w = d->width, h = d->height;
    const uint8_t* top = f->data[0];
    const ptrdiff_t stride = f->linesize[0];
    switch (f->format) {
    case AV_PIX_FMT_BGR24: SplitBgr24(top, stride, w, h, green, blue); return;
    case AV_PIX_FMT_RGB24: SplitRows<3, 2, 1>(top, stride, w, h, green, blue); return;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0: SplitRows<4, 0, 1>(top, stride, w, h, green, blue); return;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0: SplitRows<4, 2, 1>(top, stride, w, h, green, blue); return;
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB: SplitRows<4, 3, 2>(top, stride, w, h, green, blue); return;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR: SplitRows<4, 1, 2>(top, stride, w, h, green, blue); return;
    default: break;
    }

    const AVPixelFormat src = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
    // Planar 8-bit full-range YUV (what MJPEG decodes to): converted directly, it is the hot path there.
    if (desc && desc->nb_components == 3 && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
        (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->comp[0].depth == 8 && desc->comp[0].plane == 0 &&
        desc->comp[1].plane == 1 && desc->comp[2].plane == 2 && desc->comp[0].step == 1 &&
        desc->comp[1].step == 1 && desc->comp[2].step == 1 &&
        (f->color_range == AVCOL_RANGE_JPEG || IsFullRangeYuv(src))) {
        SplitJpegYuv(f, desc->log2_chroma_w, desc->log2_chroma_h, w, h, green, blue, d->chroma);
        return;
    }

    // Everything else (limited-range YUV, palettes, 16-bit colour...) becomes BGR24 first.
    d->sws = sws_getCachedContext(d->sws, w, h, src, w, h, AV_PIX_FMT_BGR24,
                                  SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!d->sws) {  // cannot happen for a format FFmpeg decoded; leave the planes black
        std::fill(green, green + int64_t(w) * h, 0);
        std::fill(blue, blue + int64_t(w) * h, 0);
        return;
    }
    if (desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && desc->nb_components >= 3) {
        // YUV: the decoder's range and matrix decide the colours.
        const int fullRange = (f->color_range == AVCOL_RANGE_JPEG || IsFullRangeYuv(src)) ? 1 : 0;
        int space = SWS_CS_DEFAULT;
        if (f->colorspace == AVCOL_SPC_BT709) space = SWS_CS_ITU709;
        else if (f->colorspace == AVCOL_SPC_BT2020_NCL || f->colorspace == AVCOL_SPC_BT2020_CL) space = SWS_CS_BT2020;
        else if (f->colorspace == AVCOL_SPC_SMPTE240M) space = SWS_CS_SMPTE240M;
        if (d->swsFormat != f->format || d->swsRange != fullRange || d->swsSpace != space) {
            sws_setColorspaceDetails(d->sws, sws_getCoefficients(space), fullRange,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            d->swsFormat = f->format;
            d->swsRange = fullRange;
            d->swsSpace = space;
        }
    }
    if (d->bgr.empty()) {
        d->bgrStride = (3 * w + 63) & ~63;
        d->bgr.resize(static_cast<size_t>(d->bgrStride) * h + 64);
    }
    uint8_t* dst[4] = {d->bgr.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {d->bgrStride, 0, 0, 0};
    sws_scale(d->sws, f->data, f->linesize, 0, h, dst, dstStride);
    SplitBgr24(d->bgr.data(), d->bgrStride, w, h, green, blue);
}
