// The in-memory workbook: typed input, sheet order of inserts, sheet names, formats, and the .xlsx
// written whole or not at all, read back as a spreadsheet program reads it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>

#include <gtest/gtest.h>

#include "formats/workbook.h"
#include "tests/formats/xlsxread.h"

namespace {

// Each case gives the typed text, the kind it must become and its value; Text and Empty cases
// expect value 0. Only a bare integer or a formula of the form =integer/integer with a nonzero
// divisor and nothing else becomes a value. Decimals, dates, =1/0, =1+1, a trailing space, a
// missing dividend and any function call all stay text.
TEST(WorkbookTest, TypedInputTurnsOnlyIntegersAndTheProgramsQuotientsIntoValues) {
    struct Case {
        const char* typed;
        XlsCell::Kind kind;
        double value;
    };
    const Case cases[] = {
        {"", XlsCell::Empty, 0},
        {"17", XlsCell::Number, 17},
        {"-3", XlsCell::Number, -3},
        {"=1250/1000", XlsCell::Formula, 1.25},
        {"=-1499/1000", XlsCell::Formula, -1.499},
        {"=120/262144", XlsCell::Formula, 120.0 / 262144.0},
        {"Blue(OK):", XlsCell::Text, 0},
        {"-", XlsCell::Text, 0},
        {"1.5", XlsCell::Text, 0},
        {"07.03.24", XlsCell::Text, 0},
        {"=1/0", XlsCell::Text, 0},
        {"=1+1", XlsCell::Text, 0},
        {"=1250/1000 ", XlsCell::Text, 0},
        {"=/1000", XlsCell::Text, 0},
        {"=HYPERLINK(\"http://example.invalid\",\"x\")", XlsCell::Text, 0},
        {"=cmd|' /C calc'!A0", XlsCell::Text, 0},
    };
    for (const Case& c : cases) {
        // Every case goes through the same conversion that AssignRange and SetValue use for each
        // field.
        const XlsCell cell = TypedInput(QString::fromUtf8(c.typed));
        EXPECT_EQ(cell.kind, c.kind) << c.typed;
        EXPECT_DOUBLE_EQ(cell.value, c.value) << c.typed;
        // Text and formulas keep the typed string exactly, so the leading '=' stays in a formula's
        // text. Empty and Number cells are not checked here.
        if (c.kind == XlsCell::Text || c.kind == XlsCell::Formula) EXPECT_EQ(cell.text, QString::fromUtf8(c.typed));
    }
    // Integers take the value the text converts to, to the bit: signs, zero, beyond 2^53, long ones.
    for (const char* typed : {"+5", "007", "-0", "9007199254740993", "123456789012345678", "-999999999999999999",
                              "1234567890123456789", "12345678901234567890123"}) {
        const XlsCell cell = TypedInput(QString::fromUtf8(typed));
        const double expected = QString::fromUtf8(typed).toDouble();
        EXPECT_EQ(cell.kind, XlsCell::Number) << typed;
        // The bitwise compare catches what EXPECT_DOUBLE_EQ lets through: "-0" must keep its sign
        // bit, and a long integer must not land even one ULP away.
        EXPECT_EQ(std::memcmp(&cell.value, &expected, sizeof expected), 0) << typed << ": " << cell.value;
    }
}

// AddSheet inserts the new sheet at the active sheet's place and makes it active. After two adds
// the order is second, first, Summary, and the newest is always sheet 1.
TEST(WorkbookTest, EachNewSheetGoesBeforeTheActiveOneAndBecomesSheetOne) {
    XlsWorkbook wb;
    ASSERT_EQ(wb.SheetCount(), 1);
    EXPECT_EQ(wb.ActiveSheet().Name(), "Sheet1");
    ASSERT_TRUE(wb.RenameActiveSheet("Summary", nullptr));
    wb.AddSheet();
    ASSERT_TRUE(wb.RenameActiveSheet("first", nullptr));
    wb.AddSheet();
    ASSERT_TRUE(wb.RenameActiveSheet("second", nullptr));
    ASSERT_EQ(wb.SheetCount(), 3);
    EXPECT_EQ(wb.Sheet(1)->Name(), "second");
    EXPECT_EQ(wb.Sheet(2)->Name(), "first");
    EXPECT_EQ(wb.Sheet(3)->Name(), "Summary");
    EXPECT_EQ(wb.ActiveNumber(), 1);
    // Lookup by name ignores case, and numbers start at 1. An unknown name or a number past
    // SheetCount gives nullptr.
    EXPECT_EQ(wb.Sheet(QStringLiteral("SUMMARY")), wb.Sheet(3));
    EXPECT_EQ(wb.Sheet(QStringLiteral("none")), nullptr);
    EXPECT_EQ(wb.Sheet(4), nullptr);
}

TEST(WorkbookTest, RefusedSheetNamesSayWhichAndWhyAndRenameNothing) {
    XlsWorkbook wb;
    ASSERT_TRUE(wb.RenameActiveSheet("Summary", nullptr));
    wb.AddSheet();
    const QString before = wb.ActiveSheet().Name();
    // The refused names are: empty, 32 characters, any of []:*?/\, an apostrophe at the start or
    // end, "history", and "summary", which clashes case-insensitively with the existing "Summary".
    const QString refused[] = {"",    QString(32, u'x'), "a[b", "a]b",   "a:b",    "a*b",    "a?b",
                               "a/b", "a\\b",            "'ab", "ab'",   "history", "summary"};
    for (const QString& name : refused) {
        QString error;
        EXPECT_FALSE(wb.RenameActiveSheet(name, &error)) << name.toStdString();
        // The error must quote the refused name itself, so an empty name shows as "".
        EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(name))) << error.toStdString();
        EXPECT_EQ(wb.ActiveSheet().Name(), before);
        EXPECT_FALSE(wb.CanNameNewSheet(name, nullptr)) << name.toStdString();
    }
    EXPECT_FALSE(wb.CanNameNewSheet(before, nullptr));  // a new sheet cannot take the active sheet's name
    // The accepted names are: 31 characters, which is the longest allowed, an inner apostrophe, a
    // leading '=', and non-ASCII letters.
    for (const QString& name : {QString(31, u'y'), QStringLiteral("a'b"), QStringLiteral("=x"), QStringLiteral("Ümlaut")}) {
        EXPECT_TRUE(wb.RenameActiveSheet(name, nullptr)) << name.toStdString();
        EXPECT_EQ(wb.ActiveSheet().Name(), name);
    }
}

