// Result file: names, the exact line layout, ReportSums, reading back, the ratio means, and
// whole-or-nothing writing.
#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "evaluation/fits.h"
#include "platform/hooks.h"
#include "report/resultfile.h"
#include "report/resultread.h"
#include "tests/report/resultinput.h"

namespace {

// Builds a cell whose trace is fpf and whose fit carries only bottom, top and the two slopes; the
// other esl fields keep nf's defaults. The tests read its Delta as top - Upbottom, so Cell({10},
// 10, 15) has D = 5.
nf Cell(AOI fpf, int32_t Upbottom, int32_t top, double UpHillSlope = 1.0, double DownHillSlope = 0.0) {
    nf c;
    c.FPF = std::move(fpf);
    c.esl.Upbottom = Upbottom;
    c.esl.top = top;
    c.esl.UpHillSlope = UpHillSlope;
    c.esl.DownHillSlope = DownHillSlope;
    return c;
}

// A movie of n frames, 2 x 2 pixels, range 1..n, flat green traces, no cells.
ResultFileInput Movie(int32_t n) { return FlatMovieInput(n, QStringLiteral("/nonexistent-tarnix/exp[1].b.avi"), 1); }

// Lines of a file text; every line must end in CR LF.
QStringList Lines(const QByteArray& text) {
    // The split leaves an empty last element after the final CR LF, which removeLast drops:
    // "a\r\nb\r\n" gives "a" and "b". A lone CR or LF left inside a line fails the check below.
    EXPECT_TRUE(text.endsWith("\r\n"));
    QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const QString& l : lines) EXPECT_FALSE(l.contains(u'\n') || l.contains(u'\r')) << l.toStdString();
    return lines;
}

// Empty fields are kept, so "a\t" gives two fields; the field counts and column indexes in the
// tests rely on that.
QStringList Fields(const QString& line) { return line.split(u'\t'); }

// An unreadable file yields the "<missing>" marker, so a comparison with expected contents fails
// instead of matching empty bytes.
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

// True only when the file opened and every byte was written.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

// Google Test uses a PrintTo overload of this form to print QString values, quoted, in failure
// messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The base name is the file name up to its first dot, with a leading dot kept. The sheet name
// replaces special characters with @-codes and keeps the last 31 characters.
TEST(ResultNames, BaseNameSheetNameAndFileName) {
    struct Case {
        QString caption, base, sheet;
    } cases[] = {
        {"/data/exp[1].b.avi", "exp[1]", "exp@R@1@K@"},
        {"/data/movie", "", ""},                  // no "." in the file name
        {"/data.d/movie", "", ""},                // a "." in a folder does not count
        {"/data/a\\b:c?d*e.avi", "a\\b:c?d*e", "a@B@b@C@c@Q@d@A@e"},
        {"/data/abcdefghijklmnopqrstuvwxyz01234.avi", "abcdefghijklmnopqrstuvwxyz01234",
         "abcdefghijklmnopqrstuvwxyz01234"},      // exactly 31 stays whole
        {"/data/0123456789abcdefghijklmnopqrstuvwxyzABCD.avi", "0123456789abcdefghijklmnopqrstuvwxyzABCD",
         "9abcdefghijklmnopqrstuvwxyzABCD"},      // 40 characters: the last 31
        {"/data/[[[[[[[[[[[1.avi", "[[[[[[[[[[[1", "@R@@R@@R@@R@@R@@R@@R@@R@@R@@R@1"},  // cut after replacing
        {"/data/.h.b.avi", ".h", ".h"},          // a hidden file keeps its leading dot
        {"/data/..avi", "..avi", "..avi"},        // dots only before the name: all of it
    };
    for (const Case& c : cases) {
        // The result file is the folder, "Tarnix_", the base name and ".csv", so an empty base
        // name still gives a file name, as in "Tarnix_.csv".
        const ResultNames n = DeriveResultNames(c.caption, QStringLiteral("/data/"));
        EXPECT_EQ(n.baseName, c.base) << c.caption.toStdString();
        EXPECT_EQ(n.SheetName, c.sheet) << c.caption.toStdString();
        // The limit holds after the replacements lengthen the name: the twelve characters of
        // "[[[[[[[[[[[1" become 11 * 3 + 1 = 34, and dropping the first 3 leaves 31.
        EXPECT_LE(n.SheetName.size(), 31);
        EXPECT_EQ(n.ResultFileName, "/data/Tarnix_" + c.base + ".csv");
    }
    EXPECT_EQ(DeriveResultNames("/data/exp[1].b.avi", "/data/").ResultFileName, "/data/Tarnix_exp[1].csv");
    EXPECT_EQ(DeriveResultNames("/data/movie", "/x/").ResultFileName, "/x/Tarnix_.csv");
}

