#include "report/overview.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <numeric>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <zlib.h>

#include "core/filenames.h"
#include "core/wholefile.h"
#include "detection/overlay.h"
#include "evaluation/evalcore.h"
#include "report/resultfile.h"
#include "report/resultread.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kBlueLine = 0xFF0000FFu;
constexpr QRgb kTitleColour = 0xFF202020u;
constexpr QRgb kFailedColour = 0xFFB00000u;
constexpr QRgb kBarColour = 0xFF4A78B8u;
constexpr QRgb kIntervalColour = 0xFF9DB8DCu;
constexpr QRgb kDotColour = 0xFF1F3F7Au;
constexpr QRgb kNoErrorColour = 0xFF8C8C8Cu;
constexpr QRgb kDiffersColour = 0xFFD02020u;

constexpr int kMargin = 8;
constexpr int kTitleHeight = 22;
constexpr int kCaptionHeight = 16;      // caption line above each part
constexpr int kPictureMaxSide = 1024;   // a larger frame is shown reduced
constexpr int kHistogramBins = 30;      // at most, over the frame range

// Fonts of the titles and captions: aliased and fully hinted, so the pixels do not depend on the
// screen or the platform the picture is drawn on.
QFont TextFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}
const QFont& TitleFont() {
    static const QFont f = TextFont(13, true);
    return f;
}
const QFont& CaptionFont() {
    static const QFont f = TextFont(11);
    return f;
}

// text word-wrapped into the rectangle (cut at its bottom).
void DrawWrappedText(QImage& img, const QRect& r, const QString& text, const QFont& font, QRgb colour) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(font);
    p.setPen(QColor::fromRgb(colour));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

// Height of text word-wrapped to width pixels.
int WrappedHeight(const QString& text, const QFont& font, int width) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text).height();
}

// text with its top-left corner at (x, y), cut with "..." to at most width pixels.
void DrawText(QImage& img, int x, int y, const QString& text, const QFont& font, QRgb colour, int width) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(font);
    p.setPen(QColor::fromRgb(colour));
    const QFontMetrics fm(font);
    p.drawText(QPoint(x, y + fm.ascent()), fm.elidedText(text, Qt::ElideRight, width));
}

// The part r of a picture as an image of its own size whose pixels are the picture's: what is
// drawn into it lands in the picture, cut at the part's edges as on a separate image. No second
// image to fill and copy; the part lives as long as the picture stays as it is.
QImage PartOf(QImage& picture, const QRect& r) {
    Q_ASSERT(picture.format() == QImage::Format_RGB32 && picture.rect().contains(r));
    return QImage(picture.scanLine(r.top()) + size_t(r.left()) * sizeof(QRgb), r.width(), r.height(),
                  picture.bytesPerLine(), QImage::Format_RGB32);
}

// A new RGB32 image. One of megabytes asks the system for huge pages: the first touch of each
// 4 KiB page of a fresh buffer costs a page fault, which on a virtual machine can cost more than
// drawing the whole overview.
QImage NewImage(QSize size) {
#ifdef __linux__
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size.width() > 0 && size.height() > 0) {
        const qsizetype bytesPerLine = qsizetype(size.width()) * qsizetype(sizeof(QRgb));
        const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
        if (bytes >= kHugePage) {
            const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            if (void* buffer = std::aligned_alloc(kHugePage, whole)) {
                madvise(buffer, whole, MADV_HUGEPAGE);  // only a hint: without huge pages nothing changes
                return QImage(static_cast<uchar*>(buffer), size.width(), size.height(), bytesPerLine,
                              QImage::Format_RGB32, [](void* b) { std::free(b); }, buffer);
            }
        }
    }
#endif
    return QImage(size, QImage::Format_RGB32);
}

// A new white RGB32 image with a fixed resolution (96 dpi), so its PNG does not carry the screen's.
QImage WhiteImage(QSize size) {
    QImage img = NewImage(size);
    img.fill(kWhite);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
}

