/*
 * Makes synthetic fluorescence movies whose contents are known exactly. PlanSyntheticMovie checks
 * a SyntheticSpec and then draws every nucleus from one seeded generator: its kind, size, blue
 * level, a position clear of the other cells, and a green double-sigmoid trace sampled at each
 * frame. It then sorts the cells into the order a scan of the stored frame meets them.
 * RenderSyntheticFrame paints one frame from that plan, and WriteSyntheticMovie and
 * WriteSyntheticTiff plan once, render each frame, and encode it as AVI DIB rows or TIFF pages.
 * The truth goes back to the caller only after the file is closed; SyntheticTruthText turns it
 * into tab-separated text.
 */
#include "tools/moviegen/moviegen.h"

#include <algorithm>
#include <cmath>

#include "formats/avifile.h"
#include "formats/tiffmovie.h"

namespace {

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class Rng {
public:
    // The whole state is one 64-bit counter, so the same seed always repeats the same sequence.
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits scaled by 2^-53 give a value in [0, 1), so the result lies in [lo, hi).
    double Uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Integer in lo..hi.
    int Int(int lo, int hi) {
        // Multiplies the high 32 bits by the span and keeps the high half, which maps them onto
        // 0..span-1 without a modulo. Example: lo = -3 and hi = 3 give a span of 7, so the results
        // are -3..3.
        const uint64_t span = static_cast<uint64_t>(hi - lo + 1);
        return lo + static_cast<int>(((Next() >> 32) * span) >> 32);
    }

private:
    uint64_t s_;
};

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A closed disc: pixels exactly on the radius count as inside.
bool InDisc(int dx, int dy, double radius) { return dx * dx + dy * dy <= radius * radius; }

// Counts the lattice points that InDisc accepts, the same test the renderer paints with, so the
// area equals the number of painted nucleus pixels. Example: radius 1.5 gives r = 1, and all 9
// points pass, since the corners give 2 <= 2.25.
int DiscArea(double radius) {
    const int r = static_cast<int>(radius);
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) n += InDisc(dx, dy, radius);
    return n;
}

// Top-down b, g, r rows to bottom-up DIB rows padded to 4 bytes.
void ToDib(const std::vector<uint8_t>& bgr, int w, int h, std::vector<uint8_t>& dib) {
    // Stored row h - 1 - y takes top-down row y. assign zero-fills first, so the padding bytes at
    // the end of each row stay 0.
    const size_t row = static_cast<size_t>(AviFileWriter::DibRowBytes(w, 24));
    dib.assign(row * h, 0);
    for (int y = 0; y < h; ++y)
        std::copy_n(bgr.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3,
                    dib.data() + row * static_cast<size_t>(h - 1 - y));
}

const char* KindName(NucleusKind k) {
    switch (k) {
    case NucleusKind::Normal: return "normal";
    case NucleusKind::Saturated: return "saturated";
    case NucleusKind::TooSmall: return "too small";
    case NucleusKind::TooLarge: return "too large";
    }
    return "?";
}

// Blue noise is capped at 8; PlanSyntheticMovie then requires the blue background plus this cap to
// stay below 16.
int BlueNoise(const SyntheticSpec& layout) { return std::min(layout.noise, 8); }

}  // namespace

// The rise climbs from base toward top and is half done at riseEC50. The fall then takes away top
// - relaxed and is half done at fallEC50, so late frames settle at relaxed. Long double powl keeps
// precision at steep slopes.
double CellSigmoid::At(double x) const {
    const long double rise = 1.0L / (1.0L + powl(10.0L, (riseEC50 - x) * static_cast<long double>(riseSlope)));
    const long double fall = 1.0L / (1.0L + powl(10.0L, (fallEC50 - x) * static_cast<long double>(fallSlope)));
    return static_cast<double>(base + (top - base) * rise - (top - relaxed) * fall);
}

// Size is checked first, so a nucleus at or beyond either size limit is yellow even when it is
// saturated. Red needs saturated pixels and a cut-off below 255.
TColor CellTruth::ExpectedClass(int highCutOff, int minSize, int maxSize) const {
    if (area <= minSize || area >= maxSize) return clYellowClass;
    if (saturatedPixels > 0 && 255 > highCutOff) return clRedClass;
    return clBlueClass;
}

