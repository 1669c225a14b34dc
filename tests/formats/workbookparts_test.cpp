// The workbook's sheets streamed row by row: every part of the package unpacks to what the
// spreadsheet library writes when it builds the whole workbook itself (the creation date aside),
// and the file is still written whole or not at all.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include <gtest/gtest.h>

#include "formats/workbook.h"
#include "formats/zippackage.h"
#include "tests/platform/filesizelimit.h"
#include "tests/formats/xlsxread.h"

namespace {

// Unpacks every entry of the written archive into name and bytes, in archive order, so comparing
// two results checks both the order and the contents. EXPECT rather than ASSERT lets one bad entry
// be reported without stopping the rest.
std::vector<std::pair<QByteArray, QByteArray>> Parts(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    std::vector<ZipEntry> entries;
    QString why;
    EXPECT_TRUE(ReadZip(f.readAll(), &entries, &why)) << why.toStdString();
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    for (const ZipEntry& e : entries) {
        QByteArray bytes;
        EXPECT_TRUE(UnpackZipEntry(e, &bytes, &why)) << why.toStdString();
        if (e.name == "docProps/core.xml") bytes.clear();  // holds the time of writing
        parts.emplace_back(e.name, bytes);
    }
    return parts;
}

// Builds the sheet after the default Sheet1, so the package has two sheets. The name and the
// header carry é, <, &, > and quotes, which tests how names and cells are escaped. For example,
// row 1 holds 1, -63, =1250/1000 and =1/3.
XlsWorkbook OneMovieLike(int rows) {
    XlsWorkbook wb;
    wb.AddSheet();
    EXPECT_TRUE(wb.RenameActiveSheet(QStringLiteral("movie é <&>"), nullptr));
    XlsSheet& s = wb.ActiveSheet();
    std::vector<std::vector<QString>> table;
    table.push_back({"#", "x", "y", "Blue(OK):", "a<b & \"c\" 'd' > e", "Zellkern µm² 核"});
    for (int r = 1; r < rows; ++r) {
        std::vector<QString> row{QString::number(r), QString::number(r * 37 % 512 - 100),
                                 QStringLiteral("=%1/1000").arg(r * 1250), QStringLiteral("=%1/3").arg(r)};
        // Row 77 is a multiple of both 7 and 11: it grows to 5 fields, then resize pads it to 9
        // with four HYPERLINK cells. A multiple of 17 ends up empty whatever the other rules
        // added.
        if (r % 7 == 0) row.push_back(QStringLiteral("text %1").arg(r % 3));  // repeated strings
        if (r % 11 == 0) row.resize(9, QStringLiteral("=HYPERLINK(\"x\")"));   // wider rows here and there
        if (r % 13 == 0) row.push_back(QStringLiteral("=0/5"));
        if (r % 17 == 0) row = {};                                             // an empty row
        table.push_back(row);
    }
    EXPECT_TRUE(s.AssignRange(1, 1, table, 10));
    for (int c = 1; c <= 6; ++c) s.SetFill(1, c, c % 2 ? 0xF0CAA6 : 0x000000);
    s.SetFontColour(1, 1, 0xFFFFFF);
    s.SetFontColour(3, 2, 0x0000FF);
    s.SetFill(3, 2, 0x00FF00);
    // This cell lies two rows below the table and past the width of 10, so the sheet's extent
    // comes from formats as well as from values.
    s.SetFill(rows + 3, 12, 0xA4A0A0);  // a formatted empty cell past the table
    s.SetColumnWidth(1, 20);
    s.SetColumnWidth(3, 0.5);
    s.SetColumnWidth(5, 8.43);
    return wb;
}

TEST(WorkbookPartsTest, StreamedSheetsGiveTheLibrarysPartsByteForByte) {
    // Each factory is called again for every write, so every file starts from an identical
    // workbook.
    const std::vector<std::pair<const char*, std::function<XlsWorkbook()>>> cases = {
        {"a new workbook", [] { return XlsWorkbook(); }},
        {"one movie, 40 rows", [] { return OneMovieLike(40); }},
        {"one movie, 6000 rows", [] { return OneMovieLike(6000); }},
        {"a summary and three sheets, the second active",
         [] {
             XlsWorkbook wb;
             EXPECT_TRUE(wb.RenameActiveSheet("Summary", nullptr));
             for (int i = 0; i < 3; ++i) {
                 // Every added sheet goes to position 1, so Sheet(1) is the last one added and
                 // Sheet(4) is Summary. The final rename applies to Sheet(1), which is active.
                 wb.AddSheet();
                 wb.ActiveSheet().AssignRange(2, 2, {{"name", QString::number(i)}, {"-0", "12345678901234567890"}}, 2);
                 wb.ActiveSheet().SetFill(2, 2, 0x123456);
             }
             wb.Sheet(1)->SetValue(1, 1, "text");
             wb.Sheet(4)->SetValue(3, 1, "=7/0");  // not a quotient the program writes: text
             EXPECT_TRUE(wb.RenameActiveSheet("Ünïcode", nullptr));
             return wb;
         }},
        {"odd sheets: one cell, formats only, the last column, widths only",
         [] {
             XlsWorkbook wb;
             wb.ActiveSheet().SetValue(5, 3, "1");
             wb.AddSheet();
             wb.ActiveSheet().SetFontColour(16, 1, 0x000000);
             wb.ActiveSheet().SetFill(17, 2, 0x000000);
             wb.AddSheet();
             wb.ActiveSheet().SetValue(2000, 2, "=1/7");
             wb.ActiveSheet().SetValue(3, kXlsMaxColumns, "last");
             // The dividend is one past 2^53, which stresses how large formula operands are
             // converted.
             wb.ActiveSheet().SetValue(1, 1, "=-9007199254740993/1");
             wb.AddSheet();
             wb.ActiveSheet().SetColumnWidth(2, 3);
             return wb;
         }},
    };
    QTemporaryDir dir;
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const XlsWorkbook wb = make();
        QString error;
        ASSERT_TRUE(WriteXlsxByLibrary(wb, dir.filePath("library.xlsx"), &error)) << error.toStdString();
        ASSERT_TRUE(WriteXlsx(wb, dir.filePath("streamed.xlsx"), &error)) << error.toStdString();
        XlsWorkbook given = make();
        // The rvalue overload may take apart each sheet's rows as it writes them. The checks below
        // expect column 1 of the first 100 rows to be default cells afterwards.
        ASSERT_TRUE(WriteXlsx(std::move(given), dir.filePath("given.xlsx"), &error)) << error.toStdString();
        for (int i = 1; i <= given.SheetCount(); ++i)  // the rows were given up as written
            for (int r = 1; r <= std::min(given.Sheet(i)->Rows(), 100); ++r)
                EXPECT_EQ(given.Sheet(i)->Cell(r, 1), XlsCell{}) << i << " " << r;
        const auto expected = Parts(dir.filePath("library.xlsx"));
        // Nine parts is the least any case gives, even the new workbook. Both streamed files must
        // match the library's part list in count, name, order and bytes.
        ASSERT_GE(expected.size(), 9u);
        for (const char* file : {"streamed.xlsx", "given.xlsx"}) {
            const auto got = Parts(dir.filePath(file));
            ASSERT_EQ(got.size(), expected.size()) << file;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].first, expected[i].first) << file;
                EXPECT_EQ(got[i].second, expected[i].second) << file << " " << got[i].first.toStdString();
            }
        }
        XlsxRead x;  // and a spreadsheet program's reader takes it
        EXPECT_TRUE(ReadXlsx(dir.filePath("streamed.xlsx"), x));
        EXPECT_EQ(x.sheets.size(), size_t(wb.SheetCount()));
    }
    // Three files are left: one per write path, each overwritten case after case.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);  // no temporary left
}

}  // namespace