// The complete file of a 3-frame movie with 2 cells, line by line.
TEST(ResultFileText, ThreeFramesTwoCellsLineByLine) {
    // Cell 0 has D = 30 - 10 = 20, D/F0 = 2 and F1/F0 = 3. Cell 1 has D = 3, D/F0 = 3/11 = 0.2727,
    // written as 273, and F1/F0 = 14/11, written as 1273. With x = 5 only cell 0 fills the three
    // D>5 columns.
    ResultFileInput in = Movie(3);
    in.thresholds = {10, 200, 250, 5, 500};
    in.x = 5;
    in.BlueCounts = {3, 4, 5};
    in.RedCounts = {0, 1, 0};
    in.YellowCounts = {1, 0, 2};
    in.TotalGreen = {402, 402, 402};  // flat traces: the fits are the flat result
    in.NucGreen = {30, 30, 30};
    nf c0 = Cell({10, 20, 30}, 10, 30, 2.0625, -1.5);
    c0.esl.UpEC50 = 1;
    c0.esl.Border = 3;
    c0.esl.Downbottom = 30;
    c0.esl.DownEC50 = 4;
    nf c1 = Cell({11, 12, 14}, 11, 14, 1.0, 0.0);
    c1.esl.UpEC50 = 2;
    c1.esl.Border = 3;
    c1.esl.Downbottom = 14;
    c1.esl.DownEC50 = 4;
    in.CellData = {c0, c1};

    // Only the text is built under the German default locale, whose decimal separator differs from
    // C's. It is set back to C at once so the tests after it are unaffected.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray text = ResultFileText(in);
    QLocale::setDefault(QLocale::c());

    // The header of both fit blocks, the one for total green and the one for nuclear green.
    const QString fit = "Bottom\tEC50 up:\tTop\tSlope up\tBorder\tEC50 down\tReached\tDown slope\tDelta/pix";
    // The derived values: Total 3+0+1 = 4, 4+1+0 = 5, 5+0+2 = 7. Per pixel 402/4 = 100.5 shows as
    // 101 and 30/4 = 7.5 as 8. Frame means (10+11)/2 = 10.5, 16 and 22. Slope up (2.0625+1)/2 =
    // 1.53125 gives 1531. Down slope -0.75 gives -749. Delta (20+3)/2 = 11.5.
    const QStringList expected = {
        "", "\tVintrosk - Tarnix", "", "", "General info", "",
        "Date of Evaluation:\t07.03.24", "",
        "File:\t/nonexistent-tarnix/exp[1].b.avi",
        "\t",  // line 10: the movie file is not found
        "", "Picture width:\t512", "Picture height:\t512", "", "",
        "Avi - Input", "", "Number of frames:\t3", "Started at Nr.:\t1", "Stopped at Nr.:\t3", "", "",
        "Nuc settings", "", "Blue low cutoff:\t10", "Blue full level:\t200", "Blue high cutoff:\t250",
        "Min. nucleus size:\t5", "Max. nucleus size:\t500", "", "",
        "Cell number", "", "#\t1\t2\t3", "Blue(OK):\t3\t4\t5", "Red(too bright):\t0\t1\t0",
        "Yellow(wrong size):\t1\t0\t2", "Total:\t4\t5\t7", "", "",
        "Green itensity", "", "#\t1\t2\t3", "Total green:\t402\t402\t402", "Per pixel:\t101\t101\t101", "", "",
        "Some calculations with total greenness - used double sigmoid curve to calculate", "", "",
        fit, "402\t0\t402\t=0/1000\t0\t1\t402\t=0/1000\t=0/4", "", "", "",
        "Nuclear green itensity", "", "#\t1\t2\t3", "Nuclear green:\t30\t30\t30", "Per pixel:\t8\t8\t8", "", "",
        "Some calculations with greenness over nuclei - used double sigmoid curve to calculate", "", "",
        fit, "30\t0\t30\t=0/1000\t0\t1\t30\t=0/1000\t=0/4", "", "",
        "Single cells", "", "Numer of cells:\t2", "", "Graph data", "",
        "#\t1\t2\t3\t\tBottom\tEC50 up:\tTop\tSlope up\tBorder\tEC50 down\tReached\tDown slope\tDelta\tDelta/F0"
        "\tF1/F0\tD(D>5)\tD/F0(D>5)\tF1/F0(D>5)",
        "0\t10\t20\t30\t\t10\t1\t30\t=2063/1000\t3\t4\t30\t=-1499/1000\t20\t=2000/1000\t=3000/1000"
        "\t20\t=2000/1000\t=3000/1000",
        "1\t11\t12\t14\t\t11\t2\t14\t=1000/1000\t3\t4\t14\t=0/1000\t3\t=273/1000\t=1273/1000\t\t\t",
        "",
        "Average\t=10500/1000\t=16000/1000\t=22000/1000\t\t=10500/1000\t=1500/1000\t=22000/1000\t=1531/1000"
        "\t=3000/1000\t=4000/1000\t=22000/1000\t=-749/1000\t=11500/1000\t=1136/1000\t=2136/1000"
        "\t=20000/1000\t=2000/1000\t=3000/1000\t",
    };
    ASSERT_EQ(expected.size(), 80);
    const QStringList lines = Lines(text);
    ASSERT_EQ(lines.size(), 80);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    // 19 fields: "#" or the cell number, 3 frames, an empty separator and 14 fit and ratio
    // columns. Cell 1 keeps its three empty D>5 fields, so its columns stay in place.
    EXPECT_EQ(Fields(lines[75]).size(), 19);
    EXPECT_EQ(Fields(lines[76]).size(), 19);
    EXPECT_EQ(Fields(lines[77]).size(), 19);
}