// x of a real frame position on the cell graphs' frame axis, clipped to the axis.
int FrameAxisX(long double frame, int N) {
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
    const uint8_t top = *std::max_element(plane, plane + blue.PixelCount());
    uint32_t grey[256];
    for (int v = 0; v < 256; ++v) {
        const uint32_t g = top ? uint32_t(v * 255 / top) : 0;
        grey[v] = 0xFF000000u | g << 16 | g << 8 | g;
    }
    for (int y = 0; y < img.height(); ++y) {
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
    b.bin = std::max(1, (n + kHistogramBins - 1) / kHistogramBins);
    b.counts.assign(size_t((n + b.bin - 1) / b.bin), 0);
    for (const nf& cell : in.CellData) {
        if (cell.sl.top <= cell.sl.bottom) continue;
        ++b.rising;
        const int64_t frame = int64_t{cell.sl.EC50} + 1;  // EC50 is on the axis x = frame - 1
        if (frame < in.ud1 || frame > in.ud2) {
            ++b.outside;
            continue;
        }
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
        const int x0 = FrameAxisX(first - 0.5L, in.N), x1 = std::max(x0, FrameAxisX(first + bin - 0.5L, in.N) - 1);
        const int y0 = GraphY(counts[i], top, H);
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
    DrawLine(img, W - 19, H - 20, GraphX(1, in.N), H - 20, kAxisColour);
    std::vector<size_t> order(RefinedRows(in));
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return in.refinedFits[a].EC50up < in.refinedFits[b].EC50up;
    });
    const int top = 6, bottom = H - 26;
    const int rows = int(order.size());
    const int pitch = rows ? std::max(1, (bottom - top) / rows) : 1;
    const bool numbered = pitch >= 10;
    for (int i = 0; i < rows; ++i) {
        const RefinedFit& fit = in.refinedFits[order[size_t(i)]];
        const int y = top + int(int64_t{i} * (bottom - top) / rows) + pitch / 2;
        const long double frame = static_cast<long double>(fit.EC50up) + 1;
        if (fit.EC50upSE) {
            const long double se = 2 * static_cast<long double>(*fit.EC50upSE);
            DrawLine(img, FrameAxisX(frame - se, in.N), y, FrameAxisX(frame + se, in.N) + 1, y, kIntervalColour);
        }
        const QRgb dot = fit.Differs ? kDiffersColour : fit.EC50upSE ? kDotColour : kNoErrorColour;
        const int x = FrameAxisX(frame, in.N);
        for (int dy = -1; dy <= 1; ++dy)
            if (y + dy > 0 && y + dy < H - 20) DrawLine(img, x - 1, y + dy, x + 2, y + dy, dot);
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
    const int w = std::max(1, in.startBlue.Width()), h = std::max(1, in.startBlue.Height());
    l.shrink = (std::max(w, h) + kPictureMaxSide - 1) / kPictureMaxSide;
    const int pw = std::max(1, w / l.shrink), ph = std::max(1, h / l.shrink);
    const int top = kMargin + kTitleHeight + 4;
    l.picture = QRect(kMargin, top + kCaptionHeight, pw, ph);
    const int x0 = kMargin + std::max(pw, 240) + 2 * kMargin;
    const int rowPitch = kCaptionHeight + kGraphHeight + kMargin, colPitch = kGraphWidth + 2 * kMargin;
    const auto graph = [&](int col, int row) {
        return QRect(x0 + col * colPitch, top + row * rowPitch + kCaptionHeight, kGraphWidth, kGraphHeight);
    };
    l.raw = graph(0, 0);
    l.sigmoid = graph(1, 0);
    l.neurite = graph(0, 1);
    l.histogram = graph(1, 1);
    int right = l.histogram.right();
    if (in.refined) {
        const QRect first = graph(2, 0);
        l.refined = QRect(first.topLeft(), QPoint(first.right(), l.histogram.bottom()));
        right = l.refined.right();
    }
    const int bottom = std::max(l.picture.bottom(), l.histogram.bottom());
    l.size = QSize(right + 1 + kMargin, bottom + 1 + kMargin);
    l.title = QRect(kMargin, kMargin, l.size.width() - 2 * kMargin, kTitleHeight);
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
        DrawText(img, part.left(), part.top() - kCaptionHeight + 1, text, CaptionFont(), kTitleColour,
                 std::max(part.width(), kGraphWidth));
    };
    DrawText(img, l.title.left(), l.title.top() + 2, OverviewTitle(in), TitleFont(), kTitleColour, l.title.width());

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
    if (base.endsWith(QStringLiteral(".csv"))) base.chop(4);
    return base + QStringLiteral("_overview.png");
}

