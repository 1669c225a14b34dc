// The overview picture of one evaluation and the summary picture of a folder run, drawn from
// values: cells and their numbers on the start frame, the failed movies' reasons, whole files.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdint>
#include <gtest/gtest.h>

#include "core/wholefile.h"
#include "detection/nuclei.h"
#include "evaluation/evaluate.h"
#include "report/foldersummary.h"
#include "report/overview.h"
#include "report/pngfile.h"
#include "report/resultfile.h"
#include "tests/platform/filesizelimit.h"
#include "tests/smallmovie.h"

namespace {

// Evaluates a small synthetic movie and gives its overview input (refined fits with them).
struct Evaluated {
    SyntheticTruth truth;
    LoadedMovie movie;
    OverviewInput in;
};
void Evaluate(const QTemporaryDir& dir, Evaluated& e) {
    const QString path = dir.filePath("cells.avi");
    ASSERT_TRUE(smallmovie::WriteAndLoad(path, smallmovie::PlainLayout(128, 96, 16, 7), &e.movie, &e.truth));
    const NucleiThresholds th;
    const EvaluationResult r = EvaluateRange(e.movie.blue, e.movie.green, th, 1, 16);
    ASSERT_TRUE(r.FoundCells());
    e.in = OverviewOfEvaluation(r, path, th, e.movie.blue[0]);
    e.in.refined = true;
    e.in.refinedFits = RefineAllCells(e.in.CellData, 1, 16);
}

int Distance2(QPoint a, QPoint b) { return (a - b).x() * (a - b).x() + (a - b).y() * (a - b).y(); }

}  // namespace

// Every consensus cell is painted in its class colour on the start frame, with a cross on its centre
// (which is the centre of a nucleus of the movie) and its number drawn exactly beside it.
TEST(OverviewTest, CellsAndTheirNumbersSitOnTheCells) {
    QTemporaryDir dir;
    Evaluated e;
    ASSERT_NO_FATAL_FAILURE(Evaluate(dir, e));
    OverviewLayout l;
    const QImage img = DrawOverview(e.in, &l);
    ASSERT_EQ(l.shrink, 1);
    ASSERT_EQ(l.picture.size(), QSize(128, 96));
    ASSERT_EQ(e.in.cells.size(), e.truth.cells.size());
    const QImage picture = img.copy(l.picture);
    const int w = 128, h = 96;
    for (size_t j = 0; j < e.in.cells.size(); ++j) {
        SCOPED_TRACE(j);
        const QPoint c = CellCentre(e.in.cells[j].index, kPixOffset, 3 * w, h);
        int nearest = INT_MAX;
        for (const CellTruth& t : e.truth.cells) nearest = std::min(nearest, Distance2(c, QPoint(t.x, t.y)));
        EXPECT_LE(nearest, 4);  // the display row of CellCentre is one below the centre row
        EXPECT_EQ(picture.pixel(c) | 0xFF000000u, 0xFFFFFFFFu);

        // Cell pixels away from the marks keep the class colour.
        uint8_t t[3];
        ClassTriplet(e.in.cells[j].kleur, t);
        const QRgb colour = 0xFF000000u | uint32_t(t[2]) << 16 | uint32_t(t[1]) << 8 | t[0];
        int coloured = 0;
        for (uint32_t p : e.in.cells[j].index) {
            const int64_t k = PixelIndex(p);
            coloured += (picture.pixel(int(k % w), h - 1 - int(k / w)) | 0xFF000000u) == colour;
        }
        EXPECT_GT(coloured, int(e.in.cells[j].index.size()) / 2);

        // The number: every pixel the text inks is white in the picture, at the place "Show all" uses.
        const QString number = QString::number(j);
        const QSize size = SmallTextSize(number);
        QImage ink(picture.size(), QImage::Format_RGB32);
        ink.fill(Qt::black);
        const int x = std::clamp(c.x() + 3, 0, w - size.width()), y = std::clamp(c.y() - 13, 0, h - size.height());
        DrawSmallText(ink, x, y, number, 0xFFFFFFFFu);
        int inked = 0;
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                if ((ink.pixel(xx, yy) & 0xFFFFFFu) != 0) {
                    ++inked;
                    EXPECT_EQ(picture.pixel(xx, yy) | 0xFF000000u, 0xFFFFFFFFu) << xx << "," << yy;
                }
        EXPECT_GT(inked, 3);
    }
}

