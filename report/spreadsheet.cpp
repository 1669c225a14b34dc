#include "report/spreadsheet.h"

#include <algorithm>
#include <memory>

#include <QFile>

#include "core/filenames.h"
#include "core/wholefile.h"

#include "report/resultread.h"

namespace {

// Frames of a result file: the numbers of its first frame header (line 34: "#", 1 .. N, and the
// empty field the reader appends); 0 when the file has no such line.
int FrameCount(const std::vector<std::vector<QString>>& table) {
    if (table.size() < 34) return 0;
    const std::vector<QString>& head = table[33];
    return !head.empty() && head[0] == u"#" ? int(head.size()) - 2 : 0;
}

// A new sheet named sheetName, before the active one of wb, for the table of result file FileName:
// R lines of up to W fields, N frames. Null with *error when a worksheet cannot hold the table or
// the name is refused; no sheet is added then.
XlsSheet* AddTableSheet(XlsWorkbook& wb, const QString& FileName, const QString& sheetName, int64_t R, size_t W,
                        int N, QString* error) {
    if (R > kXlsMaxRows || int64_t(W) > kXlsMaxColumns || N + 16 > kXlsMaxColumns) {
        if (error)
            *error = QStringLiteral("The result file \"%1\" has %2 lines of up to %3 fields; a worksheet holds at "
                                    "most %4 rows of %5 columns.")
                         .arg(FileName)
                         .arg(R)
                         .arg(qulonglong(W))
                         .arg(kXlsMaxRows)
                         .arg(kXlsMaxColumns);
        return nullptr;
    }
    if (!wb.CanNameNewSheet(sheetName, error)) return nullptr;
    wb.AddSheet();
    wb.RenameActiveSheet(sheetName, error);
    return &wb.ActiveSheet();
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

bool AddResultSheet(XlsWorkbook& wb, const QString& FileName, const QString& sheetName,
                    const std::vector<std::vector<QString>>& ResultTable, QString* error) {
    const int64_t R = int64_t(ResultTable.size());
    size_t W = 0;
    for (const auto& row : ResultTable) W = std::max(W, row.size());
    const int N = FrameCount(ResultTable);
    XlsSheet* s = AddTableSheet(wb, FileName, sheetName, R, W, N, error);
    if (!s) return false;
    s->AssignRange(1, 1, ResultTable, int(W));
    FormatSheet(*s, N, int(R));
    return true;
}

QString WorkbookFileName(const QString& resultFileName) {
    QString name = resultFileName;
    if (name.endsWith(QStringLiteral(".csv"))) name.chop(4);
    return name + QStringLiteral(".xlsx");
}

namespace {

// The one-movie workbook; keep: ResultTable keeps the fields read.
bool WriteWorkbookOfResultFile(const QString& resultFile, const QString& sheetName,
                               std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow,
                               QString* error) {
    XlsWorkbook wb;
    if (!ReadResultFile(resultFile, ResultTable, ResultRow, error) ||
        !AddResultSheet(wb, resultFile, sheetName, ResultTable, error))
        return false;
    return WriteXlsx(std::move(wb), WorkbookFileName(resultFile), error);
}

// The result file's lines one at a time, split as ReadResultFile splits them.
class ResultLines {
public:
    // A result file of this run not yet in place is read from where it waits.
    explicit ResultLines(const QString& path)
        : path_(path), native_(OutputGroup::PendingPath(path)), file_(native_.Path()) {}
    bool Open(QString* why) {
        if (file_.open(QIODevice::ReadOnly)) return true;
        if (why) *why = QStringLiteral("Cannot read the result file \"%1\": %2").arg(path_, file_.errorString());
        return false;
    }
    // False at the end (or on a failure, *why set when given).
    bool Next(std::vector<QString>& fields, QString* why) {
        if (file_.atEnd()) return false;
        QByteArray line = file_.readLine();
        if (file_.error() != QFileDevice::NoError) {
            if (why) *why = QStringLiteral("Cannot read the result file \"%1\": %2").arg(path_, file_.errorString());
            return false;
        }
        if (line.endsWith('\n')) {
            line.chop(1);
            if (line.endsWith('\r')) line.chop(1);  // CR LF
        }
        fields = SplitResultLine(QString::fromLocal8Bit(line));
        return true;
    }

private:
    QString path_;
    NativePath native_;
    QFile file_;
};

// The same workbook with the result file read twice: once for the table's extent, once row by row
// as the workbook's writer takes the rows, so that the table is never held whole.
bool WriteWorkbookOfResultFileByRows(const QString& resultFile, const QString& sheetName, QString* error) {
    int64_t R = 0;
    size_t W = 0;
    std::vector<std::vector<QString>> head;  // the lines up to the first frame header, for its frames
    {
        ResultLines lines(resultFile);
        if (!lines.Open(error)) return false;
        std::vector<QString> fields;
        QString why;
        while (lines.Next(fields, &why)) {
            ++R;
            W = std::max(W, fields.size());
            if (R <= 34) head.push_back(std::move(fields));
        }
        if (!why.isEmpty()) {
            if (error) *error = why;
            return false;
        }
    }
    const int N = head.size() >= 34 ? FrameCount(head) : 0;
    head.clear();
    XlsWorkbook wb;
    XlsSheet* s = AddTableSheet(wb, resultFile, sheetName, R, W, N, error);
    if (!s) return false;
    auto lines = std::make_shared<ResultLines>(resultFile);
    if (!lines->Open(error)) return false;
    const QString changed = QStringLiteral("the result file \"%1\" changed while it was read").arg(resultFile);
    s->SetRowSource(int(R), int(W), [lines, changed](int, std::vector<QString>& values, QString* why) {
        if (lines->Next(values, why)) return true;
        if (why && why->isEmpty()) *why = changed;
        return false;
    });
    FormatSheet(*s, N, int(R));
    return WriteXlsx(std::move(wb), WorkbookFileName(resultFile), error);
}

}  // namespace

bool WriteOneMovieWorkbook(const QString& resultFile, const QString& sheetName,
                           std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow,
                           QString* error) {
    return WriteWorkbookOfResultFile(resultFile, sheetName, ResultTable, ResultRow, error);
}

bool WriteOneMovieWorkbook(const QString& resultFile, const QString& sheetName, QString* error) {
    return WriteWorkbookOfResultFileByRows(resultFile, sheetName, error);
}

QString OneMovieWorkbookNameProblem(const QString& sheetName) {
    QString error;
    return XlsWorkbook().CanNameNewSheet(sheetName, &error) ? QString() : error;
}