TEST(WorkbookTest, RangesKeepFormatsAndStayInsideTheSheet) {
    XlsWorkbook wb;
    XlsSheet& s = wb.ActiveSheet();
    // The formats are set before any value, so AssignRange must keep a cell's fill and font when
    // it writes text into that cell.
    ASSERT_TRUE(s.SetFill(1, 2, 0xF0CAA6));
    ASSERT_TRUE(s.SetFontColour(1, 2, 0xFFFFFF));
    // The width argument of 4 sets Columns to 4 even though the rows hold 3 fields and 1 field.
    // Missing fields become Empty cells, as 2,4 shows.
    ASSERT_TRUE(s.AssignRange(1, 1, {{"a", "5", ""}, {"=3/4"}}, 4));
    EXPECT_EQ(s.Rows(), 2);
    EXPECT_EQ(s.Columns(), 4);
    EXPECT_EQ(s.Cell(1, 1).text, "a");
    EXPECT_EQ(s.Cell(1, 2).kind, XlsCell::Number);
    EXPECT_EQ(s.Cell(1, 2).fill, 0xF0CAA6);
    EXPECT_EQ(s.Cell(1, 2).font, 0xFFFFFF);
    EXPECT_EQ(s.Cell(1, 3).kind, XlsCell::Empty);
    EXPECT_DOUBLE_EQ(s.Cell(2, 1).value, 0.75);
    EXPECT_EQ(s.Cell(2, 4).kind, XlsCell::Empty);
    // An empty field clears what stood there.
    ASSERT_TRUE(s.SetValue(2, 1, ""));
    EXPECT_EQ(s.Cell(2, 1).kind, XlsCell::Empty);
    // Outside the sheet: refused, nothing changes.
    EXPECT_FALSE(s.AssignRange(1, kXlsMaxColumns, {{"a", "b"}}, 2));
    EXPECT_FALSE(s.SetValue(kXlsMaxRows + 1, 1, "x"));
    // Row 0 is outside the sheet because rows count from 1.
    EXPECT_FALSE(s.SetFill(0, 1, 0));
    EXPECT_EQ(s.Columns(), 4);
    EXPECT_EQ(s.Rows(), 2);
}