// Parts do not overlap; the refined panel goes when there are no refined fits; a frame larger than
// the picture's room is shown reduced, with its cells still on it.
TEST(OverviewTest, LayoutKeepsPartsApartAndReducesLargeFrames) {
    QTemporaryDir dir;
    Evaluated e;
    ASSERT_NO_FATAL_FAILURE(Evaluate(dir, e));
    OverviewLayout l = LayOutOverview(e.in);
    const std::vector<QRect> parts{l.title, l.picture, l.raw, l.sigmoid, l.neurite, l.histogram, l.refined};
    for (size_t a = 0; a < parts.size(); ++a) {
        if (!parts[a].isEmpty()) EXPECT_TRUE(QRect(QPoint(0, 0), l.size).contains(parts[a])) << a;
        for (size_t b = a + 1; b < parts.size(); ++b) EXPECT_FALSE(parts[a].intersects(parts[b])) << a << " " << b;
    }
    for (const QRect& g : {l.raw, l.sigmoid, l.neurite, l.histogram}) EXPECT_EQ(g.size(), QSize(kGraphWidth, kGraphHeight));

    e.in.refined = false;
    l = LayOutOverview(e.in);
    EXPECT_TRUE(l.refined.isEmpty());
    EXPECT_EQ(l.size.width(), l.histogram.right() + 1 + 8);

    // 2100 x 40: reduced by 3 to 700 x 13.
    e.in.startBlue = ChannelPicture(2100, 40);
    e.in.cells = {nucdata{int32_t(clBlueClass), {uint32_t(PixelPosition(20 * 2100 + 1500))}}};
    e.in.CellData.resize(1);
    const QImage img = DrawOverview(e.in, &l);
    EXPECT_EQ(l.shrink, 3);
    EXPECT_EQ(l.picture.size(), QSize(700, 13));
    // The cell's pixel is at column 1500, row 19 from the top: display (500, 6), its cross on it.
    EXPECT_EQ(img.pixel(l.picture.topLeft() + QPoint(500, 6)) | 0xFF000000u, 0xFFFFFFFFu);
}

// A picture of megabytes lies on a huge-page block of its own, encodes as the same pixels in an
// ordinary image, and stays readable in a copy once the first image is gone.
TEST(OverviewTest, ALargePictureLivesAsLongAsItsLastCopy) {
    QTemporaryDir dir;
    Evaluated e;
    ASSERT_NO_FATAL_FAILURE(Evaluate(dir, e));
    e.in.startBlue = ChannelPicture(1024, 1024);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x) e.in.startBlue.Set(x, y, uint8_t((x * 7 + y * 3) & 0xFF));
    e.in.cells.clear();
    e.in.CellData.clear();
    e.in.refinedFits.clear();
    QImage copy;
    QByteArray png;
    {
        const QImage img = DrawOverview(e.in);
        ASSERT_GE(size_t(img.sizeInBytes()), kHugePageBytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(img.constBits()) % kHugePageBytes, 0u);
        png = PngBytes(img);
        EXPECT_EQ(PngBytes(img.copy()), png);  // the same pixels in an image of the toolkit's own
        copy = img;
    }
    EXPECT_EQ(PngBytes(copy), png);
}

// A failed movie's row names it in the failed colour and shows "failed: REASON" exactly as text;
// an evaluated movie shows its trace instead.
TEST(OverviewTest, SummaryListsFailedMoviesWithTheirReason) {
    std::vector<SummaryMovie> movies(3);
    movies[0] = {"a.avi", "", 12, {1000, 3000, 9000, 12000, 12500}};
    movies[1] = {"broken.avi",
                 "Cannot open movie /data/run/broken.avi: it is not an AVI file (it does not begin with a RIFF AVI "
                 "header)",
                 0,
                 {}};
    movies[2] = {"c.avi", "", 4, {2000, 2100, 8000, 8000, 8000}};
    SummaryLayout l;
    const QImage img = DrawFolderSummary("/data/run/", movies, &l);
    ASSERT_EQ(l.details.size(), 3u);
    EXPECT_EQ(l.detailTexts[0], "");
    EXPECT_EQ(l.detailTexts[1], "failed: " + movies[1].reason);
    EXPECT_GT(l.details[1].height(), l.details[0].height());  // a long reason takes more lines

    // The reason drawn as that text alone would be.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    QImage expected(l.details[1].size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        p.setFont(font);
        p.setPen(QColor(0xB0, 0, 0));
        p.drawText(QRect(0, 2, expected.width(), expected.height() - 2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   l.detailTexts[1]);
    }
    EXPECT_EQ(img.copy(l.details[1]).convertToFormat(QImage::Format_RGB32), expected);

    const auto count = [&](const QRect& r, QRgb c) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += (img.pixel(x, y) | 0xFF000000u) == c;
        return n;
    };
    EXPECT_GT(count(l.names[1], 0xFFB00000u), 10);   // the failed movie's name in red
    EXPECT_EQ(count(l.names[0], 0xFFB00000u), 0);
    EXPECT_GT(count(l.details[0], 0xFF1F77B4u), 20);  // the first movie's trace in its colour
    EXPECT_GT(count(l.graph, 0xFF2CA02Cu), 20);       // the third one's in the common graph
    EXPECT_EQ(count(l.graph, 0xFFFF7F0Eu), 0);        // the failed one has none
}