namespace {

TEST(WorkbookPartsTest, RowsFromASourceGiveTheSameFileAndAFailingSourceNoFile) {
    std::vector<std::vector<QString>> table;
    // Every ninth row, starting at row 0, is a single "head" field. The other rows have four
    // fields, and the last one holds r%5 x's, so it is sometimes empty.
    for (int r = 0; r < 50; ++r)
        table.push_back(r % 9 ? std::vector<QString>{QString::number(r), "=3/4", "t", QString(r % 5, u'x')}
                              : std::vector<QString>{"head"});
    const auto make = [&](bool bySource, int failAt) {
        XlsWorkbook wb;
        XlsSheet& s = wb.ActiveSheet();
        if (!bySource) EXPECT_TRUE(s.AssignRange(1, 1, table, 6));
        else
            EXPECT_TRUE(s.SetRowSource(int(table.size()), 6, [&, failAt](int row, std::vector<QString>& v, QString* why) {
                if (row == failAt) {
                    *why = "the source broke";
                    return false;
                }
                v = table[size_t(row - 1)];
                return true;
            }));
        s.SetFill(20, 2, 0x00FF00);
        // The formats lie outside the source's 50 rows and 6 columns. The file must still match
        // the one built from AssignRange.
        s.SetFill(60, 7, 0xFF0000);  // past the source's rows and columns
        s.SetColumnWidth(2, 11);
        return wb;
    };
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(WriteXlsxByLibrary(make(false, 0), dir.filePath("library.xlsx"), &error)) << error.toStdString();
    ASSERT_TRUE(WriteXlsx(make(true, 0), dir.filePath("source.xlsx"), &error)) << error.toStdString();
    EXPECT_EQ(Parts(dir.filePath("source.xlsx")), Parts(dir.filePath("library.xlsx")));

    EXPECT_FALSE(WriteXlsx(make(true, 37), dir.filePath("source.xlsx"), &error));
    // The error carries both the file name and the source's own reason.
    EXPECT_TRUE(error.contains("source.xlsx") && error.contains("the source broke")) << error.toStdString();
    // The failed write leaves the source.xlsx from the successful write untouched.
    EXPECT_EQ(Parts(dir.filePath("source.xlsx")), Parts(dir.filePath("library.xlsx")));  // the earlier file stays
}

TEST(WorkbookPartsTest, AFullDiskNamesTheWorkbookAndLeavesTheEarlierFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    QString error;
    {
        // The limit holds only inside the block, so the earlier file is reopened and checked
        // without it. The 6000-row sheet passes 20000 bytes while it is being written.
        const FileSizeLimit limit(20000);  // the sheet's rows take far more
        EXPECT_FALSE(WriteXlsx(OneMovieLike(6000), path, &error));
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot write the workbook \"%1\": ").arg(path))) << error.toStdString();
    // The error begins with a fixed prefix naming the workbook and then gives the system text for
    // EFBIG.
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(strerror(EFBIG)))) << error.toStdString();
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "earlier");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"book.xlsx"});
}

}  // namespace