// Each value is multiplied by 1000, 0.5 is added, and the sum is truncated toward zero. -1.5 gives
// -1500 + 0.5 = -1499.5, so -1499. -0.0005 gives -0.5 + 0.5 = 0. 1.23456 gives 1235.06, so 1235.
TEST(ResultFileText, MilliFormulasTruncateAfterAddingOneHalf) {
    const struct {
        double slope;
        const char* field;
    } cases[] = {{2.0625, "=2063/1000"}, {-2.0625, "=-2062/1000"}, {-1.5, "=-1499/1000"},
                 {0.0005, "=1/1000"}, {-0.0005, "=0/1000"}, {1.23456, "=1235/1000"}, {-0.75, "=-749/1000"}};
    ResultFileInput in = Movie(2);
    for (const auto& c : cases) in.CellData.push_back(Cell({1, 2}, 1, 2, c.slope, c.slope));
    const QStringList lines = Lines(ResultFileText(in));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QStringList f = Fields(lines[76 + int(i)]);
        // With 2 frames, Bottom is field 4, Slope up field 7 and Down slope field 11.
        EXPECT_EQ(f[2 + 5], cases[i].field) << cases[i].slope;  // Slope up
        EXPECT_EQ(f[2 + 9], cases[i].field) << cases[i].slope;  // Down slope
    }
}

TEST(ResultFileText, DeltaThresholdColumns) {
    ResultFileInput in = Movie(1);
    in.x = 5;
    // One frame, so F0 = 10: D/F0 = 0.5 and 0.6, F1/F0 = 1.5 and 1.6. D must be strictly above x,
    // so D = 5 leaves its D>5 columns empty.
    in.CellData = {Cell({10}, 10, 15), Cell({10}, 10, 16)};  // D = 5 and D = 6
    QStringList lines = Lines(ResultFileText(in));
    EXPECT_TRUE(lines[75].endsWith("\tD(D>5)\tD/F0(D>5)\tF1/F0(D>5)"));
    EXPECT_TRUE(lines[76].endsWith("\t5\t=500/1000\t=1500/1000\t\t\t")) << lines[76].toStdString();
    EXPECT_TRUE(lines[77].endsWith("\t6\t=600/1000\t=1600/1000\t6\t=600/1000\t=1600/1000"));
    // Only the D = 6 cell counts for the thresholded means.
    EXPECT_TRUE(lines[79].endsWith("\t=6000/1000\t=600/1000\t=1600/1000\t")) << lines[79].toStdString();

    // The header labels carry x as given, sign included.
    in.x = -3;
    lines = Lines(ResultFileText(in));
    EXPECT_TRUE(lines[75].endsWith("\tD(D>-3)\tD/F0(D>-3)\tF1/F0(D>-3)"));
}