// The result file's cell count and Average row make a summary row.
TEST(OverviewTest, SummaryMovieComesFromTheResultFile) {
    QTemporaryDir dir;
    ResultFileInput in;
    in.caption = dir.filePath("m.avi");
    in.ud1 = 1;
    in.ud2 = 4;
    in.N = 4;
    in.w = in.h = 8;
    in.CellData.resize(2);
    in.CellData[0].FPF = {10, 20, 30, 40};
    in.CellData[1].FPF = {11, 21, 31, 41};
    in.BlueCounts = in.RedCounts = in.YellowCounts = {0, 0, 0, 0};
    in.TotalGreen = in.NucGreen = {1, 2, 3, 4};
    AOI sums;
    QString error;
    const QString file = dir.filePath("Tarnix_m.csv");
    ASSERT_TRUE(WriteResultFile(file, in, sums, &error)) << error.toStdString();
    SummaryMovie m;
    ASSERT_TRUE(SummaryMovieFromResultFile(file, m, &error)) << error.toStdString();
    EXPECT_EQ(m.cells, 2);
    EXPECT_EQ(m.means, (AOI{10500, 20500, 30500, 40500}));
    EXPECT_FALSE(SummaryMovieFromResultFile(dir.filePath("missing.csv"), m, &error));
}

// The PNG decodes to the picture drawn; a full disk or a folder in the way leaves nothing behind.
TEST(OverviewTest, WrittenWholeOrNotAtAll) {
    QTemporaryDir dir;
    Evaluated e;
    ASSERT_NO_FATAL_FAILURE(Evaluate(dir, e));
    const QString path = OverviewFileName(dir.filePath("Tarnix_cells.csv"));
    EXPECT_EQ(path, dir.filePath("Tarnix_cells_overview.png"));
    QString error;
    ASSERT_TRUE(WriteOverview(path, e.in, &error)) << error.toStdString();
    const QImage back(path);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), DrawOverview(e.in).convertToFormat(QImage::Format_RGB32));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    EXPECT_EQ(before, PngBytes(DrawOverview(e.in)));

    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    e.in.ud1 = 2;  // another picture, over the first
    {
        const FileSizeLimit full(4096);
        EXPECT_FALSE(WriteOverview(path, e.in, &error));
    }
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.startsWith("Cannot write the overview picture")) << error.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);

    ASSERT_TRUE(QDir(dir.path()).mkdir("Tarnix_folder_overview.png"));
    EXPECT_FALSE(WriteOverview(dir.filePath("Tarnix_folder_overview.png"), e.in, &error));
    EXPECT_TRUE(QFileInfo(dir.filePath("Tarnix_folder_overview.png")).isDir());
}

// The command's job puts its picture in place only once released (after the other files), the
// same bytes as WriteOverview; a job dropped before leaves nothing, also where the temporary file
// has a name; a failure comes back from Write as WriteOverview gives it.
TEST(OverviewTest, AJobPutsItsPictureInPlaceOnlyOnceReleased) {
    QTemporaryDir dir;
    Evaluated e;
    ASSERT_NO_FATAL_FAILURE(Evaluate(dir, e));
    const QString path = dir.filePath("Tarnix_cells_overview.png");
    const auto entries = [&] { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList before = entries();
    for (bool named : {false, true}) {
        WholeFile::UseNamedTemporariesOnly(named);
        { OverviewJob dropped(e.in, path); }
        WholeFile::UseNamedTemporariesOnly(false);
        EXPECT_EQ(entries(), before) << (named ? "named" : "unnamed");
    }
    QString error;
    {
        OverviewJob job(e.in, path);
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_TRUE(job.Write(&error)) << error.toStdString();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), PngBytes(DrawOverview(e.in)));

    const QString folder = dir.filePath("Tarnix_folder_overview.png");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tarnix_folder_overview.png"));
    OverviewJob job(e.in, folder);
    job.Release();
    EXPECT_FALSE(job.Write(&error));
    EXPECT_TRUE(error.startsWith("Cannot write the overview picture \"" + folder + "\"")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}
