/*
 * Draws the summary picture of a folder run and gathers its data from the movies' result files.
 * WriteFolderSummary turns each name into a SummaryMovie: it takes the reason the failures list
 * gives for that movie, or else reads the movie's result file with SummaryMovieFromResultFile.
 * DrawFolderSummary first lays out one row per movie, with a failed row as tall as its wrapped
 * reason. It then draws the names, cell counts and small traces, and a shared graph of every
 * evaluated movie's means. The Average row's milli values are converted by TraceUnits, so the
 * small traces and the shared graph use one scale.
 */
#include "report/foldersummary.h"

#include <QFont>
#include <algorithm>
#include <climits>

#include "core/filenames.h"
#include "evaluation/graphs.h"
#include "report/picturedraw.h"
#include "report/pngfile.h"
#include "report/resultfile.h"
#include "report/resultread.h"

namespace {
constexpr QRgb kFailedColour = 0xFFB00000u;
constexpr int kRowHeight = 26;
// The three column widths set detailLeft, and that sets where the shared graph begins.
constexpr int kNameWidth = 300, kCellsWidth = 70, kDetailWidth = 360;

// Colours of the movies' traces, repeated after ten movies.
QRgb MovieColour(size_t i) {
    static const QRgb palette[] = {0xFF1F77B4u, 0xFFFF7F0Eu, 0xFF2CA02Cu, 0xFFD62728u, 0xFF9467BDu,
                                   0xFF8C564Bu, 0xFFE377C2u, 0xFF7F7F7Fu, 0xFFBCBD22u, 0xFF17BECFu};
    // The colour is chosen by the movie's position in the list: movie 12 gets palette[2], the same
    // colour as movie 2.
    return palette[i % 10];
}

// Milli values (the result file's Average row) as values of the traces: trunc(v / 1000 + 0.5).
AOI TraceUnits(const AOI& milli) {
    AOI v;
    v.reserve(milli.size());
    // For example, m = 2499 gives 2 and m = 2500 gives 3.
    for (int64_t m : milli) v.push_back(RoundTrunc(static_cast<long double>(m) / 1000));
    return v;
}

// A small trace of the series over the rectangle, from its minimum (bottom) to its maximum (top).
void DrawSmallTrace(QImage& img, const QRect& r, const AOI& series, QRgb colour) {
    if (series.empty()) return;
    const auto [lo, hi] = std::minmax_element(series.begin(), series.end());
    // A span of at least 1 keeps the division defined: a flat series is drawn along the bottom
    // edge.
    const int64_t low = *lo, span = std::max<int64_t>(1, *hi - *lo);
    const int64_t n = int64_t(series.size());
    std::vector<QPoint> pts;
    for (int64_t k = 0; k < n; ++k) {
        // The points are spread evenly over the width: with width 360 and n = 5, point k = 2 lands
        // at left + 2*359/4 = left + 179. A single point sits at the left edge.
        const int x = r.left() + int(n > 1 ? k * (r.width() - 1) / (n - 1) : 0);
        // The series minimum maps to r.bottom() and its maximum to r.bottom() - (height - 1), the
        // rectangle's top row.
        const int y = r.bottom() - int((series[size_t(k)] - low) * (r.height() - 1) / span);
        pts.emplace_back(x, y);
    }
    // A single value gets a second point one pixel to the right, so the polyline has a segment to
    // draw.
    if (pts.size() == 1) pts.emplace_back(pts.front().x() + 1, pts.front().y());
    // DrawPolyline leaves the last pixel out: end one pixel further.
    pts.emplace_back(pts.back().x() + 1, pts.back().y());
    DrawPolyline(img, pts, colour);
}
}  // namespace