// F0 = 0 and no cell above x: the undefined quotients are empty fields, the columns stay in place.
TEST(ResultFileText, UndefinedQuotientsAreEmptyFields) {
    // Cell 0 has F0 = 0, so its quotients are empty. x = 10 is above both D = 7 and D = 4, so the
    // thresholded columns are empty too. With 2 frames, Delta is field 12, and the Average row has
    // one trailing field more than a cell row.
    ResultFileInput in = Movie(2);
    in.x = 10;
    in.EvalNucArea = 0;
    in.CellData = {Cell({0, 7}, 0, 7), Cell({4, 8}, 4, 8)};
    const QStringList lines = Lines(ResultFileText(in));
    const QStringList cell0 = Fields(lines[76]), avg = Fields(lines[79]);
    ASSERT_EQ(cell0.size(), 2 + 16);
    EXPECT_EQ(cell0.mid(12), QStringList({"7", "", "", "", "", ""}));
    EXPECT_EQ(Fields(lines[77]).mid(12), QStringList({"4", "=1000/1000", "=2000/1000", "", "", ""}));
    ASSERT_EQ(avg.size(), 2 + 17);
    EXPECT_EQ(avg[0], "Average");
    EXPECT_EQ(avg.mid(12), QStringList({"=5500/1000", "", "", "", "", "", ""}));
    // EvalNucArea = 0: no per-pixel values and no nuclear quotient.
    EXPECT_EQ(lines[59], "Per pixel:\t\t");
    // Even with its value empty, the nuclear fit row keeps its 9 fields because of the trailing
    // tab.
    EXPECT_TRUE(lines[66].endsWith("\t")) << lines[66].toStdString();
    EXPECT_EQ(Fields(lines[66]).size(), 9);
}

TEST(ResultFileText, NoCells) {
    const QStringList lines = Lines(ResultFileText(Movie(3)));
    ASSERT_EQ(lines.size(), 77);
    EXPECT_EQ(lines[71], "Numer of cells:\t0");
    EXPECT_EQ(lines[76], "");
}

// The expected fit rows come from the same fitting calls over the window ud1..ud2. The last field
// is top - Upbottom over the denominator 4 that the writer uses.
TEST(ResultFileText, FitRowsUseTheWindowRangeOnACopyOfTheTrace) {
    ResultFileInput in = Movie(8);
    in.ud1 = 2;
    in.ud2 = 7;
    in.TotalGreen = {900, 400, 410, 600, 1200, 1300, 900, 500};
    in.NucGreen = {50, 40, 40, 80, 160, 150, 120, 100};
    const QStringList lines = Lines(ResultFileText(in));
    const auto row = [&](const AOI& t, int64_t den) {
        // The fit is recomputed from in's traces after ResultFileText has run, so a writer that
        // changed them would move the expected row as well.
        const slopedata sl = Getthebestfit(t, in.ud1, in.ud2);
        const ExtSD e = ExtendTheCurve(t, sl, in.ud1, in.ud2);
        const auto milli = [](double v) { return QStringLiteral("=%1/1000").arg(RoundTrunc(1000.0L * v)); };
        return QStringList({QString::number(e.Upbottom), QString::number(e.UpEC50), QString::number(e.top),
                            milli(e.UpHillSlope), QString::number(e.Border), QString::number(e.DownEC50),
                            QString::number(e.Downbottom), milli(e.DownHillSlope),
                            QStringLiteral("=%1/%2").arg(e.top - e.Upbottom).arg(den)})
            .join(u'\t');
    };
    EXPECT_EQ(lines[51], row(in.TotalGreen, 4));
    EXPECT_EQ(lines[66], row(in.NucGreen, 4));
}

