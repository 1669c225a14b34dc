// Drawing of the result graphs on plain images: the common frame of the cell graphs (value and
// frame ticks), the raw traces, the fitted curves with the filters, the two forms of the
// neurite-area graph and the highlight of one cell. All drawing is aliased and pixel-exact, so
// every curve keeps its cell colour for the hover test.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "evaluation/graphs.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <functional>
#include <vector>

#include <QImage>
#include <QRgb>
#include <QSize>

#include "core/types.h"

constexpr int kGraphWidth = 420;   // W of every graph
constexpr int kGraphHeight = 232;  // H of every graph
// Border, axes, ticks and numbers of the cell graphs: a dark grey that no cell colour takes (cell
// colours have components 0..k, k the cube root of the cell count), so pointing at an axis never
// picks a cell.
constexpr QRgb kAxisColour = 0xFF404040u;

// Colour value $00BBGGRR <-> image pixel.
QRgb ColourToRgb(TColor c);
TColor RgbToColour(QRgb rgb);
// Index of the first entry of colours equal to c, or -1.
int FindColour(const ca& colours, TColor c);

// Frame axis of the cell graphs: frame f (1-based) of a movie of N frames at trunc(f*360/N + 40.5).
int GraphX(int64_t f, int N);
// Frame axis of the totals form: trunc((f - 1)*360/N + 40.5).
int TotalsX(int64_t f, int N);
// Value axis of the cell graphs: H - 25 - trunc(v*200/scale + 0.5), scale = graphMax (1 when
// graphMax < 1: a movie whose cells stay black has no scale of its own).
int GraphY(int64_t v, int32_t graphMax, int H = kGraphHeight);
// Value axis of the totals form: H - 5 - trunc(v*200/m + 0.5), m = the series maximum (1 when < 1).
int TotalsY(int64_t v, int64_t m, int H = kGraphHeight);

// Lines as the platform draws them: from the first point to the last, the last pixel left out.
// A width above 1 stamps a width x width square at every pixel of the line, end pixel included.
void DrawLine(QImage& img, int x0, int y0, int x1, int y1, QRgb colour, int width = 1);
void DrawPolyline(QImage& img, const std::vector<QPoint>& points, QRgb colour, int width = 1);
// Outline of the rectangle (0, 0) .. (w - 1, h - 1) in the pen colour, the inside white.
void ClearWithFrame(QImage& img, QRgb pen);
// Small aliased text with its top-left corner at (x, y), or right-aligned so its right edge is x.
void DrawSmallText(QImage& img, int x, int y, const QString& text, QRgb colour, bool alignRight = false);
// Width and height (ascent + descent) of a text as DrawSmallText draws it.
QSize SmallTextSize(const QString& text);

// Common frame of the cell graphs, steps before the curves: white area with a border, the frame
// axis, the value axis and its ticks and numbers (scale graphMax, 1 when < 1), all in kAxisColour.
void DrawCellGraphFrame(QImage& img, int N, int32_t graphMax);
// Frame ticks under the frame axis. Every frame has a tick and every tenth frame its number while
// those numbers stay apart; otherwise the numbers go to every step-th frame (FrameNumberStep) with
// long ticks, medium ticks halfway and short ticks at every tenth of the step. A number that would
// run into the right border moves left; nothing is cut off. margin: columns the numbers keep free
// left of the border (0: a number's advance may reach the border column).
void DrawFrameTicks(QImage& img, int N, int margin = 0);

// Left edge of frame f's number, relative to the axis origin: 2 pixels right of its tick at
// f * length / N, moved left so that it ends before `room` (the first column it may not use).
int FrameNumberLeft(int64_t f, int N, int length, int room, int width);
// Numbering of a frame axis of N frames spanning `length` pixels, with `room` pixels right of the
// origin for the numbers (380 on the graphs: up to the border): the smallest step from 10, 20, 50,
// 100, 200, 500, ... at which the numbers of step, 2 * step, ... <= N, each labelWidth(f) pixels
// wide and placed by FrameNumberLeft, keep at least kFrameNumberGap pixels between each other.
// Example: 200 frames over 360 pixels put frame 100 and 110 18 pixels apart, too close for
// "100" of 17 pixels, so every 20th frame is numbered.
constexpr int kFrameNumberGap = 3;
int FrameNumberStep(int N, int length, int room, const std::function<int(int64_t)>& labelWidth);

// Where the curves of one cell go.
struct GraphAxes {
    int N = 1;             // frames of the movie
    int32_t graphMax = 1;  // value scale
    int32_t ud1 = 1;       // first frame of the range
    int32_t ud2 = 1;       // last frame of the range
    int numberMargin = 0;  // columns the frame numbers keep free left of the border (DrawFrameTicks)
};

// The trace (x(f), y(FPF[f - 1])) for f = ud1 .. ud2.
void DrawTrace(QImage& img, const AOI& FPF, const GraphAxes& a, QRgb colour, int width = 1);
// The trace above its first value: from (x(ud1), H - 25) through (x(f), y(FPF[f-1] - FPF[ud1-1])).
void DrawTraceAboveFirst(QImage& img, const AOI& FPF, const GraphAxes& a, QRgb colour, int width = 1);
// A fitted curve above its first value, as the trace above (SigValues index = frame - 1).
void DrawCurveAboveFirst(QImage& img, const std::vector<int32_t>& sig, const GraphAxes& a, QRgb colour,
                         int width = 1);

// The filters of the sigmoid graph: Start <= EC <= Stop and Delta <= top - base, from sl in the
// single shape and from esl (UpEC50, top, Upbottom) in the double shape.
struct GraphFilters {
    int32_t start = 1;
    int32_t stop = 1;
    int32_t delta = 0;
    bool doubleShape = false;
};
bool PassesFilters(const nf& cell, const GraphFilters& f);

// True when the cell's trace covers the range, so it can be drawn and its curve computed.
bool TraceCoversRange(const nf& cell, const GraphAxes& a);

// Raw-data graph: frame, every cell's trace in its colour, frame ticks.
void DrawRawGraph(QImage& img, const nfa& cells, const ca& colours, const GraphAxes& a);
// Sigmoid graph: frame, the fitted curve of every cell that passes the filters in its colour,
// frame ticks. sigValues is working space (the curve of the last cell drawn is left in it).
void DrawSigmoidGraph(QImage& img, const nfa& cells, const ca& colours, const GraphAxes& a,
                      const GraphFilters& filters, std::vector<int32_t>& sigValues);
// Neurite-area graph, cell form: frame, the cell's trace above its first value in blue, its
// fitted curve (already in sig) above its first value in red, frame ticks.
void DrawNeuriteCellForm(QImage& img, const nf& cell, const std::vector<int32_t>& sig, const GraphAxes& a);

// Neurite-area graph, totals form: blue border and the two axes (W - 19, H - 5) - (40, H - 5) -
// (40, H - 205); then each series of the range as a polyline scaled to its own maximum there.
void DrawNeuriteAxes(QImage& img);
void DrawTotalsCurve(QImage& img, const AOI& series, int32_t ud1, int32_t ud2, int N, QRgb colour);
