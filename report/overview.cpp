/*
 * Draws the overview picture of one evaluated movie and writes it as a PNG. OverviewOfEvaluation
 * copies what the picture needs from an EvaluationResult into an OverviewInput. LayOutOverview
 * places the reduced start frame on the left and a grid of graphs to its right: raw data, sigmoid,
 * neurite area and EC50 histogram, plus the refined panel as a third column when requested.
 * DrawOverview draws each part into a sub-image taken with PartOf. OverviewJob draws and writes on
 * another thread and commits the file only once Release or Write has been called.
 */
#include "report/overview.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <algorithm>
#include <numeric>

#include "core/wholefile.h"
#include "detection/overlay.h"
#include "evaluation/evalcore.h"
#include "report/picturedraw.h"
#include "report/pngfile.h"
#include "report/resultfile.h"
#include "report/resultread.h"

namespace {

constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kBlueLine = 0xFF0000FFu;
constexpr QRgb kBarColour = 0xFF4A78B8u;
constexpr QRgb kIntervalColour = 0xFF9DB8DCu;
constexpr QRgb kDotColour = 0xFF1F3F7Au;
constexpr QRgb kNoErrorColour = 0xFF8C8C8Cu;
constexpr QRgb kDiffersColour = 0xFFD02020u;

// The reduction factor is ceil(max side / 1024): a 2048x1536 frame is drawn at 1:2, and a
// 1025-pixel side also gives 2.
constexpr int kPictureMaxSide = 1024;  // a larger frame is shown reduced
constexpr int kHistogramBins = 30;     // at most, over the frame range

// x of a real frame position on the cell graphs' frame axis, clipped to the axis.
int FrameAxisX(long double frame, int N) {
    // 360 pixels span N frames, starting at 40.5. For example, N = 100 and frame 50 give 50*3.6 +
    // 40.5 = 220.5, which truncates to 220. Results are clamped between 40 and kGraphWidth - 20.
    const long double x = frame * 360 / std::max(N, 1) + 40.5L;
    return int(std::clamp<long double>(x, 40, kGraphWidth - 20));
}

// The start frame as grey (stretched to its brightest pixel), the cells in their class colours,
// their crosses and numbers.
// img: of the frame's size reduced by shrink.
void DrawStartPicture(QImage& img, const OverviewInput& in, int shrink) {
    const ChannelPicture& blue = in.startBlue;
    const int w = blue.Width(), h = blue.Height();
    img.fill(kBlack);
    if (blue.Empty()) return;
    const uint8_t* plane = blue.Plane();
    // The grey table stretches the frame so its brightest value becomes 255: with top = 128, the
    // value 64 maps to 127. When top is 0, every pixel is black and no division by zero occurs.
    const uint8_t top = *std::max_element(plane, plane + blue.PixelCount());
    uint32_t grey[256];
    for (int v = 0; v < 256; ++v) {
        const uint32_t g = top ? uint32_t(v * 255 / top) : 0;
        grey[v] = 0xFF000000u | g << 16 | g << 8 | g;
    }
    for (int y = 0; y < img.height(); ++y) {
        // Rows are taken bottom-up, so image row 0 shows plane row h - 1. Only every shrink-th row
        // and column is sampled: with h = 1000 and shrink 2, image row 1 reads plane row 997.
        const uint8_t* row = plane + size_t(h - 1 - y * shrink) * size_t(w);
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) dst[x] = grey[row[x * shrink]];
    }
    DrawCellsInClassColours(img, in.cells, w, h, shrink);
    DrawCellNumbers(img, in.cells, w, h, shrink);
}

// The rising cells' EC50 (single sigmoid) counted in bins of the frame range.
struct EC50Bins {
    int32_t bin = 1;  // frames a bin
    std::vector<int32_t> counts;
    int rising = 0, outside = 0;
};
EC50Bins BinEC50s(const OverviewInput& in) {
    EC50Bins b;
    const int32_t n = std::max(1, in.ud2 - in.ud1 + 1);
    // The bin width is ceil(n / 30). For example, 100 frames give 4 frames a bar and 25 bars,
    // while 30 frames give one frame a bar.
    b.bin = std::max(1, (n + kHistogramBins - 1) / kHistogramBins);
    b.counts.assign(size_t((n + b.bin - 1) / b.bin), 0);
    for (const nf& cell : in.CellData) {
        // Only cells whose sl.top exceeds sl.bottom count as rising. All others appear in neither
        // the rising count nor the outside count.
        if (cell.sl.top <= cell.sl.bottom) continue;
        ++b.rising;
        const int64_t frame = int64_t{cell.sl.EC50} + 1;  // EC50 is on the axis x = frame - 1
        if (frame < in.ud1 || frame > in.ud2) {
            ++b.outside;
            continue;
        }
        // The frame ud1 falls in bin 0. With ud1 = 5 and a bin of 4, frame 12 falls in bin (12 -
        // 5) / 4 = 1.
        ++b.counts[size_t((frame - in.ud1) / b.bin)];
    }
    return b;
}