TEST(ResultFileText, CreationDateLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString movie = dir.filePath("movie.avi"), hidden = dir.filePath(".hidden.avi");
    ASSERT_TRUE(WriteBytes(movie, "x") && WriteBytes(hidden, "x"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.avi"));

    ResultFileInput in = Movie(1);
    in.caption = movie;
    in.creationDate = MovieCreationDate(movie);
    QString line = Lines(ResultFileText(in))[9];
    ASSERT_TRUE(line.startsWith("Creation date:\t")) << line.toStdString();
    EXPECT_EQ(line.mid(15), QLocale().toString(MovieCreationDate(movie), QLocale::ShortFormat));
    EXPECT_TRUE(MovieCreationDate(movie).isValid());
    for (const QString& missing : {hidden, dir.filePath("folder.avi"), dir.filePath("gone.avi")}) {
        EXPECT_FALSE(MovieCreationDate(missing).isValid()) << missing.toStdString();
        in.caption = missing;
        in.creationDate = MovieCreationDate(missing);
        EXPECT_EQ(Lines(ResultFileText(in))[9], "\t") << missing.toStdString();
    }
}

// Only cells with D strictly above the limit count. At 5 the first two (D = 30) give means ×1000:
// (10+11)/2 = 10.5 gives 10500. At 30 neither counts, and every entry is 0.
TEST(ReportSums, MeanTraceOfTheCellsAboveSummaryDelta) {
    nfa cells = {Cell({10, 20, 30, 40}, 10, 40), Cell({11, 21, 31, 41}, 11, 41), Cell({99, 99, 99, 99}, 0, 5)};
    EXPECT_EQ(ComputeReportSums(cells, 4, 5), AOI({10500, 20500, 30500, 40500}));
    EXPECT_EQ(ComputeReportSums(cells, 4, 30), AOI({0, 0, 0, 0}));

    // The writer hands the same sums back.
    QTemporaryDir dir;
    ResultFileInput in = Movie(4);
    in.CellData = cells;
    // WriteResultFile hands back, through sums, what ComputeReportSums gives for SummaryDelta.
    in.SummaryDelta = 5;
    AOI sums;
    QString error;
    ASSERT_TRUE(WriteResultFile(dir.filePath("r.csv"), in, sums, &error)) << error.toStdString();
    EXPECT_EQ(sums, AOI({10500, 20500, 30500, 40500}));
}

// The rule these cases show: split on tabs, then add an empty field when the last one is not
// empty, so "a\tb" and "a\tb\t" read alike.
TEST(ReadResult, SplitLine) {
    const struct {
        QString line;
        QStringList fields;
    } cases[] = {
        {"#\t1\t2\t\tBottom", {"#", "1", "2", "", "Bottom", ""}},
        {"", {""}},
        {"a\tb", {"a", "b", ""}},
        {"a\tb\t", {"a", "b", ""}},
        {"\t\tBottom", {"", "", "Bottom", ""}},
        {"\t", {"", ""}},
        {"a\t\t", {"a", "", ""}},
    };
    for (const auto& c : cases) {
        const std::vector<QString> row = SplitResultLine(c.line);
        EXPECT_EQ(QStringList(row.begin(), row.end()), c.fields) << c.line.toStdString();
    }
}

TEST(ReadResult, WrittenFileReadsBack) {
    QTemporaryDir dir;
    ResultFileInput in = Movie(3);
    // The non-ASCII caption must survive writing and reading back unchanged.
    in.caption = QStringLiteral("/nonexistent-tarnix/Zellen_ä_µ.avi");
    in.CellData = {Cell({10, 20, 30}, 10, 30), Cell({11, 12, 14}, 11, 14)};
    const QString path = dir.filePath("r.csv");
    AOI sums;
    ASSERT_TRUE(WriteResultFile(path, in, sums, nullptr));

    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    ASSERT_TRUE(ReadResultFile(path, table, row, &error)) << error.toStdString();
    ASSERT_EQ(table.size(), 80u);
    EXPECT_EQ(table[8], std::vector<QString>({"File:", in.caption, ""}));
    // The header's 19 fields plus the empty field that reading adds.
    EXPECT_EQ(table[75].size(), 20u);
    EXPECT_EQ(table[76][0], "0");
    EXPECT_EQ(table[77][0], "1");
    EXPECT_EQ(table[78], std::vector<QString>({""}));
    // The Average line is returned apart from the table as row.
    ASSERT_EQ(row.size(), 3u + 16u);  // "Average", 3 frame means, an empty field, 14 means
    EXPECT_EQ(row[0], "Average");
    EXPECT_EQ(row[1], "=10500/1000");
    EXPECT_EQ(row[4], "");

    // No cells: 77 rows and an empty ResultRow.
    ASSERT_TRUE(WriteResultFile(path, Movie(3), sums, nullptr));
    ASSERT_TRUE(ReadResultFile(path, table, row, nullptr));
    EXPECT_EQ(table.size(), 77u);
    EXPECT_TRUE(row.empty());
}

// Tabs and line breaks in the movie's path become "?" on line 9; every other line stays in place.
TEST(ReadResult, PathWithTabsAndLineBreaksKeepsTheLayout) {
    QTemporaryDir dir;
    ResultFileInput in = Movie(3);
    in.caption = QStringLiteral("/data/a\tb\rc\nd\r\n.avi");
    in.CellData = {Cell({10, 20, 30}, 10, 30)};
    const QString path = dir.filePath("r.csv");
    AOI sums;
    ASSERT_TRUE(WriteResultFile(path, in, sums, nullptr));
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    ASSERT_TRUE(ReadResultFile(path, table, row, nullptr));
    ASSERT_EQ(table.size(), 79u);
    EXPECT_EQ(table[8], std::vector<QString>({"File:", "/data/a?b?c?d??.avi", ""}));
    EXPECT_EQ(table[73][0], "Graph data");
}

TEST(ReadResult, LineEndsLongLinesAndErrors) {
    QTemporaryDir dir;
    const QString path = dir.filePath("lf.csv");
    QByteArray longLine = "x";
    for (int i = 0; i < 100000; ++i) longLine += "\t" + QByteArray::number(i);
    // CR LF and a bare LF both end a line, and a last line without a line end is still read. The
    // long line has "x" and 100000 numbers, and reading adds an empty field: 100002 fields.
    ASSERT_TRUE(WriteBytes(path, "a\tb\r\n\n" + longLine + "\nlast\tline"));
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    ASSERT_TRUE(ReadResultFile(path, table, row, nullptr));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0], std::vector<QString>({"a", "b", ""}));
    EXPECT_EQ(table[1], std::vector<QString>({""}));
    ASSERT_EQ(table[2].size(), 100002u);
    EXPECT_EQ(table[2][100000], "99999");
    EXPECT_EQ(row, std::vector<QString>({"last", "line"}));

    // Empty file: no rows.
    ASSERT_TRUE(WriteBytes(path, ""));
    ASSERT_TRUE(ReadResultFile(path, table, row, nullptr));
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(row.empty());

    // A missing file: an error naming it, the earlier values stay.
    table = {{"kept", ""}};
    QString error;
    // On failure the outputs are left as they were.
    EXPECT_FALSE(ReadResultFile(dir.filePath("gone.csv"), table, row, &error));
    EXPECT_TRUE(error.contains("gone.csv")) << error.toStdString();
    EXPECT_EQ(table.size(), 1u);
}

