/*
 * Draws the result graphs by writing 32-bit pixels directly, with no antialiasing, so each drawn
 * pixel holds exactly one colour. GraphX, GraphY, TotalsX and TotalsY map frame numbers and values
 * to clamped pixel positions, and LineOn's Bresenham segments are shared by DrawLine and
 * DrawPolyline. Text goes through QPainter in one small fixed font. Each cell graph first calls
 * DrawCellGraphFrame, which clears the image, then draws its curves, then DrawFrameTicks; later
 * strokes overwrite earlier ones where they cross.
 */
#include "evaluation/graphs.h"

#include <algorithm>
#include <cstdlib>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "evaluation/fits.h"

namespace {

constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlue = 0xFF0000FFu;  // $FF0000
constexpr QRgb kRed = 0xFFFF0000u;   // $0000FF

// Coordinates far outside the picture are held to a band around it; what is drawn inside stays
// the same for all curves a graph can meet, and a runaway value cannot overflow or stall a line.
constexpr int64_t kCoordLimit = 30000;
int Clamp(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

// The pixels of a 32-bit image, written without a Qt call per pixel; points outside are left out.
class Pixels {
public:
    // Holds the image's raw bits; the stride is in pixels because a row's byte length can exceed
    // width times four.
    explicit Pixels(QImage& img)
        : bits_(reinterpret_cast<QRgb*>(img.bits())),
          stride_(img.bytesPerLine() / qsizetype(sizeof(QRgb))),
          w_(img.width()),
          h_(img.height()) {}
    void Put(int x, int y, QRgb colour) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_) bits_[y * stride_ + x] = colour;
    }
    // A width above 1 stamps a width x width square around the point.
    void Put(int x, int y, QRgb colour, int width) {
        if (width <= 1) return Put(x, y, colour);
        // For example, width 3 gives offsets -1..1, and width 4 gives -1..2, so even widths extend
        // one pixel further right and down.
        const int lo = -(width - 1) / 2;
        for (int dy = lo; dy < lo + width; ++dy)
            for (int dx = lo; dx < lo + width; ++dx) Put(x + dx, y + dy, colour);
    }

private:
    QRgb* bits_;
    qsizetype stride_;
    int w_, h_;
};

// Makes the image a white-ready 32-bit surface of its own size (420 x 232 when it is empty).
void EnsureSurface(QImage& img) {
    // A null image gets the standard graph size, and other formats are converted, so Pixels always
    // writes into a 32-bit-per-pixel buffer.
    if (img.isNull()) img = QImage(kGraphWidth, kGraphHeight, QImage::Format_RGB32);
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
}

QFont SmallFont() {
    // The pixel size and settings are fixed, so SmallTextSize measures exactly what DrawSmallText
    // draws.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(9);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

int64_t PowerOfTen(int e) {
    int64_t p = 1;
    for (int i = 0; i < e; ++i) p *= 10;
    return p;
}

// trunc(log10(v)) for v >= 1: the number of decimal digits less one.
int DecimalExponent(int64_t v) {
    int e = 0;
    // For example, 250 becomes 25 and then 2, giving an exponent of 2.
    while (v >= 10) {
        v /= 10;
        ++e;
    }
    return e;
}

}  // namespace