QString HistogramCaption(const OverviewInput& in, const EC50Bins& b) {
    QString caption =
        QStringLiteral("EC50 of the rise (single sigmoid): %1 of %2 cells").arg(b.rising).arg(in.CellData.size());
    if (b.bin > 1) caption += QStringLiteral(", %1 frames a bar").arg(b.bin);
    if (b.outside) caption += QStringLiteral(", %1 outside the range").arg(b.outside);
    return caption;
}

// Histogram of the binned EC50s over the frame range, on the cell graphs' axes: the frame axis of
// the movie and a value axis of cell counts.
void DrawEC50Histogram(QImage& img, const OverviewInput& in, const EC50Bins& b) {
    const int32_t bin = b.bin;
    const std::vector<int32_t>& counts = b.counts;
    const int32_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    // The value axis numbers the values below its scale in steps of the scale's largest power of
    // ten: a scale that is itself a power of ten (10 cells) would show only its 0.
    int32_t top = std::max(most, 2);
    for (int32_t p = 10; p > 0 && p <= top; p = p <= INT32_MAX / 10 ? p * 10 : 0)
        if (p == top) ++top;
    DrawCellGraphFrame(img, in.N, top);
    const int H = img.height();
    for (size_t i = 0; i < counts.size(); ++i) {
        if (!counts[i]) continue;
        const int64_t first = in.ud1 + int64_t(i) * bin;
        // A bar covers its frames from half a frame before the first to half a frame after the
        // last. x1 never falls below x0, so even a narrow bar stays at least one pixel wide.
        const int x0 = FrameAxisX(first - 0.5L, in.N), x1 = std::max(x0, FrameAxisX(first + bin - 0.5L, in.N) - 1);
        const int y0 = GraphY(counts[i], top, H);
        // The bar is filled one line at a time, from its count's height down to the axis at H -
        // 20.
        for (int y = y0; y < H - 20; ++y) DrawLine(img, x0, y, x1 + 1, y, kBarColour);
    }
    DrawFrameTicks(img, in.N);
}

// The refined EC50 of the rise with +/- 2 standard errors per cell, cells sorted by it, on the
// frame axis of the cell graphs; a fit without standard errors is a grey dot, one that differs
// from the grid's EC50 by more than a frame a red dot.
size_t RefinedRows(const OverviewInput& in) { return std::min(in.refinedFits.size(), in.CellData.size()); }

void DrawRefinedPanel(QImage& img, const OverviewInput& in) {
    ClearWithFrame(img, kAxisColour);
    const int W = img.width(), H = img.height();
    // The frame axis is drawn from the panel's right edge back to frame 1's position.
    DrawLine(img, W - 19, H - 20, GraphX(1, in.N), H - 20, kAxisColour);
    std::vector<size_t> order(RefinedRows(in));
    std::iota(order.begin(), order.end(), size_t{0});
    // order holds cell indices sorted by EC50up. stable_sort keeps cells with equal values in
    // index order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return in.refinedFits[a].EC50up < in.refinedFits[b].EC50up;
    });
    const int top = 6, bottom = H - 26;
    const int rows = int(order.size());
    // The rows share the height between 6 and H - 26. Numbers are drawn only when a row gets 10 or
    // more pixels: a 200-pixel span with 25 rows gives a pitch of 8, so no numbers appear.
    const int pitch = rows ? std::max(1, (bottom - top) / rows) : 1;
    const bool numbered = pitch >= 10;
    for (int i = 0; i < rows; ++i) {
        const RefinedFit& fit = in.refinedFits[order[size_t(i)]];
        const int y = top + int(int64_t{i} * (bottom - top) / rows) + pitch / 2;
        // The + 1 moves EC50up from the x = frame - 1 axis onto frame numbers, as in BinEC50s.
        const long double frame = static_cast<long double>(fit.EC50up) + 1;
        if (fit.EC50upSE) {
            const long double se = 2 * static_cast<long double>(*fit.EC50upSE);
            DrawLine(img, FrameAxisX(frame - se, in.N), y, FrameAxisX(frame + se, in.N) + 1, y, kIntervalColour);
        }
        // A fit that differs is drawn red even when it has a standard error.
        const QRgb dot = fit.Differs ? kDiffersColour : fit.EC50upSE ? kDotColour : kNoErrorColour;
        const int x = FrameAxisX(frame, in.N);
        for (int dy = -1; dy <= 1; ++dy)
            if (y + dy > 0 && y + dy < H - 20) DrawLine(img, x - 1, y + dy, x + 2, y + dy, dot);
        // The label is the cell's zero-based index in CellData.
        if (numbered) DrawSmallText(img, 34, y - 6, QString::number(order[size_t(i)]), kAxisColour, true);
    }
    DrawFrameTicks(img, in.N);
}

}  // namespace