namespace {
// Writes a result file of the given cells (traces of 3 frames) and reads it back.
std::vector<std::vector<QString>> ReadBack(const QTemporaryDir& dir, const nfa& cells) {
    // It returns a value, so it uses EXPECT: Google Test's ASSERT macros can only be used in
    // functions returning void.
    ResultFileInput in = Movie(3);
    in.CellData = cells;
    const QString path = dir.filePath("ratios.csv");
    AOI sums;
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    EXPECT_TRUE(WriteResultFile(path, in, sums, nullptr));
    EXPECT_TRUE(ReadResultFile(path, table, row, nullptr));
    return table;
}
}  // namespace

TEST(AverageRatios, MeansOfTheCellsAboveSummaryDelta) {
    QTemporaryDir dir;
    // Ratios are (F - F0)/F0 for r1 and F/F0 for r2. Cell 0 (F0 = 10) gives 0, 1, 2 and 1, 2, 3.
    // Cell 1 (F0 = 20) gives 0, 0, 1 and 1, 1, 2. Their means are in the expectations.
    const auto table = ReadBack(dir, {Cell({10, 20, 30}, 10, 30), Cell({20, 20, 40}, 20, 40),
                                      Cell({50, 60, 70}, 50, 55)});  // the third has D = 5
    std::vector<QString> r1, r2;
    // Clears the pending messages so the final check sees only what AverageRatios posts.
    TakeMessages();
    EXPECT_EQ(AverageRatios(table, 10, 3, r1, r2), "");
    EXPECT_EQ(r1, std::vector<QString>({"=0/1000", "=500/1000", "=1500/1000"}));
    EXPECT_EQ(r2, std::vector<QString>({"=1000/1000", "=1500/1000", "=2500/1000"}));

    // Frames past the movie's end get empty entries; nothing is read from the fit columns.
    EXPECT_EQ(AverageRatios(table, 10, 5, r1, r2), "");
    EXPECT_EQ(r1, std::vector<QString>({"=0/1000", "=500/1000", "=1500/1000", "", ""}));

    // No cell above the threshold: "-" everywhere.
    EXPECT_EQ(AverageRatios(table, 20, 3, r1, r2), "");
    EXPECT_EQ(r1, std::vector<QString>(3, "-"));
    EXPECT_EQ(r2, std::vector<QString>(3, "-"));
    EXPECT_TRUE(TakeMessages().isEmpty());
}