namespace {
void PutBigEndian(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// A chunk: length, type, data and the CRC of type and data.
void AppendChunk(QByteArray& out, const char* type, const QByteArray& data) {
    PutBigEndian(out, uint32_t(data.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* crcBytes = reinterpret_cast<const Bytef*>(out.constData() + start);
    PutBigEndian(out, uint32_t(crc32(crc32(0L, Z_NULL, 0), crcBytes, uInt(out.size() - start))));
}
}  // namespace

QByteArray PngBytes(QImage img) {
    if (img.isNull()) return {};
    if (img.format() != QImage::Format_RGB32) img = img.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    PutBigEndian(header, uint32_t(w));
    PutBigEndian(header, uint32_t(h));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
    AppendChunk(png, "IHDR", header);
    QByteArray resolution;  // 96 dpi, whatever screen the picture was drawn on
    PutBigEndian(resolution, 3780);
    PutBigEndian(resolution, 3780);
    resolution.append('\x01');
    AppendChunk(png, "pHYs", resolution);

    // The IDAT chunk, packed in place row by row: its length and CRC follow once the rows are in.
    const qsizetype idat = png.size();
    png.append("\0\0\0\0IDAT", 8);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return {};
    // Rows of 8-bit RGB with the "Sub" filter (each byte less the one of the pixel to its left):
    // the flat areas of these pictures become runs of zeros, which run-length deflate packs fast.
    const size_t rowBytes = 1 + 3 * size_t(w);
    std::vector<uint8_t> row(rowBytes);
    qsizetype used = png.size();
    png.resize(used + qsizetype(rowBytes * size_t(h) / 8) + 65536);
    bool ok = true;
    for (int y = 0; y <= h && ok; ++y) {
        const bool last = y == h;
        if (!last) {
            uint8_t* d = row.data();
            *d++ = 1;
            const auto* src = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
            uint32_t left = 0;
            for (int x = 0; x < w; ++x) {
                const uint32_t p = src[x];
                *d++ = uint8_t((p >> 16) - (left >> 16));
                *d++ = uint8_t((p >> 8) - (left >> 8));
                *d++ = uint8_t(p - left);
                left = p;
            }
            z.next_in = row.data();
            z.avail_in = uInt(rowBytes);
        }
        for (;;) {
            if (png.size() - used < 4096) png.resize(png.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(png.data() + used);
            z.avail_out = uInt(std::min<qsizetype>(png.size() - used, qsizetype(1) << 30));
            const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            used += qsizetype(z.next_out - reinterpret_cast<Bytef*>(png.data() + used));
            if (status == Z_STREAM_END) break;
            if ((status != Z_OK && status != Z_BUF_ERROR) || (status == Z_BUF_ERROR && last)) {
                ok = false;
                break;
            }
            if (!last && z.avail_in == 0 && z.avail_out > 0) break;  // the row is taken
        }
    }
    deflateEnd(&z);
    if (!ok) return {};
    png.resize(used);
    const uint32_t length = uint32_t(used - idat - 8);
    const char lengthBytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    std::copy(lengthBytes, lengthBytes + 4, png.begin() + idat);
    const auto* typeAndData = reinterpret_cast<const Bytef*>(png.constData() + idat + 4);
    PutBigEndian(png, uint32_t(crc32(crc32(0L, Z_NULL, 0), typeAndData, uInt(used - idat - 4))));
    AppendChunk(png, "IEND", QByteArray());
    return png;
}

namespace {
QString WriteFailure(const QString& path, const QString& what, const QString& reason) {
    return QStringLiteral("Cannot write %1 \"%2\": %3").arg(what, DisplayFileName(path), reason);
}
const QString kNotEncoded = QStringLiteral("the picture could not be encoded");

// PNG bytes written whole or not at all; false with *error naming what and where.
bool WritePng(const QString& path, const QByteArray& bytes, const QString& what, QString* error) {
    QString reason;
    if (!bytes.isEmpty() && WriteWholeFile(path, bytes, &reason)) return true;
    *error = WriteFailure(path, what, bytes.isEmpty() ? kNotEncoded : reason);
    return false;
}
}  // namespace

bool WriteOverview(const QString& path, const OverviewInput& in, QString* error) {
    return WritePng(path, PngBytes(DrawOverview(in)), QStringLiteral("the overview picture"), error);
}

void PrepareOverviewDrawing() {
    (void)QFontMetrics(TitleFont()).height();
    (void)QFontMetrics(CaptionFont()).height();
    (void)SmallTextSize(QStringLiteral("0"));
}

OverviewJob::OverviewJob(OverviewInput in, QString path) {
    // The picture joins the outputs of the run that draws it.
    failure_ = std::async(std::launch::async, [in = std::move(in), path = std::move(path),
                                               released = release_.get_future(),
                                               group = OutputGroup::Current()]() mutable {
        const OutputGroup::Join join(group);
        const QString what = QStringLiteral("the overview picture");
        const QByteArray png = PngBytes(DrawOverview(in));
        if (png.isEmpty()) return WriteFailure(path, what, kNotEncoded);
        // On the disk before it is released, so that putting it in place is quick.
        WholeFile file(path);
        QString reason;
        if (!file.Open(&reason) || !file.Write(png, &reason) || !file.Flush(&reason))
            return WriteFailure(path, what, reason);
        if (released.get() && !file.Commit(&reason)) return WriteFailure(path, what, reason);
        return QString();
    });
}

OverviewJob::~OverviewJob() {
    if (!released_) release_.set_value(false);
    if (failure_.valid()) failure_.wait();
}

void OverviewJob::Release() {
    if (released_) return;
    released_ = true;
    release_.set_value(true);
}

bool OverviewJob::Write(QString* error) {
    Release();
    if (!failure_.valid()) return false;
    *error = failure_.get();
    return error->isEmpty();
}

// ---- Folder summary ----

namespace {
constexpr int kRowHeight = 26;
constexpr int kNameWidth = 300, kCellsWidth = 70, kDetailWidth = 360;

// Colours of the movies' traces, repeated after ten movies.
QRgb MovieColour(size_t i) {
    static const QRgb palette[] = {0xFF1F77B4u, 0xFFFF7F0Eu, 0xFF2CA02Cu, 0xFFD62728u, 0xFF9467BDu,
                                   0xFF8C564Bu, 0xFFE377C2u, 0xFF7F7F7Fu, 0xFFBCBD22u, 0xFF17BECFu};
    return palette[i % 10];
}

// Milli values (the result file's Average row) as values of the traces: trunc(v / 1000 + 0.5).
AOI TraceUnits(const AOI& milli) {
    AOI v;
    v.reserve(milli.size());
    for (int64_t m : milli) v.push_back(RoundTrunc(static_cast<long double>(m) / 1000));
    return v;
}

// A small trace of the series over the rectangle, from its minimum (bottom) to its maximum (top).
void DrawSmallTrace(QImage& img, const QRect& r, const AOI& series, QRgb colour) {
    if (series.empty()) return;
    const auto [lo, hi] = std::minmax_element(series.begin(), series.end());
    const int64_t low = *lo, span = std::max<int64_t>(1, *hi - *lo);
    const int64_t n = int64_t(series.size());
    std::vector<QPoint> pts;
    for (int64_t k = 0; k < n; ++k) {
        const int x = r.left() + int(n > 1 ? k * (r.width() - 1) / (n - 1) : 0);
        const int y = r.bottom() - int((series[size_t(k)] - low) * (r.height() - 1) / span);
        pts.emplace_back(x, y);
    }
    if (pts.size() == 1) pts.emplace_back(pts.front().x() + 1, pts.front().y());
    // DrawPolyline leaves the last pixel out: end one pixel further.
    pts.emplace_back(pts.back().x() + 1, pts.back().y());
    DrawPolyline(img, pts, colour);
}
}  // namespace

QImage DrawFolderSummary(const QString& folder, const std::vector<SummaryMovie>& movies, SummaryLayout* layoutOut) {
    SummaryLayout l;
    const int top = kMargin + kTitleHeight + 4;
    const int rowsTop = top + kCaptionHeight;
    const int detailLeft = kMargin + kNameWidth + kCellsWidth + kMargin;
    // A failed movie's row is as high as its reason, wrapped to the room beside the name.
    int y = rowsTop;
    for (const SummaryMovie& m : movies) {
        const QString text = m.reason.isEmpty() ? QString() : QStringLiteral("failed: ") + m.reason;
        const int height = std::max(kRowHeight - 2, text.isEmpty() ? 0 : 2 + WrappedHeight(text, CaptionFont(), kDetailWidth));
        l.names.emplace_back(kMargin, y, kNameWidth + kCellsWidth, height);
        l.details.emplace_back(detailLeft, y, kDetailWidth, height);
        l.detailTexts.push_back(text);
        y += height + 2;
    }
    l.graph = QRect(detailLeft + kDetailWidth + 2 * kMargin, rowsTop, kGraphWidth, kGraphHeight);
    const int bottom = std::max(y, l.graph.bottom() + 1);
    l.size = QSize(l.graph.right() + 1 + kMargin, bottom + kMargin);
    l.title = QRect(kMargin, kMargin, l.size.width() - 2 * kMargin, kTitleHeight);

    QImage img = WhiteImage(l.size);
    int failed = 0;
    for (const SummaryMovie& m : movies) failed += !m.reason.isEmpty();
    DrawText(img, l.title.left(), l.title.top() + 2,
             QStringLiteral("Tarnix Summary: %1    %2 movies, %3 failed").arg(folder).arg(movies.size()).arg(failed),
             TitleFont(), kTitleColour, l.title.width());
    DrawText(img, kMargin, top + 1, QStringLiteral("Movie"), CaptionFont(), kTitleColour, kNameWidth);
    DrawText(img, kMargin + kNameWidth, top + 1, QStringLiteral("Cells"), CaptionFont(), kTitleColour, kCellsWidth);
    DrawText(img, detailLeft, top + 1, QStringLiteral("Mean of the cells' traces per frame"), CaptionFont(),
             kTitleColour, kDetailWidth);

    // Every movie's means in one graph, on the axes of the cell graphs.
    std::vector<AOI> traces;
    int N = 1;
    int64_t graphMax = 0;
    for (const SummaryMovie& m : movies) {
        traces.push_back(TraceUnits(m.means));
        N = std::max(N, int(traces.back().size()));
        for (int64_t v : traces.back()) graphMax = std::max(graphMax, v);
    }
    QImage graph = PartOf(img, l.graph);
    const GraphAxes axes{N, int32_t(std::min<int64_t>(graphMax, INT32_MAX)), 1, N};
    DrawCellGraphFrame(graph, N, axes.graphMax);

    for (size_t i = 0; i < movies.size(); ++i) {
        const SummaryMovie& m = movies[i];
        const QRect& name = l.names[i];
        const int textTop = name.top() + 2;
        DrawText(img, name.left(), textTop, m.name, CaptionFont(), m.reason.isEmpty() ? kTitleColour : kFailedColour,
                 kNameWidth - kMargin);
        if (!m.reason.isEmpty()) {
            DrawWrappedText(img, l.details[i].adjusted(0, 2, 0, 0), l.detailTexts[i], CaptionFont(), kFailedColour);
            continue;
        }
        DrawText(img, name.left() + kNameWidth, textTop, QString::number(m.cells), CaptionFont(), kTitleColour,
                 kCellsWidth);
        DrawSmallTrace(img, l.details[i].adjusted(0, 2, 0, -2), traces[i], MovieColour(i));
        DrawTrace(graph, traces[i], GraphAxes{N, axes.graphMax, 1, int32_t(traces[i].size())}, MovieColour(i));
    }
    DrawFrameTicks(graph, N);
    DrawText(img, l.graph.left(), top + 1, QStringLiteral("Mean of the cells' traces per frame, every movie"),
             CaptionFont(), kTitleColour, kGraphWidth);
    if (layoutOut) *layoutOut = std::move(l);
    return img;
}

bool SummaryMovieFromResultFile(const QString& resultFile, SummaryMovie& movie, QString* reason) {
    std::vector<std::vector<QString>> table;
    std::vector<QString> last;
    if (!ReadResultFile(resultFile, table, last, reason)) return false;
    movie.cells = 0;
    movie.means.clear();
    size_t graphData = table.size();
    for (size_t r = 0; r < table.size(); ++r) {
        const std::vector<QString>& row = table[r];
        if (row.empty()) continue;
        if (row[0] == u"Numer of cells:" && row.size() > 1) ParseResultInt(row[1], movie.cells);
        if (row[0] == u"Graph data" && graphData == table.size()) graphData = r;
        if (row[0] == u"Average" && r > graphData && movie.means.empty()) {
            // The frame fields "=M/1000" up to the first of another form (the empty field after them).
            for (size_t k = 1; k < row.size(); ++k) {
                const QString& f = row[k];
                int64_t v = 0;
                if (!f.startsWith(u'=') || !f.endsWith(QStringLiteral("/1000")) ||
                    !ParseResultInt(QStringView(f).mid(1, f.size() - 6), v))
                    break;
                movie.means.push_back(v);
            }
        }
    }
    return true;
}

QString FolderSummaryPictureName(const QString& movieFolder) {
    return movieFolder + QStringLiteral("Tarnix Summary.png");
}

bool WriteFolderSummary(const QString& movieFolder, const QStringList& names,
                        const std::vector<std::pair<QString, QString>>& failures, QString* error) {
    std::vector<SummaryMovie> movies;
    for (const QString& name : names) {
        SummaryMovie m;
        m.name = name;
        for (const auto& [movie, why] : failures)
            if (movie == name) m.reason = why.isEmpty() ? QStringLiteral("no reason given") : why;
        if (m.reason.isEmpty()) {
            QString why;
            if (!SummaryMovieFromResultFile(DeriveResultNames(movieFolder + name, movieFolder).ResultFileName, m, &why))
                m.reason = why;
        }
        movies.push_back(std::move(m));
    }
    return WritePng(FolderSummaryPictureName(movieFolder), PngBytes(DrawFolderSummary(DisplayFileName(movieFolder), movies)),
                    QStringLiteral("the summary picture"), error);
}