// The layout is computed completely before any drawing, because the picture's size depends on the
// height of every row. It is handed to layoutOut only when the caller passes one.
QImage DrawFolderSummary(const QString& folder, const std::vector<SummaryMovie>& movies, SummaryLayout* layoutOut) {
    SummaryLayout l;
    const int top = kPictureMargin + kPictureTitleHeight + 4;
    const int rowsTop = top + kPictureCaptionHeight;
    const int detailLeft = kPictureMargin + kNameWidth + kCellsWidth + kPictureMargin;
    // A failed movie's row is as high as its reason, wrapped to the room beside the name.
    int y = rowsTop;
    for (const SummaryMovie& m : movies) {
        const QString text = m.reason.isEmpty() ? QString() : QStringLiteral("failed: ") + m.reason;
        const int height =
            std::max(kRowHeight - 2, text.isEmpty() ? 0 : 2 + WrappedTextHeight(text, CaptionFont(), kDetailWidth));
        l.names.emplace_back(kPictureMargin, y, kNameWidth + kCellsWidth, height);
        l.details.emplace_back(detailLeft, y, kDetailWidth, height);
        l.detailTexts.push_back(text);
        y += height + 2;
    }
    l.graph = QRect(detailLeft + kDetailWidth + 2 * kPictureMargin, rowsTop, kGraphWidth, kGraphHeight);
    // The picture ends below whichever is lower: the last row or the graph.
    const int bottom = std::max(y, l.graph.bottom() + 1);
    l.size = QSize(l.graph.right() + 1 + kPictureMargin, bottom + kPictureMargin);
    l.title = QRect(kPictureMargin, kPictureMargin, l.size.width() - 2 * kPictureMargin, kPictureTitleHeight);

    QImage img = WhiteImage(l.size);
    int failed = 0;
    for (const SummaryMovie& m : movies) failed += !m.reason.isEmpty();
    DrawElidedText(
        img, l.title.left(), l.title.top() + 2,
        QStringLiteral("Tarnix Summary: %1    %2 movies, %3 failed").arg(folder).arg(movies.size()).arg(failed),
        TitleFont(), kPictureTextColour, l.title.width());
    DrawElidedText(img, kPictureMargin, top + 1, QStringLiteral("Movie"), CaptionFont(), kPictureTextColour,
                   kNameWidth);
    DrawElidedText(img, kPictureMargin + kNameWidth, top + 1, QStringLiteral("Cells"), CaptionFont(),
                   kPictureTextColour, kCellsWidth);
    DrawElidedText(img, detailLeft, top + 1, QStringLiteral("Mean of the cells' traces per frame"), CaptionFont(),
                   kPictureTextColour, kDetailWidth);

    // Every movie's means in one graph, on the axes of the cell graphs.
    std::vector<AOI> traces;
    // N starts at 1 so the frame axis stays valid when there are no movies or only empty traces.
    // Otherwise it is the longest trace's length.
    int N = 1;
    int64_t graphMax = 0;
    for (const SummaryMovie& m : movies) {
        traces.push_back(TraceUnits(m.means));
        N = std::max(N, int(traces.back().size()));
        for (int64_t v : traces.back()) graphMax = std::max(graphMax, v);
    }
    QImage graph = PartOf(img, l.graph);
    // The largest trace value is clipped to INT32_MAX because the axes hold it as int32_t.
    const GraphAxes axes{N, int32_t(std::min<int64_t>(graphMax, INT32_MAX)), 1, N};
    DrawCellGraphFrame(graph, N, axes.graphMax);

    for (size_t i = 0; i < movies.size(); ++i) {
        const SummaryMovie& m = movies[i];
        const QRect& name = l.names[i];
        const int textTop = name.top() + 2;
        DrawElidedText(img, name.left(), textTop, m.name, CaptionFont(),
                       m.reason.isEmpty() ? kPictureTextColour : kFailedColour, kNameWidth - kPictureMargin);
        // A failed movie shows only its wrapped reason and is left out of the shared graph.
        // Colours are still chosen by index i, so each small trace matches its curve in the shared
        // graph.
        if (!m.reason.isEmpty()) {
            DrawWrappedText(img, l.details[i].adjusted(0, 2, 0, 0), l.detailTexts[i], CaptionFont(), kFailedColour);
            continue;
        }
        DrawElidedText(img, name.left() + kNameWidth, textTop, QString::number(m.cells), CaptionFont(),
                       kPictureTextColour, kCellsWidth);
        DrawSmallTrace(img, l.details[i].adjusted(0, 2, 0, -2), traces[i], MovieColour(i));
        // Each trace runs over frames 1 to its own length on the shared N-frame axis, so a shorter
        // movie's curve stops early.
        DrawTrace(graph, traces[i], GraphAxes{N, axes.graphMax, 1, int32_t(traces[i].size())}, MovieColour(i));
    }
    DrawFrameTicks(graph, N);
    DrawElidedText(img, l.graph.left(), top + 1, QStringLiteral("Mean of the cells' traces per frame, every movie"),
                   CaptionFont(), kPictureTextColour, kGraphWidth);
    if (layoutOut) *layoutOut = std::move(l);
    return img;
}

// When the file cannot be read, the function returns before movie is reset, so movie keeps its
// earlier values. After a successful read, the cell count and means start empty and are filled
// from the rows.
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
        // graphData == table.size() means no "Graph data" row has been found yet. Only the first
        // such row is recorded.
        if (row[0] == u"Graph data" && graphData == table.size()) graphData = r;
        // Only an Average row below "Graph data" counts. The means come from the first such row
        // that yields any values.
        if (row[0] == u"Average" && r > graphData && movie.means.empty()) {
            // The frame fields "=M/1000" up to the first of another form (the empty field after them).
            for (size_t k = 1; k < row.size(); ++k) {
                const QString& f = row[k];
                int64_t v = 0;
                // The mid call removes the leading '=' and the trailing "/1000", six characters in
                // all. For example, "=2500/1000" (10 characters) gives mid(1, 4) = "2500".
                if (!f.startsWith(u'=') || !f.endsWith(QStringLiteral("/1000")) ||
                    !ParseResultInt(QStringView(f).mid(1, f.size() - 6), v))
                    break;
                movie.means.push_back(v);
            }
        }
    }
    return true;
}

// movieFolder must end in "/", since the name is appended to it directly.
QString FolderSummaryPictureName(const QString& movieFolder) {
    return movieFolder + QStringLiteral("Tarnix Summary.png");
}

bool WriteFolderSummary(const QString& movieFolder, const QStringList& names,
                        const std::vector<std::pair<QString, QString>>& failures, QString* error) {
    std::vector<SummaryMovie> movies;
    for (const QString& name : names) {
        SummaryMovie m;
        m.name = name;
        // When several failures name the same movie, the last one wins. An empty reason is
        // replaced so the row still shows it as failed.
        for (const auto& [movie, why] : failures)
            if (movie == name) m.reason = why.isEmpty() ? QStringLiteral("no reason given") : why;
        if (m.reason.isEmpty()) {
            QString why;
            // A result file that cannot be read turns into that movie's failure reason, so every
            // name still gets a row.
            if (!SummaryMovieFromResultFile(DeriveResultNames(movieFolder + name, movieFolder).ResultFileName, m, &why))
                m.reason = why;
        }
        movies.push_back(std::move(m));
    }
    return WritePng(FolderSummaryPictureName(movieFolder), PngBytes(DrawFolderSummary(DisplayFileName(movieFolder), movies)),
                    QStringLiteral("the summary picture"), error);
}