TEST(AverageRatios, SkipsCellsWithoutF0OrWithBadFields) {
    QTemporaryDir dir;
    // Cell 1 has F0 = 0, cell 2 gets a non-number and cell 3 a cut row. Only cell 0 is left,
    // giving its own ratios.
    auto table = ReadBack(dir, {Cell({10, 20, 30}, 10, 30), Cell({0, 20, 40}, 0, 40), Cell({5, 5, 5}, 5, 60),
                                Cell({7, 7, 7}, 7, 70)});
    table[78][2] = "abc";       // cell 2: a frame field that is not a number
    table[79].resize(2);        // cell 3: a row cut short
    std::vector<QString> r1, r2;
    EXPECT_EQ(AverageRatios(table, 10, 3, r1, r2), "");
    EXPECT_EQ(r1, std::vector<QString>({"=0/1000", "=1000/1000", "=2000/1000"}));
    EXPECT_EQ(r2, std::vector<QString>({"=1000/1000", "=2000/1000", "=3000/1000"}));
}

// Numbers beyond what a result file can hold are bad fields: the cell is skipped, nothing overflows.
TEST(AverageRatios, OutOfRangeNumbersAreBadFields) {
    QTemporaryDir dir;
    // Cell 1 (F0 = 5, D = 55) gives ratios 0 and 1. Any case that let it count would move the
    // means away from cell 0's alone.
    const auto good = ReadBack(dir, {Cell({10, 20, 30}, 10, 30), Cell({5, 5, 5}, 5, 60)});
    struct Case {
        size_t column;  // 1..3 frames, 5 Bottom (F0), 13 Delta
        QString value;
    };
    // 4503599627370497 is one past the largest magnitude that is still read, as tested below.
    const Case cases[] = {
        {1, "9223372036854775807"}, {2, "-9223372036854775808"}, {3, "4503599627370497"},
        {5, "-9223372036854775807"}, {13, "9223372036854775807"}, {1, "99999999999999999999"},
    };
    for (const Case& c : cases) {
        auto table = good;
        table[77][c.column] = c.value;  // cell 1
        std::vector<QString> r1, r2;
        (void)AverageRatios(table, 10, 3, r1, r2);
        EXPECT_EQ(r1, std::vector<QString>({"=0/1000", "=1000/1000", "=2000/1000"})) << c.value.toStdString();
        EXPECT_EQ(r2, std::vector<QString>({"=1000/1000", "=2000/1000", "=3000/1000"})) << c.value.toStdString();
    }
    // The largest magnitude that is read still gives exact means.
    auto table = good;
    // With F = x and F0 = -x, cell 1 has r1 = 2x/(-x) = -2 and r2 = -1. The means with cell 0 are
    // -1, -0.5, 0, written as -999 and -499 after adding 0.5 and truncating, and 0, 0.5, 1.
    table[77][1] = table[77][2] = table[77][3] = "4503599627370496";
    table[77][5] = "-4503599627370496";
    std::vector<QString> r1, r2;
    (void)AverageRatios(table, 10, 3, r1, r2);
    EXPECT_EQ(r1, std::vector<QString>({"=-999/1000", "=-499/1000", "=0/1000"}));  // trunc(x + 0.5)
    EXPECT_EQ(r2, std::vector<QString>({"=0/1000", "=500/1000", "=1000/1000"}));
}