// Every frame is checked before the writer opens, so a bad list never creates a file. An fps below
// 1 is written as 1.
bool WriteExactMovie(const QString& path, const std::vector<MovieFrame>& frames, QString* error, int fps) {
    if (frames.empty()) {
        if (error) *error = QStringLiteral("Cannot write movie %1: no frames given").arg(path);
        return false;
    }
    const int w = frames[0].width, h = frames[0].height;
    for (size_t i = 0; i < frames.size(); ++i) {
        const MovieFrame& f = frames[i];
        if (f.width != w || f.height != h || f.bgr.size() != static_cast<size_t>(w) * h * 3) {
            if (error)
                *error = QStringLiteral("Cannot write movie %1: frame %2 is not %3 x %4 pixels of 3 bytes")
                             .arg(path)
                             .arg(i + 1)
                             .arg(w)
                             .arg(h);
            return false;
        }
    }
    AviFileWriter writer;
    if (!writer.Open(path, w, h, 24, static_cast<uint32_t>(std::max(fps, 1)), error)) return false;
    std::vector<uint8_t> dib;
    for (const MovieFrame& f : frames) {
        ToDib(f.bgr, w, h, dib);
        if (!writer.AddFrame(dib.data(), error)) return false;
    }
    return writer.Close(error);
}