GraphFilters DefaultOverviewFilters(int32_t ud1, int32_t ud2) { return GraphFilters{ud1, ud2, 0, false}; }

OverviewInput OverviewOfEvaluation(const EvaluationResult& r, const QString& movie, const NucleiThresholds& th,
                                   ChannelPicture startBlue) {
    OverviewInput in;
    in.movie = movie;
    in.ud1 = r.ud1;
    in.ud2 = r.ud2;
    in.N = r.frames;
    in.thresholds = th;
    in.startBlue = std::move(startBlue);
    in.cells = r.cells.NucList;
    in.CellData = r.CellData;
    in.NucGreen = r.NucGreen;
    in.TotalGreen = r.TotalGreen;
    in.GraphMax = r.GraphMax;
    in.filters = DefaultOverviewFilters(r.ud1, r.ud2);
    return in;
}

OverviewLayout LayOutOverview(const OverviewInput& in) {
    OverviewLayout l;
    // Width and height are at least 1, so a missing start picture still gets shrink 1 and a 1x1
    // area.
    const int w = std::max(1, in.startBlue.Width()), h = std::max(1, in.startBlue.Height());
    l.shrink = (std::max(w, h) + kPictureMaxSide - 1) / kPictureMaxSide;
    const int pw = std::max(1, w / l.shrink), ph = std::max(1, h / l.shrink);
    const int top = kPictureMargin + kPictureTitleHeight + 4;
    l.picture = QRect(kPictureMargin, top + kPictureCaptionHeight, pw, ph);
    // The graphs begin to the right of the picture's column, which is at least 240 pixels wide.
    const int x0 = kPictureMargin + std::max(pw, 240) + 2 * kPictureMargin;
    const int rowPitch = kPictureCaptionHeight + kGraphHeight + kPictureMargin;
    const int colPitch = kGraphWidth + 2 * kPictureMargin;
    const auto graph = [&](int col, int row) {
        return QRect(x0 + col * colPitch, top + row * rowPitch + kPictureCaptionHeight, kGraphWidth, kGraphHeight);
    };
    l.raw = graph(0, 0);
    l.sigmoid = graph(1, 0);
    l.neurite = graph(0, 1);
    l.histogram = graph(1, 1);
    int right = l.histogram.right();
    // The refined panel takes the third column at the height of both rows together.
    if (in.refined) {
        const QRect first = graph(2, 0);
        l.refined = QRect(first.topLeft(), QPoint(first.right(), l.histogram.bottom()));
        right = l.refined.right();
    }
    const int bottom = std::max(l.picture.bottom(), l.histogram.bottom());
    l.size = QSize(right + 1 + kPictureMargin, bottom + 1 + kPictureMargin);
    l.title = QRect(kPictureMargin, kPictureMargin, l.size.width() - 2 * kPictureMargin, kPictureTitleHeight);
    return l;
}

QString OverviewTitle(const OverviewInput& in) {
    const NucleiThresholds& t = in.thresholds;
    return QStringLiteral("%1    frames %2..%3 of %4    low cut-off %5, nucleus level %6, high cut-off %7, "
                          "nucleus size %8..%9    %10 %11")
        .arg(QFileInfo(in.movie).fileName())
        .arg(in.ud1)
        .arg(in.ud2)
        .arg(in.N)
        .arg(t.lowCutOff)
        .arg(t.nucleusLevel)
        .arg(t.highCutOff)
        .arg(t.minSize)
        .arg(t.maxSize)
        .arg(in.cells.size())
        .arg(in.cells.size() == 1 ? QStringLiteral("cell") : QStringLiteral("cells"));
}