TEST(AverageRatios, MissingGraphDataOrDelta) {
    QTemporaryDir dir;
    auto table = ReadBack(dir, {Cell({10, 20, 30}, 10, 30)});
    std::vector<QString> r1, r2;
    TakeMessages();

    // AverageRatios looks for "Graph data" in the first field of row 73 and for "Delta" in field
    // 13 of row 75. On failure it returns the message and fills frames empty entries.
    auto noGraph = table;
    noGraph[73][0] = "Graph";
    EXPECT_EQ(AverageRatios(noGraph, 0, 4, r1, r2), "CSV-file does not contain \"Graph data\"");
    EXPECT_EQ(r1, std::vector<QString>(4, ""));
    EXPECT_EQ(r2, std::vector<QString>(4, ""));

    auto noDelta = table;
    noDelta[75][13] = "Delta2";
    EXPECT_EQ(AverageRatios(noDelta, 0, 4, r1, r2), "CSV-file does not contain \"Delta\"");
    EXPECT_EQ(r1, std::vector<QString>(4, ""));

    // Without row 75 the Delta check fails too.
    table.resize(74);  // "Graph data" is the last row
    EXPECT_EQ(AverageRatios(table, 0, 2, r1, r2), "CSV-file does not contain \"Delta\"");

    noDelta[75][13] = " Delta ";  // blanks around the header do not matter
    EXPECT_EQ(AverageRatios(noDelta, 0, 3, r1, r2), "");
    EXPECT_EQ(r2, std::vector<QString>({"=1000/1000", "=2000/1000", "=3000/1000"}));
}

TEST(WriteResultFile, FailureNamesTheFileAndLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath("plain");
    ASSERT_TRUE(WriteBytes(notAFolder, "x"));
    // The preset 7 shows that a failed write leaves sums as it was.
    AOI sums = {7};
    QString error;
    const QString path = notAFolder + "/Tarnix_m.csv";
    EXPECT_FALSE(WriteResultFile(path, Movie(2), sums, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(sums, AOI({7}));

    ResultFileInput bad = Movie(2);
    // The range end 3 lies past the movie's 2 frames: the write is refused, and no file is made.
    bad.ud2 = 3;
    EXPECT_FALSE(WriteResultFile(dir.filePath("r.csv"), bad, sums, &error));
    EXPECT_TRUE(error.contains("r.csv") && error.contains("range")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("r.csv")));
}

// A full disk in the middle of writing (a file size limit, which binds root as well) keeps the
// earlier file byte for byte and leaves no temporary file.
TEST(WriteResultFile, FullDiskKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnix_m.csv");
    const QByteArray old = "old result\r\n";
    ASSERT_TRUE(WriteBytes(path, old));
    ResultFileInput in = Movie(50);
    // 50 frames and 20 cells make far more text than the 1024 bytes allowed.
    in.CellData.assign(20, Cell(AOI(50, 100), 100, 150));

    // SIGXFSZ is ignored so that going over the size limit makes the write fail with "File too
    // large" instead of ending the process. The limit and the handler are restored before any
    // check so later writes are not capped.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    AOI sums = {7};
    QString error;
    const bool ok = WriteResultFile(path, in, sums, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(path) && error.contains("File too large")) << error.toStdString();
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(sums, AOI({7}));
    // Hidden files are listed too, so a dot-named temporary left behind would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Tarnix_m.csv"}));

    // Without the limit the same write replaces the file.
    ASSERT_TRUE(WriteResultFile(path, in, sums, &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(path), ResultFileText(in));
}

// Runs check in a child process; as root the child first drops to an unprivileged user, so folder
// permissions bind it. True when check returned true.
bool InChildWithoutPrivileges(const std::function<bool()>& check) {
    // Only the child's exit code reaches the parent; the child's own memory changes are lost with
    // it.
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (geteuid() == 0) {
            const uid_t nobody = 65534;
            // The groups and the group id go first, since after setuid the process may no longer
            // change them. A failed drop exits with 3, which the parent reads as false.
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
        }
        // _exit skips atexit handlers and stdio flushing, which belong to the parent's copy of the
        // test state.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal or with any nonzero code counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WriteResultFile, ReadOnlyFolderKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnix_m.csv");
    ASSERT_TRUE(WriteBytes(path, "old"));
    // Readable and searchable by everyone, writable by no one but root.
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther;
    // The child runs unprivileged so these permissions bind it even when the tests run as root.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), readOnly));
    const bool refused = InChildWithoutPrivileges([&] {
        AOI sums = {7};
        QString error;
        return !WriteResultFile(path, Movie(2), sums, &error) && error.contains(path) && sums == AOI({7});
    });
    // Owner write access comes back before the checks, so QTemporaryDir can remove the folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(refused);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Tarnix_m.csv"}));
}