QRgb ColourToRgb(TColor c) {
    // TColor keeps red in the low byte and blue in bits 16..23; for example, 0x0000FF maps to
    // qRgb(255, 0, 0).
    const uint32_t u = static_cast<uint32_t>(c);
    return qRgb(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

TColor RgbToColour(QRgb rgb) {
    // The inverse of ColourToRgb; alpha is dropped.
    return static_cast<TColor>(qRed(rgb) | qGreen(rgb) << 8 | qBlue(rgb) << 16);
}

int FindColour(const ca& colours, TColor c) {
    const auto it = std::find(colours.begin(), colours.end(), c);
    return it == colours.end() ? -1 : static_cast<int>(it - colours.begin());
}

int GraphX(int64_t f, int N) {
    // A frame count below 1 is treated as 1, which keeps the division defined.
    if (N < 1) N = 1;
    // For example, N = 360 and f = 180 land on column 220, before clamping.
    return Clamp(RoundTrunc(static_cast<long double>(f) * 360 / N + 40));
}

int TotalsX(int64_t f, int N) {
    if (N < 1) N = 1;
    // Shifted one frame left of GraphX, so frame 1 sits on the axis column 40.
    return Clamp(RoundTrunc(static_cast<long double>(f - 1) * 360 / N + 40));
}

int GraphY(int64_t v, int32_t graphMax, int H) {
    const long double scale = graphMax < 1 ? 1 : graphMax;
    // For example, H = 232, graphMax = 200 and v = 100 give row 107; v = graphMax reaches H - 225.
    return Clamp(int64_t{H} - 25 - RoundTrunc(static_cast<long double>(v) * 200 / scale));
}

int TotalsY(int64_t v, int64_t m, int H) {
    const long double scale = m < 1 ? 1 : static_cast<long double>(m);
    // The baseline is H - 5, and v = m reaches H - 205, the top of the totals axis.
    return Clamp(int64_t{H} - 5 - RoundTrunc(static_cast<long double>(v) * 200 / scale));
}

namespace {
// Bresenham from (x0, y0) towards (x1, y1); the end pixel is left to the next segment.
void LineOn(Pixels& px, int x0, int y0, int x1, int y1, QRgb colour, int width) {
    // dy is kept negative so one error term err = dx + dy decides the x step and the y step each
    // turn.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    // Stops on reaching the end point without plotting it, so a segment whose ends coincide draws
    // nothing.
    while (x != x1 || y != y1) {
        px.Put(x, y, colour, width);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}
}  // namespace

void DrawLine(QImage& img, int x0, int y0, int x1, int y1, QRgb colour, int width) {
    EnsureSurface(img);
    Pixels px(img);
    LineOn(px, x0, y0, x1, y1, colour, width);
}

void DrawPolyline(QImage& img, const std::vector<QPoint>& points, QRgb colour, int width) {
    // A single point draws nothing, so a one-frame range leaves no curve.
    if (points.size() < 2) return;
    EnsureSurface(img);
    Pixels px(img);
    for (size_t i = 1; i < points.size(); ++i)
        LineOn(px, points[i - 1].x(), points[i - 1].y(), points[i].x(), points[i].y(), colour, width);
}

void ClearWithFrame(QImage& img, QRgb pen) {
    EnsureSurface(img);
    // Fills white first, then draws the four edges one pixel wide over it.
    img.fill(kWhite);
    const int w = img.width(), h = img.height();
    Pixels px(img);
    for (int x = 0; x < w; ++x) {
        px.Put(x, 0, pen);
        px.Put(x, h - 1, pen);
    }
    for (int y = 0; y < h; ++y) {
        px.Put(0, y, pen);
        px.Put(w - 1, y, pen);
    }
}

void DrawSmallText(QImage& img, int x, int y, const QString& text, QRgb colour, bool alignRight) {
    EnsureSurface(img);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    const QFont font = SmallFont();
    p.setFont(font);
    p.setPen(QColor::fromRgb(colour));
    const QFontMetrics fm(font);
    // Places the advance so it ends on column x; an advance of 12 at x = 32 starts at 21 and
    // covers 21..32.
    const int left = alignRight ? x + 1 - fm.horizontalAdvance(text) : x;
    // drawText takes a baseline point, so adding the ascent puts the text's top at row y.
    p.drawText(QPoint(left, y + fm.ascent()), text);
}

QSize SmallTextSize(const QString& text) {
    const QFontMetrics fm(SmallFont());
    // The height is ascent plus descent, with no leading.
    return QSize(fm.horizontalAdvance(text), fm.ascent() + fm.descent());
}

namespace {
// First row holding ink of a text that DrawSmallText draws with its top at row 0.
int SmallTextInkTop(const QString& text) {
    const QSize size = SmallTextSize(text);
    // Two spare pixels on every side keep the sample's ink from being clipped.
    QImage scratch(size.width() + 4, size.height() + 4, QImage::Format_RGB32);
    scratch.fill(kWhite);
    DrawSmallText(scratch, 2, 0, text, kBlack);
    for (int y = 0; y < scratch.height(); ++y)
        for (int x = 0; x < scratch.width(); ++x)
            if ((scratch.pixel(x, y) | 0xFF000000u) != kWhite) return y;
    // Zero when the sample leaves no ink.
    return 0;
}
}  // namespace

void DrawCellGraphFrame(QImage& img, int N, int32_t graphMax) {
    ClearWithFrame(img, kAxisColour);
    const int W = img.width(), H = img.height();
    // Frame axis along row H - 20, from W - 19 back to frame 1's column; value axis at column 40,
    // spanning 200 rows up from H - 25.
    DrawLine(img, W - 19, H - 20, GraphX(1, N), H - 20, kAxisColour);
    DrawLine(img, 40, H - 25, 40, H - 225, kAxisColour);

    // Worked out once on first use; the font never changes, so later calls reuse the row.
    static const int digitsTop = SmallTextInkTop(QStringLiteral("0123456789"));
    const int64_t scale = graphMax < 1 ? 1 : graphMax;
    const int e = DecimalExponent(scale);
    const int64_t step = PowerOfTen(e);
    for (int64_t v = 0; v < scale; v += step) {
        const int y = GraphY(v, graphMax, H);
        DrawLine(img, 34, y, 41, y, kAxisColour);
        // A number at the top of the axis moves down until none of it lies under the border.
        DrawSmallText(img, 32, std::max(y - 10, 1 - digitsTop), QString::number(v), kAxisColour, true);
    }
    if (e >= 1) {
        const int64_t small = PowerOfTen(e - 1);
        for (int64_t v = 0; v < scale; v += small) {
            const int y = GraphY(v, graphMax, H);
            DrawLine(img, 38, y, 41, y, kAxisColour);
        }
    }
}

int FrameNumberLeft(int64_t f, int N, int length, int room, int width) {
    if (N < 1) N = 1;
    // For example, f = 100, N = 200 and length 360 give 182, before the room limit is applied.
    const int left = Clamp(RoundTrunc(static_cast<long double>(f) * length / N + 2));
    return std::min(left, room - width);
}

int FrameNumberStep(int N, int length, int room, const std::function<int(int64_t)>& labelWidth) {
    if (N < 1) N = 1;
    int64_t step = 10;
    // The loop ends because step keeps growing until 2 * step exceeds N.
    for (int64_t decade = 10;; decade *= 10) {
        for (int64_t m : {1, 2, 5}) {
            step = m * decade;
            if (2 * step > N) return static_cast<int>(step);  // one number at most: nothing to touch
            bool apart = true;
            int end = 0;
            for (int64_t f = step; f <= N && apart; f += step) {
                const int width = labelWidth(f);
                const int left = FrameNumberLeft(f, N, length, room, width);
                // The first number has nothing before it; each later one must start at least
                // kFrameNumberGap past the previous number's end.
                apart = f == step || left - end >= kFrameNumberGap;
                end = left + width;
            }
            if (apart) return static_cast<int>(step);
        }
    }
}

void DrawFrameTicks(QImage& img, int N, int margin) {
    EnsureSurface(img);
    const int H = img.height();
    // Without a margin a number's advance may reach the border column: its last column is the blank
    // after the digits.
    const int length = 360, origin = 40, room = img.width() - origin - std::max(margin, 0);
    const auto width = [](int64_t f) { return SmallTextSize(QString::number(f)).width(); };
    const int step = FrameNumberStep(N, length, room, width);
    // Every tenth frame numbered: a tick for every frame, longer at every fifth and tenth.
    const int medium = step == 10 ? 5 : step / 2, small = step == 10 ? 1 : step / 10;
    for (int f = 1; f <= N; ++f) {
        const int x = GraphX(f, N);
        // Checked from the longest tick down, so a numbered frame never also gets a shorter tick.
        if (f % step == 0) {
            DrawLine(img, x, H - 20, x, H - 13, kAxisColour);
            const QString number = QString::number(f);
            // The number's position comes from FrameNumberLeft relative to the origin, not from
            // the tick column x, so a number near the border can move left of its tick.
            DrawSmallText(img, origin + FrameNumberLeft(f, N, length, room, width(f)), H - 15, number, kAxisColour);
        } else if (f % medium == 0) {
            DrawLine(img, x, H - 20, x, H - 16, kAxisColour);
        } else if (f % small == 0) {
            DrawLine(img, x, H - 20, x, H - 18, kAxisColour);
        }
    }
}

bool TraceCoversRange(const nf& cell, const GraphAxes& a) {
    // The trace must hold frame ud2, so every frame of the range can be read.
    return a.ud1 >= 1 && a.ud2 >= a.ud1 && static_cast<int64_t>(cell.FPF.size()) >= a.ud2;
}

namespace {
// GraphX of frame f, from a table of frames 1..N made once per frame count: the curves of a
// graph all take the same columns.
class FrameColumns {
public:
    explicit FrameColumns(int N) : N_(N) {
        // One table per thread, shared by every FrameColumns on it and rebuilt only when N
        // changes; each curve of a graph reads the same columns without recomputing them.
        thread_local std::vector<int> table;
        thread_local int tableN = 0;
        if (N >= 1 && N != tableN) {
            table.resize(size_t(N));
            for (int f = 1; f <= N; ++f) table[size_t(f - 1)] = GraphX(f, N);
            tableN = N;
        }
        cols_ = N >= 1 ? table.data() : nullptr;
    }
    // Frames outside 1..N fall back to computing GraphX directly.
    int operator()(int64_t f) const { return cols_ && f >= 1 && f <= N_ ? cols_[f - 1] : GraphX(f, N_); }

private:
    int N_;
    const int* cols_;
};
}  // namespace

void DrawTrace(QImage& img, const AOI& FPF, const GraphAxes& a, QRgb colour, int width) {
    // The range is cut to the length of the series, and a start below 1 is raised to 1.
    const int64_t last = std::min<int64_t>(a.ud2, static_cast<int64_t>(FPF.size()));
    const FrameColumns x(a.N);
    std::vector<QPoint> pts;
    for (int64_t f = std::max(a.ud1, 1); f <= last; ++f)
        pts.emplace_back(x(f), GraphY(FPF[f - 1], a.graphMax, img.height()));
    DrawPolyline(img, pts, colour, width);
}

namespace {
template <typename Series>
void DrawAboveFirst(QImage& img, const Series& s, const GraphAxes& a, QRgb colour, int width) {
    // Draws nothing unless the series holds the range's first frame, because every point is
    // measured from it.
    if (a.ud1 < 1 || static_cast<int64_t>(s.size()) < a.ud1) return;
    const int64_t last = std::min<int64_t>(a.ud2, static_cast<int64_t>(s.size()));
    const int H = img.isNull() ? kGraphHeight : img.height();
    const int64_t first = s[a.ud1 - 1];
    const FrameColumns x(a.N);
    std::vector<QPoint> pts;
    // The start point sits on the zero line H - 25, where GraphY(0) would put it.
    pts.emplace_back(x(a.ud1), H - 25);
    for (int64_t f = a.ud1 + 1; f <= last; ++f)
        pts.emplace_back(x(f), GraphY(static_cast<int64_t>(s[f - 1]) - first, a.graphMax, H));
    DrawPolyline(img, pts, colour, width);
}
}  // namespace

void DrawTraceAboveFirst(QImage& img, const AOI& FPF, const GraphAxes& a, QRgb colour, int width) {
    DrawAboveFirst(img, FPF, a, colour, width);
}

void DrawCurveAboveFirst(QImage& img, const std::vector<int32_t>& sig, const GraphAxes& a, QRgb colour,
                         int width) {
    DrawAboveFirst(img, sig, a, colour, width);
}

bool PassesFilters(const nf& cell, const GraphFilters& f) {
    // The EC, top and base values come from esl in the double shape and from sl in the single
    // shape.
    const int64_t ec = f.doubleShape ? cell.esl.UpEC50 : cell.sl.EC50;
    const int64_t top = f.doubleShape ? cell.esl.top : cell.sl.top;
    const int64_t base = f.doubleShape ? cell.esl.Upbottom : cell.sl.bottom;
    // Both EC bounds are inclusive, and delta is a lower limit on top minus base.
    return f.start <= ec && ec <= f.stop && f.delta <= top - base;
}

void DrawRawGraph(QImage& img, const nfa& cells, const ca& colours, const GraphAxes& a) {
    DrawCellGraphFrame(img, a.N, a.graphMax);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!TraceCoversRange(cells[i], a)) continue;
        // Cells beyond the colour list are drawn in black.
        const QRgb c = i < colours.size() ? ColourToRgb(colours[i]) : kBlack;
        DrawTrace(img, cells[i].FPF, a, c);
    }
    DrawFrameTicks(img, a.N, a.numberMargin);
}

void DrawSigmoidGraph(QImage& img, const nfa& cells, const ca& colours, const GraphAxes& a,
                      const GraphFilters& filters, std::vector<int32_t>& sigValues) {
    DrawCellGraphFrame(img, a.N, a.graphMax);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!TraceCoversRange(cells[i], a) || !PassesFilters(cells[i], filters)) continue;
        // GetSigP fills sigValues with this cell's curve, which is drawn right away.
        GetSigP(cells[i], a.ud1, a.ud2, filters.doubleShape, sigValues);
        const QRgb c = i < colours.size() ? ColourToRgb(colours[i]) : kBlack;
        DrawCurveAboveFirst(img, sigValues, a, c);
    }
    DrawFrameTicks(img, a.N, a.numberMargin);
}