bool PlanSyntheticMovie(const SyntheticSpec& layout, SyntheticTruth* truth, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (layout.width < 16 || layout.height < 16 || layout.width > 8192 || layout.height > 8192)
        return fail(QStringLiteral("The frame size must be 16 to 8192 pixels a side, not %1 x %2.")
                        .arg(layout.width)
                        .arg(layout.height));
    if (layout.frames < 0 || layout.cells < 0 || layout.noise < 0 || layout.noise > 64 || layout.fps < 1 || layout.fps > 1000 ||
        layout.saturatedNuclei < 0 || layout.tooSmallNuclei < 0 || layout.tooLargeNuclei < 0)
        return fail(QStringLiteral("Frames, cells and the special nuclei must not be negative, the noise must be "
                                   "0..64 and the frame rate 1..1000."));
    // The special nuclei are part of the cell count, so together they may not exceed it.
    const int special = layout.saturatedNuclei + layout.tooSmallNuclei + layout.tooLargeNuclei;
    if (special > layout.cells)
        return fail(QStringLiteral("%1 special nuclei do not fit into %2 cells.").arg(special).arg(layout.cells));
    // The check uses the noise cap, so that noise never lifts a background pixel to 16 or above.
    if (layout.greenBackground < 0 || layout.greenBackground > 255 || layout.blueBackground < 0 ||
        layout.blueBackground + BlueNoise(layout) >= 16)
        return fail(QStringLiteral("The background levels must keep blue below 16 with the noise."));

    SyntheticTruth t;
    t.layout = layout;
    // A single generator, seeded from a fixed constant XOR the seed, drives the whole plan, so
    // every draw below depends on its position in the sequence.
    Rng rng(0x7A61'6E69'7800'0000ull ^ layout.seed);

    // Kinds are queued largest first, so the too-large bodies are placed while the frame is still
    // empty.
    std::vector<NucleusKind> kinds;
    kinds.insert(kinds.end(), layout.tooLargeNuclei, NucleusKind::TooLarge);
    kinds.insert(kinds.end(), layout.saturatedNuclei, NucleusKind::Saturated);
    kinds.insert(kinds.end(), layout.tooSmallNuclei, NucleusKind::TooSmall);
    kinds.insert(kinds.end(), layout.cells - special, NucleusKind::Normal);

    // The last frame index, never less than 1, so the midpoints scale with the movie length.
    // Example: 12 frames give 11, which puts riseEC50 at 1.65..3.85.
    const double lastX = std::max(layout.frames, 2) - 1;
    for (size_t i = 0; i < kinds.size(); ++i) {
        CellTruth c;
        c.kind = kinds[i];
        switch (c.kind) {
        case NucleusKind::TooLarge: c.radius = 19.5; c.bodyRadius = c.radius + 3; break;
        case NucleusKind::TooSmall: c.radius = 1.5; c.bodyRadius = c.radius + 4; break;
        case NucleusKind::Saturated: c.radius = rng.Uniform(4.5, 8.5); c.bodyRadius = c.radius + 4; break;
        case NucleusKind::Normal: c.radius = rng.Uniform(3.5, 8.5); c.bodyRadius = c.radius + 4; break;
        }
        c.area = DiscArea(c.radius);
        c.blueLevel = rng.Int(120, 200);
        c.saturatedPixels = c.kind == NucleusKind::Saturated ? 5 : 0;  // the centre and its four neighbours

        // Away from the frame edges and at least 3 pixels from every other cell body.
        const int margin = static_cast<int>(std::ceil(c.bodyRadius)) + 2;
        // Without this check the ranges given to rng.Int below would be empty.
        if (2 * margin >= layout.width || 2 * margin >= layout.height)
            return fail(QStringLiteral("A %1 x %2 frame is too small for the cells.").arg(layout.width).arg(layout.height));
        bool placed = false;
        // Draws random positions until one is clear, for at most 20000 tries. The rejected tries
        // also use up values, so they are part of the seeded sequence.
        for (int attempt = 0; attempt < 20000 && !placed; ++attempt) {
            c.x = rng.Int(margin, layout.width - 1 - margin);
            c.y = rng.Int(margin, layout.height - 1 - margin);
            placed = std::none_of(t.cells.begin(), t.cells.end(), [&](const CellTruth& o) {
                const double dx = c.x - o.x, dy = c.y - o.y;
                // Two bodies must be at least 3 pixels apart, centre to centre by the sum of their
                // body radii plus 3.
                const double need = c.bodyRadius + o.bodyRadius + 3;
                return dx * dx + dy * dy < need * need;
            });
        }
        if (!placed)
            return fail(QStringLiteral("%1 cells do not fit into a %2 x %3 frame; use fewer cells or a larger frame.")
                            .arg(layout.cells)
                            .arg(layout.width)
                            .arg(layout.height));

        CellSigmoid& s = c.sigmoid;
        // top is capped at 235. relaxed lies 20..60% of the way from base up to top, and fallEC50
        // always comes after riseEC50.
        s.base = rng.Uniform(25, 60);
        s.top = std::min(s.base + rng.Uniform(60, 150), 235.0);
        s.riseEC50 = rng.Uniform(0.15, 0.35) * lastX;
        s.riseSlope = rng.Uniform(0.08, 0.4);
        s.relaxed = s.base + rng.Uniform(0.2, 0.6) * (s.top - s.base);
        s.fallEC50 = s.riseEC50 + rng.Uniform(0.25, 0.4) * lastX;
        s.fallSlope = rng.Uniform(0.04, 0.15);
        c.green.resize(layout.frames);
        // The trace is sampled at integer frame indices 0..frames-1.
        for (int f = 0; f < layout.frames; ++f) c.green[f] = Clamp255(static_cast<int>(RoundTrunc(s.At(f))));
        t.cells.push_back(std::move(c));
    }

    // In the order a scan of the stored frame (bottom row first, left to right) meets the nuclei.
    std::stable_sort(t.cells.begin(), t.cells.end(), [](const CellTruth& a, const CellTruth& b) {
        const int ra = static_cast<int>(a.radius), rb = static_cast<int>(b.radius);
        if (a.y + ra != b.y + rb) return a.y + ra > b.y + rb;
        return a.x < b.x;
    });
    *truth = std::move(t);
    return true;
}

// The frame is painted in this order: backgrounds with red 0, each body's green, each nucleus's
// blue inside its body, then noise, and last the saturated pixels, so noise cannot lower them. A
// frame index past the trace gets green 0.
void RenderSyntheticFrame(const SyntheticTruth& truth, int frame, std::vector<uint8_t>& bgr) {
    const SyntheticSpec& layout = truth.layout;
    const int w = layout.width, h = layout.height;
    bgr.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = static_cast<uint8_t>(layout.blueBackground);
        bgr[i + 1] = static_cast<uint8_t>(layout.greenBackground);
        bgr[i + 2] = 0;
    }
    auto px = [&](int x, int y) { return bgr.data() + (static_cast<size_t>(y) * w + x) * 3; };
    for (const CellTruth& c : truth.cells) {
        const uint8_t g = frame < static_cast<int>(c.green.size()) ? c.green[frame] : 0;
        const int r = static_cast<int>(c.bodyRadius);
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                if (!InDisc(dx, dy, c.bodyRadius)) continue;
                uint8_t* p = px(c.x + dx, c.y + dy);
                p[1] = g;
                if (InDisc(dx, dy, c.radius)) p[0] = static_cast<uint8_t>(c.blueLevel);
            }
    }
    // Noise is added only when the amplitude is above 0. Each frame's generator is seeded from the
    // seed and the frame index, so a frame's noise does not depend on which frames were rendered
    // before it.
    const int gn = layout.noise, bn = BlueNoise(layout);
    if (gn > 0) {
        Rng rng((static_cast<uint64_t>(layout.seed) << 32) ^ (0xD1B54A32D192ED03ull * (static_cast<uint64_t>(frame) + 1)));
        for (size_t i = 0; i < bgr.size(); i += 3) {
            bgr[i] = Clamp255(bgr[i] + rng.Int(-bn, bn));
            bgr[i + 1] = Clamp255(bgr[i + 1] + rng.Int(-gn, gn));
        }
    }
    for (const CellTruth& c : truth.cells) {
        if (c.saturatedPixels == 0) continue;
        static const int offsets[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& o : offsets) px(c.x + o[0], c.y + o[1])[0] = 255;
    }
}