// The file is read back the way a spreadsheet program reads it. The new active sheet "movie" comes
// first and is the selected tab, and the empty "Summary" follows it.
TEST(WorkbookTest, WrittenFileReadsBackWithValuesFormatsWidthAndOrder) {
    QTemporaryDir dir;
    XlsWorkbook wb;
    ASSERT_TRUE(wb.RenameActiveSheet("Summary", nullptr));
    wb.AddSheet();
    ASSERT_TRUE(wb.RenameActiveSheet("movie", nullptr));
    XlsSheet& s = wb.ActiveSheet();
    ASSERT_TRUE(s.AssignRange(1, 1, {{"#", "17", "=1250/1000", "=HYPERLINK(\"x\")", "Blue(OK):"}}, 6));
    s.SetFill(1, 1, 0x000000);
    s.SetFontColour(1, 1, 0xFFFFFF);
    s.SetFill(1, 2, 0xF0CAA6);
    s.SetFill(2, 1, 0xA4A0A0);  // a formatted empty cell
    s.SetColumnWidth(1, 20);
    const QString path = dir.filePath("book.xlsx");
    QString error;
    ASSERT_TRUE(WriteXlsx(wb, path, &error)) << error.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"book.xlsx"});  // no temporary left

    XlsxRead x;
    ASSERT_TRUE(ReadXlsx(path, x));
    ASSERT_EQ(x.sheets.size(), 2u);
    EXPECT_EQ(x.sheets[0].name, "movie");
    EXPECT_EQ(x.sheets[1].name, "Summary");
    EXPECT_EQ(x.activeTab, 0);
    EXPECT_TRUE(x.sheets[0].selected);
    EXPECT_EQ(x.Shown(0, "A1"), "#");
    // An empty cell type means a plain number.
    EXPECT_EQ(x.Cell(0, "B1")->type, "");
    EXPECT_EQ(x.Shown(0, "B1"), "17");
    // The formula is stored without its '=' and carries its quotient as the shown value. The
    // HYPERLINK text is stored as a string cell with no formula.
    EXPECT_EQ(x.Cell(0, "C1")->formula, "1250/1000");
    EXPECT_EQ(x.Shown(0, "C1"), "1.25");
    EXPECT_EQ(x.Cell(0, "D1")->type, "s");
    EXPECT_EQ(x.Cell(0, "D1")->formula, "");
    EXPECT_EQ(x.Shown(0, "D1"), "=HYPERLINK(\"x\")");
    EXPECT_EQ(x.Shown(0, "E1"), "Blue(OK):");
    // The width is 6 but only five fields were given, so F1 is not written at all. A2 is written
    // even though it is empty, because it carries a fill.
    EXPECT_EQ(x.Cell(0, "F1"), nullptr);
    EXPECT_EQ(x.Fill(0, "A1"), "FF000000");
    EXPECT_EQ(x.Font(0, "A1"), "FFFFFFFF");
    // Colours are written as FF followed by the given value's bytes in reverse order: 0xF0CAA6
    // reads back as FFA6CAF0.
    EXPECT_EQ(x.Fill(0, "B1"), "FFA6CAF0");
    EXPECT_EQ(x.Fill(0, "A2"), "FFA0A0A4");
    EXPECT_EQ(x.Fill(0, "C1"), "");
    EXPECT_NEAR(x.sheets[0].widths[1], 20.71, 0.01);  // 20 characters plus the cell margins
    EXPECT_TRUE(x.sheets[1].cells.empty());
}

TEST(WorkbookTest, AFailedWriteNamesTheFileAndLeavesTheEarlierOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();

    XlsWorkbook wb;
    // 40000 characters is past the cell limit, so writing fails after the workbook is built in
    // memory. The earlier file must stay byte for byte, and no temporary file may be left beside
    // it.
    wb.ActiveSheet().SetValue(1, 1, QString(40000, u'x'));  // longer than a cell may hold
    QString error;
    EXPECT_FALSE(WriteXlsx(wb, path, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "earlier");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"book.xlsx"});

    // A missing directory also fails, and the error names the full target path.
    EXPECT_FALSE(WriteXlsx(XlsWorkbook(), dir.filePath("missing/book.xlsx"), &error));
    EXPECT_TRUE(error.contains(dir.filePath("missing/book.xlsx"))) << error.toStdString();
}

}  // namespace