void DrawNeuriteCellForm(QImage& img, const nf& cell, const std::vector<int32_t>& sig, const GraphAxes& a) {
    DrawCellGraphFrame(img, a.N, a.graphMax);
    // The blue trace goes first, so the red curve covers it wherever the two share pixels.
    DrawTraceAboveFirst(img, cell.FPF, a, kBlue);
    DrawCurveAboveFirst(img, sig, a, kRed);
    DrawFrameTicks(img, a.N, a.numberMargin);
}

void DrawNeuriteAxes(QImage& img) {
    ClearWithFrame(img, kBlue);
    const int W = img.width(), H = img.height();
    DrawPolyline(img, {QPoint(W - 19, H - 5), QPoint(40, H - 5), QPoint(40, H - 205)}, kBlue);
}

void DrawTotalsCurve(QImage& img, const AOI& series, int32_t ud1, int32_t ud2, int N, QRgb colour) {
    EnsureSurface(img);
    const int64_t first = std::max(ud1, 1);
    const int64_t last = std::min<int64_t>(ud2, static_cast<int64_t>(series.size()));
    if (last < first) return;
    // Each series is scaled to its own maximum over the range, so its peak reaches row H - 205
    // whatever its magnitude.
    int64_t m = series[first - 1];
    for (int64_t f = first + 1; f <= last; ++f) m = std::max(m, series[f - 1]);
    std::vector<QPoint> pts;
    for (int64_t f = first; f <= last; ++f) pts.emplace_back(TotalsX(f, N), TotalsY(series[f - 1], m, img.height()));
    DrawPolyline(img, pts, colour);
}