QImage DrawOverview(const OverviewInput& in, OverviewLayout* layoutOut) {
    const OverviewLayout l = LayOutOverview(in);
    QImage img = WhiteImage(l.size);
    const auto caption = [&](const QRect& part, const QString& text) {
        DrawElidedText(img, part.left(), part.top() - kPictureCaptionHeight + 1, text, CaptionFont(),
                       kPictureTextColour, std::max(part.width(), kGraphWidth));
    };
    DrawElidedText(img, l.title.left(), l.title.top() + 2, OverviewTitle(in), TitleFont(), kPictureTextColour,
                   l.title.width());

    // Each caption first: a part's drawing starts by filling all of it.
    caption(l.picture, l.shrink > 1 ? QStringLiteral("Frame %1, blue channel (reduced 1:%2)").arg(in.ud1).arg(l.shrink)
                                    : QStringLiteral("Frame %1, blue channel").arg(in.ud1));
    QImage part = PartOf(img, l.picture);
    DrawStartPicture(part, in, l.shrink);

    // The graphs exactly as the analysis window draws them after its evaluation.
    const ca colours = setcolorval(in.CellData.size());
    const GraphAxes a{in.N, in.GraphMax, in.ud1, in.ud2};
    caption(l.raw, QStringLiteral("Green channel under Nuclei Raw data"));
    part = PartOf(img, l.raw);
    DrawRawGraph(part, in.CellData, colours, a);
    caption(l.sigmoid, QStringLiteral("Sigmoid"));
    part = PartOf(img, l.sigmoid);
    // sig is a zeroed buffer of N entries passed to DrawSigmoidGraph. A negative N gives an empty
    // buffer.
    std::vector<int32_t> sig(size_t(std::max(in.N, 0)), 0);
    DrawSigmoidGraph(part, in.CellData, colours, a, in.filters, sig);
    caption(l.neurite, QStringLiteral("Neurite area"));
    part = PartOf(img, l.neurite);
    DrawNeuriteAxes(part);
    DrawTotalsCurve(part, in.NucGreen, in.ud1, in.ud2, in.N, kBlueLine);
    DrawTotalsCurve(part, in.TotalGreen, in.ud1, in.ud2, in.N, kBlack);

    const EC50Bins bins = BinEC50s(in);
    caption(l.histogram, HistogramCaption(in, bins));
    part = PartOf(img, l.histogram);
    DrawEC50Histogram(part, in, bins);
    if (in.refined) {
        caption(l.refined,
                QStringLiteral("Refined EC50 \u00B1 2 SE per cell, sorted (%1 cells)").arg(RefinedRows(in)));
        part = PartOf(img, l.refined);
        DrawRefinedPanel(part, in);
    }
    if (layoutOut) *layoutOut = l;
    return img;
}

QString OverviewFileName(const QString& resultFile) {
    QString base = resultFile;
    // For example, "x.csv" becomes "x_overview.png".
    if (base.endsWith(QStringLiteral(".csv"))) base.chop(4);
    return base + QStringLiteral("_overview.png");
}

bool WriteOverview(const QString& path, const OverviewInput& in, QString* error) {
    return WritePng(path, PngBytes(DrawOverview(in)), QStringLiteral("the overview picture"), error);
}

// Measures the title and caption fonts and the small text once on the calling thread, and discards
// the results.
void PrepareOverviewDrawing() {
    (void)QFontMetrics(TitleFont()).height();
    (void)QFontMetrics(CaptionFont()).height();
    (void)SmallTextSize(QStringLiteral("0"));
}

// The task joins the current run's OutputGroup while it runs. It holds the future of release_,
// which Release or the destructor later resolves.
OverviewJob::OverviewJob(OverviewInput in, QString path) {
    // The picture joins the outputs of the run that draws it.
    failure_ = std::async(std::launch::async, [in = std::move(in), path = std::move(path),
                                               released = release_.get_future(),
                                               group = OutputGroup::Current()]() mutable {
        const OutputGroup::Join join(group);
        const QString what = QStringLiteral("the overview picture");
        const QByteArray png = PngBytes(DrawOverview(in));
        // A PNG that could not be encoded is reported as a failure before any file is opened.
        if (png.isEmpty()) return PictureWriteFailure(path, what, PictureNotEncoded());
        // On the disk before it is released, so that putting it in place is quick.
        WholeFile file(path);
        QString reason;
        if (!file.Open(&reason) || !file.Write(png, &reason) || !file.Flush(&reason))
            return PictureWriteFailure(path, what, reason);
        // get() blocks until the job is released or destroyed. Only a true value commits the file;
        // false returns an empty string without committing.
        if (released.get() && !file.Commit(&reason)) return PictureWriteFailure(path, what, reason);
        return QString();
    });
}

OverviewJob::~OverviewJob() {
    // An unreleased job resolves its promise with false so the task can finish, and the destructor
    // then waits for it.
    if (!released_) release_.set_value(false);
    if (failure_.valid()) failure_.wait();
}

void OverviewJob::Release() {
    // The flag makes repeated calls harmless: setting the promise a second time would throw
    // std::future_error.
    if (released_) return;
    released_ = true;
    release_.set_value(true);
}

bool OverviewJob::Write(QString* error) {
    Release();
    // get() consumes the future, so after the first Write, any further Write returns false and
    // leaves *error as it was.
    if (!failure_.valid()) return false;
    *error = failure_.get();
    return error->isEmpty();
}
