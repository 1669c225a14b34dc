// The worksheet of a result file and the one-movie workbook: the range, the typed values, the
// colours of the heads and labels, refused names, and the written file read back.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "report/resultfile.h"
#include "report/spreadsheet.h"
#include "tests/report/resultinput.h"
#include "tests/formats/xlsxread.h"
#include "formats/zippackage.h"

namespace {

// Turns a 1-based column number into its sheet letters in bijective base 26, building the string
// from the last letter backwards: 20 gives "T", and 27 gives (26 % 26 → 'A') and then c = 26 / 26
// = 1 → 'A', so "AA". Zero or a negative number gives an empty string.
QString Col(int c) {
    QString s;
    for (; c > 0; c = (c - 1) / 26) s.prepend(QChar(u'A' + (c - 1) % 26));
    return s;
}

// Builds one cell whose trace is fpf, with the given Upbottom and top and an up-hill slope of
// 1.25, which the sheet shows at I77 as "=1250/1000".
nf Cell(AOI fpf, int32_t Upbottom, int32_t top) {
    nf c;
    c.FPF = std::move(fpf);
    c.esl.Upbottom = Upbottom;
    c.esl.top = top;
    c.esl.UpHillSlope = 1.25;
    return c;
}

// A result file of n frames with the given cells, written into dir.
QString WriteResult(const QTemporaryDir& dir, int32_t n, nfa cells, const QString& caption = "/nonexistent-tarnix/m.avi") {
    // The blue count of 17 on every frame is what B35 is expected to hold.
    ResultFileInput in = FlatMovieInput(n, caption, 17);
    in.CellData = std::move(cells);
    // The fixed file name is what WorkbookFileName later maps to "Tarnix_m.xlsx" in the same
    // directory.
    const QString path = dir.filePath("Tarnix_m.csv");
    AOI sums;
    QString error;
    // EXPECT rather than ASSERT, so a failed write still returns the path and the test fails
    // later, where the file is read.
    EXPECT_TRUE(WriteResultFile(path, in, sums, &error)) << error.toStdString();
    return path;
}

// Positions in the sheet that carry a fill, as "A34" etc.
QStringList Filled(const XlsSheet& s, int32_t colour) {
    // Scans row by row and, within a row, column by column, so the result is in row-major order;
    // the unsorted comparisons below rely on that.
    QStringList out;
    for (int r = 1; r <= s.Rows(); ++r)
        for (int c = 1; c <= s.Columns(); ++c)
            if (s.Cell(r, c).fill == colour) out << Col(c) + QString::number(r);
    return out;
}

// For example, Range("34", 2, 4) gives B34, C34 and D34.
QStringList Range(const QString& row, int from, int to) {
    QStringList out;
    for (int c = from; c <= to; ++c) out << Col(c) + row;
    return out;
}

TEST(SpreadsheetTest, ThreeFramesTwoCellsGiveAnEightyByTwentyRangeWithItsHeadColours) {
    QTemporaryDir dir;
    const QString file = WriteResult(dir, 3, {Cell({10, 20, 30}, 10, 30), Cell({11, 21, 31}, 11, 31)});
    XlsWorkbook wb;
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    ASSERT_TRUE(SingleXlsPage(wb, file, "m", table, row, &error)) << error.toStdString();
    // The table gets one entry per sheet row: 77 base rows plus 3 more when cells exist.
    ASSERT_EQ(table.size(), 80u);
    // row receives the sheet's last row, which here is the Average row (row 80).
    EXPECT_EQ(row.front(), "Average");

    // The named page is followed by an empty second sheet called "Sheet1".
    ASSERT_EQ(wb.SheetCount(), 2);
    const XlsSheet& s = *wb.Sheet(1);
    EXPECT_EQ(&s, &wb.ActiveSheet());
    EXPECT_EQ(s.Name(), "m");
    EXPECT_EQ(wb.Sheet(2)->Name(), "Sheet1");
    EXPECT_EQ(s.Rows(), 80);
    EXPECT_EQ(s.Columns(), 20);
    EXPECT_EQ(s.Cell(76, 19).text, "F1/F0(D>0)");
    // Column 20 counts toward Columns() but holds no value in any row.
    for (int r = 1; r <= 80; ++r) EXPECT_EQ(s.Cell(r, 20).kind, XlsCell::Empty) << r;

    // Typed values: numbers, formulas with their values, texts.
    EXPECT_EQ(s.Cell(35, 1).kind, XlsCell::Text);
    EXPECT_EQ(s.Cell(35, 1).text, "Blue(OK):");
    EXPECT_EQ(s.Cell(35, 2).kind, XlsCell::Number);
    EXPECT_EQ(s.Cell(35, 2).value, 17);
    EXPECT_EQ(s.Cell(77, 5).kind, XlsCell::Empty);     // the field between the frames and Bottom
    EXPECT_EQ(s.Cell(77, 9).text, "=1250/1000");       // slope up
    EXPECT_EQ(s.Cell(77, 9).kind, XlsCell::Formula);
    EXPECT_DOUBLE_EQ(s.Cell(77, 9).value, 1.25);
    EXPECT_EQ(s.Cell(7, 2).kind, XlsCell::Text);       // the date stays text
    EXPECT_TRUE(s.Cell(52, 9).text.endsWith("/4"));    // quotient formula of the fit row
    EXPECT_EQ(s.Cell(52, 9).kind, XlsCell::Formula);

    // Head fills, compared as sorted sets, so the order in which expectBlue is built doesn't
    // matter.
    QStringList blue = Filled(s, kHeadBlue);
    QStringList expectBlue;
    expectBlue << Range("34", 2, 4) << "A35" << "A36" << "A37" << "A38" << Range("43", 2, 4) << "A44" << "A45"
               << Range("51", 1, 9) << Range("58", 2, 4) << "A59" << "A60" << Range("66", 1, 9) << Range("76", 2, 4)
               << Range("76", 6, 19) << "A77" << "A78" << "A80";
    blue.sort();
    expectBlue.sort();
    EXPECT_EQ(blue, expectBlue);
    // No sorting is needed here, since Filled already lists the black heads from top to bottom.
    EXPECT_EQ(Filled(s, kXlsBlack), (QStringList{"A34", "A43", "A58", "A76"}));
    EXPECT_EQ(s.Cell(34, 1).font, int32_t(kXlsWhite));
    EXPECT_EQ(s.Cell(34, 1).text, "#");
    EXPECT_EQ(Filled(s, kSectionGrey), (QStringList{"A5", "A16", "A23", "A32", "A41", "A70", "A74"}));
    // The width set here is read back from the written file as about 20.71.
    EXPECT_EQ(s.ColumnWidth(1), 20);
}

TEST(SpreadsheetTest, AFileWithoutCellsHasSeventySevenRowsAndABlueA77) {
    QTemporaryDir dir;
    const QString file = WriteResult(dir, 3, {});
    XlsWorkbook wb;
    std::vector<std::vector<QString>> table;
    std::vector<QString> row{"old"};
    ASSERT_TRUE(SingleXlsPage(wb, file, "m", table, row, nullptr));
    // A stale row is cleared rather than kept when the sheet has no cell rows.
    EXPECT_TRUE(row.empty());
    const XlsSheet& s = wb.ActiveSheet();
    EXPECT_EQ(s.Rows(), 77);
    EXPECT_EQ(s.Cell(77, 1).kind, XlsCell::Empty);
    EXPECT_EQ(s.Cell(77, 1).fill, int32_t(kHeadBlue));
    EXPECT_EQ(s.Cell(76, 1).fill, int32_t(kXlsBlack));
    // Row 76 is the black head and row 77 a blue label with no text, so the last blue row is the
    // bottom edge.
    EXPECT_EQ(s.Cell(75, 1).fill, kNoColour);
}

// A 31-character name is accepted; refused names leave the workbook unchanged, and the error
// quotes the name.
TEST(SpreadsheetTest, NamesAndFileFailuresAddNoSheet) {
    QTemporaryDir dir;
    const QString file = WriteResult(dir, 3, {});
    XlsWorkbook wb;
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    const QString name31 = QString(31, u'n');
    ASSERT_TRUE(SingleXlsPage(wb, file, name31, table, row, nullptr));
    EXPECT_EQ(wb.ActiveSheet().Name(), name31);

    QString error;
    // The upper-case copy differs from the existing sheet's name only in case, yet it is refused
    // like the quoted and empty names.
    for (const QString& refused : {QStringLiteral("'quoted'"), name31.toUpper(), QString()}) {
        EXPECT_FALSE(SingleXlsPage(wb, file, refused, table, row, &error));
        EXPECT_TRUE(error.contains("\"" + refused + "\"")) << error.toStdString();
        EXPECT_EQ(wb.SheetCount(), 2);
    }
    // A file that can't be read leaves the table as it was and adds no sheet.
    table = {{"kept"}};
    EXPECT_FALSE(SingleXlsPage(wb, dir.filePath("none.csv"), "x", table, row, &error));
    EXPECT_TRUE(error.contains(dir.filePath("none.csv"))) << error.toStdString();
    EXPECT_EQ(table, (std::vector<std::vector<QString>>{{"kept"}}));
    EXPECT_EQ(wb.SheetCount(), 2);
}

TEST(SpreadsheetTest, OneMovieWorkbookIsWrittenBesideTheResultFileAndReadsBack) {
    QTemporaryDir dir;
    // A movie whose name begins with "=": its path stays text in the sheet.
    const QString caption = dir.filePath("=HYPERLINK(\"x\").avi");
    const QString file = WriteResult(dir, 3, {Cell({10, 20, 30}, 10, 30), Cell({11, 21, 31}, 11, 31)}, caption);
    // The workbook takes the result file's name with .xlsx in place of .csv, in the same
    // directory.
    EXPECT_EQ(WorkbookFileName(file), dir.filePath("Tarnix_m.xlsx"));
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    ASSERT_TRUE(WriteOneMovieWorkbook(file, "=HYPERLINK(\"x\")", table, row, &error)) << error.toStdString();

    XlsxRead x;
    ASSERT_TRUE(ReadXlsx(dir.filePath("Tarnix_m.xlsx"), x));
    ASSERT_EQ(x.sheets.size(), 2u);
    EXPECT_EQ(x.sheets[0].name, "=HYPERLINK(\"x\")");
    EXPECT_EQ(x.sheets[1].name, "Sheet1");
    EXPECT_TRUE(x.sheets[1].cells.empty());
    EXPECT_EQ(x.activeTab, 0);
    // The caption is stored as plain text with no formula, even though it begins with "=".
    EXPECT_EQ(x.Shown(0, "B9"), caption);
    EXPECT_EQ(x.Cell(0, "B9")->formula, "");
    EXPECT_EQ(x.Shown(0, "A35"), "Blue(OK):");
    EXPECT_EQ(x.Shown(0, "B35"), "17");
    EXPECT_EQ(x.Cell(0, "I77")->formula, "1250/1000");
    EXPECT_EQ(x.Shown(0, "I77"), "1.25");
    // Fractional values are written as an integer over 1000, so the average 10.5 appears as
    // 10500/1000 and shows as "10.5".
    EXPECT_EQ(x.Cell(0, "B80")->formula, "10500/1000");  // the Average row: (10 + 11) / 2
    EXPECT_EQ(x.Shown(0, "B80"), "10.5");
    // Colours read back as ARGB strings, with white text on the black head.
    EXPECT_EQ(x.Fill(0, "A34"), "FF000000");
    EXPECT_EQ(x.Font(0, "A34"), "FFFFFFFF");
    EXPECT_EQ(x.Fill(0, "B34"), "FFA6CAF0");
    EXPECT_EQ(x.Fill(0, "A5"), "FFA0A0A4");
    // E76 has no fill because the row-76 heads stop at D and resume at F.
    EXPECT_EQ(x.Fill(0, "E76"), "");
    EXPECT_EQ(x.Fill(0, "A80"), "FFA6CAF0");
    EXPECT_NEAR(x.sheets[0].widths[1], 20.71, 0.01);
}

// The unpacked parts of a workbook, the creation time left out.
std::vector<std::pair<QByteArray, QByteArray>> Parts(const QString& path) {
    // Unpacks every zip entry in stored order, so the comparison also checks that both writers
    // give the same part order.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<ZipEntry> entries;
    QString why;
    EXPECT_TRUE(ReadZip(f.readAll(), &entries, &why)) << why.toStdString();
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    for (const ZipEntry& e : entries) {
        QByteArray bytes;
        EXPECT_TRUE(UnpackZipEntry(e, &bytes, &why)) << why.toStdString();
        // core.xml holds the creation time, so its bytes are blanked; otherwise two workbooks
        // written moments apart would never match.
        parts.emplace_back(e.name, e.name == "docProps/core.xml" ? QByteArray() : bytes);
    }
    return parts;
}

TEST(SpreadsheetTest, OneMovieWorkbookReadRowByRowIsTheLibrarysWholeWorkbook) {
    struct Case {
        const char* name;
        int32_t frames;
        int cells;
        const char* change;  // "crlf": lines end in CR LF; "cut": the last line end removed
    };
    for (const Case& c : {Case{"no cells", 3, 0, ""}, Case{"2 cells", 3, 2, ""}, Case{"40 frames", 40, 23, ""},
                          Case{"CR LF", 5, 3, "crlf"}, Case{"cut short", 5, 3, "cut"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        nfa cells;
        for (int i = 0; i < c.cells; ++i) {
            AOI trace;
            // Trace values stay within 10..59; for example, cell i = 1 at frame f = 2 gives 10 +
            // (7 + 6) % 50 = 23.
            for (int f = 0; f < c.frames; ++f) trace.push_back(10 + (i * 7 + f * 3) % 50);
            cells.push_back(Cell(trace, 10 + i, 30 + i));
        }
        // The movie path mixes a non-ASCII letter with XML-special characters, so both writers
        // must escape them the same way.
        const QString file = WriteResult(dir, c.frames, cells, dir.filePath("Zellkern µ <&> \"m\".avi"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        // The rewritten file checks that CR LF line ends and a missing final newline parse into
        // the same workbook.
        if (QByteArray(c.change) == "crlf") bytes.replace("\n", "\r\n");
        if (QByteArray(c.change) == "cut") bytes.chop(1);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();

        std::vector<std::vector<QString>> table;
        std::vector<QString> row;
        QString error;
        XlsWorkbook wb;
        ASSERT_TRUE(SingleXlsPage(wb, file, "movie", table, row, &error)) << error.toStdString();
        // The library's whole-workbook writer gives the reference output for the row-by-row writer
        // called next.
        ASSERT_TRUE(WriteXlsxByLibrary(wb, dir.filePath("library.xlsx"), &error)) << error.toStdString();
        ASSERT_TRUE(WriteOneMovieWorkbook(file, "movie", &error)) << error.toStdString();
        EXPECT_EQ(Parts(WorkbookFileName(file)), Parts(dir.filePath("library.xlsx")));
    }
}

}  // namespace