// Error messages from planning are prefixed with the path; errors from the writer are passed on as
// they are. *truth is filled only after Close succeeds.
bool WriteSyntheticMovie(const QString& path, const SyntheticSpec& layout, SyntheticTruth* truth, QString* error) {
    SyntheticTruth t;
    if (!PlanSyntheticMovie(layout, &t, error)) {
        if (error) *error = QStringLiteral("Cannot make movie %1: %2").arg(path, *error);
        return false;
    }
    AviFileWriter writer;
    if (!writer.Open(path, layout.width, layout.height, 24, static_cast<uint32_t>(layout.fps), error)) return false;
    std::vector<uint8_t> bgr, dib;
    for (int f = 0; f < layout.frames; ++f) {
        RenderSyntheticFrame(t, f, bgr);
        ToDib(bgr, layout.width, layout.height, dib);
        if (!writer.AddFrame(dib.data(), error)) return false;
    }
    if (!writer.Close(error)) return false;
    if (truth) *truth = std::move(t);
    return true;
}

bool WriteSyntheticTiff(const QString& path, const SyntheticSpec& layout, const TiffMovieForm& form,
                        SyntheticTruth* truth, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("Cannot make movie %1: %2").arg(path, why);
        return false;
    };
    // The form is checked before planning, so a bad option never creates a file. A channels order
    // may have 1 to 8 letters.
    static const QStringList layouts{"rgb", "imagej", "ome", "plain"};
    if (!layouts.contains(form.layout)) return fail(QStringLiteral("unknown layout '%1'").arg(form.layout));
    if (form.bits != 8 && form.bits != 16) return fail(QStringLiteral("%1 bits; 8 or 16, please").arg(form.bits));
    const QString order = form.channelsOrder;
    if (order.isEmpty() || order.size() > 8 ||
        std::any_of(order.begin(), order.end(), [](QChar c) { return c != u'b' && c != u'g' && c != u'r'; }))
        return fail(QStringLiteral("channels order '%1': letters b, g and r, please").arg(order));
    static const QStringList dimensionOrders{"XYZCT", "XYZTC", "XYCTZ", "XYCZT", "XYTCZ", "XYTZC"};
    if (!dimensionOrders.contains(form.dimensionOrder))
        return fail(QStringLiteral("dimension order '%1'").arg(form.dimensionOrder));
    SyntheticTruth t;
    if (!PlanSyntheticMovie(layout, &t, error)) return fail(*error);
    const int w = layout.width, h = layout.height, n = layout.frames;
    const bool colour = form.layout == "rgb";
    // An RGB layout stores all colours in one page per frame; a grey layout writes one page for
    // each letter of the channels order.
    const int C = colour ? 1 : int(order.size());
    QByteArray description;
    if (form.layout == "imagej") {
        description = QStringLiteral("ImageJ=1.54f\nimages=%1\nchannels=%2\nslices=1\nframes=%3\nhyperstack=true\n"
                                     "mode=composite\nloop=false\n")
                          .arg(C * n)
                          .arg(C)
                          .arg(n)
                          .toLatin1();
        if (form.bits == 16) description += "min=0.0\nmax=65535.0\n";
    } else if (form.layout == "ome") {
        QString channels;
        for (int c = 0; c < C; ++c) channels += QStringLiteral("<Channel ID=\"Channel:0:%1\" SamplesPerPixel=\"1\"/>").arg(c);
        description = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                     "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
                                     "<Image ID=\"Image:0\" Name=\"moviegen\"><Pixels ID=\"Pixels:0\" "
                                     "DimensionOrder=\"%1\" Type=\"%2\" SizeX=\"%3\" SizeY=\"%4\" SizeC=\"%5\" "
                                     "SizeZ=\"1\" SizeT=\"%6\">%7<TiffData/></Pixels></Image></OME>")
                          .arg(form.dimensionOrder, form.bits == 16 ? QStringLiteral("uint16") : QStringLiteral("uint8"))
                          .arg(w)
                          .arg(h)
                          .arg(C)
                          .arg(n)
                          .arg(channels)
                          .toUtf8();
    }
    TiffPageWriter writer;
    if (!writer.Open(path, form.bigTiff, form.compression, error)) return false;
    const int spp = colour ? 3 : 1;
    const size_t count = size_t(w) * h * spp;
    std::vector<uint8_t> bgr, page8(count);
    std::vector<uint16_t> page16(form.bits == 16 ? count : 0);
    // Caches the last rendered frame, so when channels vary fastest each frame is rendered only
    // once.
    int rendered = -1;
    auto addPage = [&](int frame, int channel) {
        if (rendered != frame) {
            RenderSyntheticFrame(t, frame, bgr);
            rendered = frame;
        }
        // Colour pages are written as r, g, b from the b, g, r buffer. Grey pages take the plane
        // named by the channel letter, and 'r' gives zeros because red is always painted 0.
        for (size_t i = 0, k = 0; i < size_t(w) * h; ++i) {
            if (colour) {
                page8[k++] = bgr[3 * i + 2];
                page8[k++] = bgr[3 * i + 1];
                page8[k++] = bgr[3 * i];
            } else {
                const QChar c = order[channel];
                page8[k++] = c == u'b' ? bgr[3 * i] : c == u'g' ? bgr[3 * i + 1] : bgr[3 * i + 2];
            }
        }
        const QByteArray& d = description;
        if (form.bits == 8) return writer.AddPage(page8.data(), w, h, 8, spp, d, error);
        // Multiplying by 257 maps 0..255 onto 0..65535, so 255 becomes 65535.
        for (size_t i = 0; i < count; ++i) page16[i] = uint16_t(page8[i] * 257);
        return writer.AddPage(page16.data(), w, h, 16, spp, d, error);
    };
    // Pages in the order of the layout: ImageJ and plain channel fastest; OME as its dimension
    // order says (Z is 1 and does not count).
    const QString dims = form.layout == "ome" ? QString(form.dimensionOrder).remove(u'Z') : QStringLiteral("XYCT");
    const bool channelFastest = dims == "XYCT";
    if (channelFastest) {
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < C; ++c)
                if (!addPage(f, c)) return false;
    } else {
        for (int c = 0; c < C; ++c)
            for (int f = 0; f < n; ++f)
                if (!addPage(f, c)) return false;
    }
    if (!writer.Close(error)) return false;
    if (truth) *truth = std::move(t);
    return true;
}

// A header line, then one line per cell, numbered from 1 in plan order, with fixed decimal places.
QString SyntheticTruthText(const SyntheticTruth& truth) {
    QString s = QStringLiteral(
        "cell\tx\ty\tradius\tarea\tkind\tblue\tbase\ttop\triseEC50\triseSlope\trelaxed\tfallEC50\tfallSlope\n");
    int n = 0;
    for (const CellTruth& c : truth.cells) {
        const CellSigmoid& g = c.sigmoid;
        s += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11\t%12\t%13\t%14\n")
                 .arg(++n)
                 .arg(c.x)
                 .arg(c.y)
                 .arg(c.radius, 0, 'f', 3)
                 .arg(c.area)
                 .arg(QLatin1String(KindName(c.kind)))
                 .arg(c.blueLevel)
                 .arg(g.base, 0, 'f', 3)
                 .arg(g.top, 0, 'f', 3)
                 .arg(g.riseEC50, 0, 'f', 3)
                 .arg(g.riseSlope, 0, 'f', 4)
                 .arg(g.relaxed, 0, 'f', 3)
                 .arg(g.fallEC50, 0, 'f', 3)
                 .arg(g.fallSlope, 0, 'f', 4);
    }
    return s;
}
