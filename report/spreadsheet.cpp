#include "report/spreadsheet.h"

#include <algorithm>

#include "report/resultfile.h"

namespace {

// Frames of a result file: the numbers of its first frame header (line 34: "#", 1 .. N, and the
// empty field the reader appends); 0 when the file has no such line.
int FrameCount(const std::vector<std::vector<QString>>& table) {
    if (table.size() < 34) return 0;
    const std::vector<QString>& head = table[33];
    return !head.empty() && head[0] == u"#" ? int(head.size()) - 2 : 0;
}

void FormatSheet(XlsSheet& s, int N, int R) {
    for (int row : {5, 16, 23, 32, 41, 70, 74}) s.SetFill(row, 1, kSectionGrey);
    const auto frameHead = [&](int row) {
        for (int c = 2; c <= N + 1; ++c) s.SetFill(row, c, kHeadBlue);
    };
    const auto hashCell = [&](int row) {
        s.SetFill(row, 1, kXlsBlack);
        s.SetFontColour(row, 1, kXlsWhite);
    };
    for (int row : {34, 43, 58}) {
        frameHead(row);
        hashCell(row);
    }
    for (int row : {35, 36, 37, 38, 44, 45, 59, 60}) s.SetFill(row, 1, kHeadBlue);
    for (int row : {51, 66})
        for (int c = 1; c <= 9; ++c) s.SetFill(row, c, kHeadBlue);
    frameHead(76);
    for (int c = N + 3; c <= N + 16; ++c) s.SetFill(76, c, kHeadBlue);
    hashCell(76);
    for (int row = 77; row <= R - 2; ++row) s.SetFill(row, 1, kHeadBlue);
    if (R >= 1) s.SetFill(R, 1, kHeadBlue);
    s.SetColumnWidth(1, 20);
}

}  // namespace

bool SingleXlsPage(XlsWorkbook& wb, const QString& FileName, const QString& sheetName,
                   std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow, QString* error) {
    return ReadResultFile(FileName, ResultTable, ResultRow, error) &&
           AddResultSheet(wb, FileName, sheetName, ResultTable, error);
}

namespace {

// AddResultSheet; with consumed (= &ResultTable) each row of the table is given up once assigned.
bool AddSheetOfTable(XlsWorkbook& wb, const QString& FileName, const QString& sheetName,
                     const std::vector<std::vector<QString>>& ResultTable, QString* error,
                     std::vector<std::vector<QString>>* consumed) {
    const int64_t R = int64_t(ResultTable.size());
    size_t W = 0;
    for (const auto& row : ResultTable) W = std::max(W, row.size());
    const int N = FrameCount(ResultTable);
    if (R > kXlsMaxRows || int64_t(W) > kXlsMaxColumns || N + 16 > kXlsMaxColumns) {
        if (error)
            *error = QStringLiteral("The result file \"%1\" has %2 lines of up to %3 fields; a worksheet holds at "
                                    "most %4 rows of %5 columns.")
                         .arg(FileName)
                         .arg(R)
                         .arg(qulonglong(W))
                         .arg(kXlsMaxRows)
                         .arg(kXlsMaxColumns);
        return false;
    }
    if (!wb.CanNameNewSheet(sheetName, error)) return false;
    wb.AddSheet();
    wb.RenameActiveSheet(sheetName, error);
    XlsSheet& s = wb.ActiveSheet();
    if (consumed) s.AssignRange(1, 1, std::move(*consumed), int(W));
    else s.AssignRange(1, 1, ResultTable, int(W));
    FormatSheet(s, N, int(R));
    return true;
}

}  // namespace

bool AddResultSheet(XlsWorkbook& wb, const QString& FileName, const QString& sheetName,
                    const std::vector<std::vector<QString>>& ResultTable, QString* error) {
    return AddSheetOfTable(wb, FileName, sheetName, ResultTable, error, nullptr);
}

QString WorkbookFileName(const QString& resultFileName) {
    QString name = resultFileName;
    if (name.endsWith(QStringLiteral(".csv"))) name.chop(4);
    return name + QStringLiteral(".xlsx");
}

namespace {

// The one-movie workbook; keep: ResultTable keeps the fields read, else its rows are given up as
// the sheet takes them.
bool WriteWorkbookOfResultFile(const QString& resultFile, const QString& sheetName,
                               std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow,
                               bool keep, QString* error) {
    // The sheet's cells are given up row by row as the file's writer takes them.
    XlsWorkbook wb;
    if (!ReadResultFile(resultFile, ResultTable, ResultRow, error) ||
        !AddSheetOfTable(wb, resultFile, sheetName, ResultTable, error, keep ? nullptr : &ResultTable))
        return false;
    return WriteXlsx(std::move(wb), WorkbookFileName(resultFile), error);
}

}  // namespace

bool WriteOneMovieWorkbook(const QString& resultFile, const QString& sheetName,
                           std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow,
                           QString* error) {
    return WriteWorkbookOfResultFile(resultFile, sheetName, ResultTable, ResultRow, true, error);
}

bool WriteOneMovieWorkbook(const QString& resultFile, const QString& sheetName, QString* error) {
    // The table, the sheet and the file writer's cells are each as large as the result file's
    // fields: each is given up row by row as the next one fills, so that no two are held whole.
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    return WriteWorkbookOfResultFile(resultFile, sheetName, table, row, false, error);
}
