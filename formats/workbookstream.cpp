// The streamed workbook writer. The spreadsheet library writes the package with sheets that hold
// only their column widths (its shared strings and formats filled as the cells would fill them);
// the cells of each sheet go, as the library would print them, to a temporary file row by row;
// then the package is copied with each sheet part rebuilt from the library's part and the streamed
// rows.
#include "formats/workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include "core/wholefile.h"
#include "formats/workbookxlsx.h"
#include "formats/zippackage.h"

namespace {

constexpr int kSpanRows = 16;  // the library states the span of the used columns per 16 rows
constexpr size_t kMaxCellText = 32767;  // characters a text cell may hold

// Writes the column letters in base 26 with no zero digit, then the row. For col 28 the loop takes
// (27 % 26) = 1 as 'B', moves to c = 27 / 26 = 1, takes 'A', and the letters reversed give "AB",
// so row 5 appends "AB5".
void AppendCellName(QByteArray& out, int row, int col) {
    char letters[8];
    int n = 0;
    for (int c = col; c > 0; c = (c - 1) / 26) letters[n++] = char('A' + (c - 1) % 26);
    while (n > 0) out.append(letters[--n]);
    out.append(QByteArray::number(row));
}

// A double as the library prints it: "%.16G" with a point for the decimal separator.
void AppendNumber(QByteArray& out, double v) {
    char text[40];
    // %.16G keeps up to 16 significant digits, drops trailing zeros and uses exponent form for
    // large or small values: 1e20 prints "1E+20".
    std::snprintf(text, sizeof text, "%.16G", v);
    if (char* comma = std::strchr(text, ',')) *comma = '.';
    out.append(text);
}

void AppendEscaped(QByteArray& out, const QByteArray& text) {
    for (char c : text) {
        if (c == '&') out.append("&amp;");
        else if (c == '<') out.append("&lt;");
        else if (c == '>') out.append("&gt;");
        else out.append(c);
    }
}

// One streamer serves every sheet in turn, so its format cache and xf indices carry over between
// sheets, while each call returns that sheet's byte range in a Part. Bytes gather in buffer_ and
// reach the file once it passes 64 KiB and at each sheet's end.
class SheetStreamer {
public:
    SheetStreamer(lxw_workbook* book, QFile& rows) : book_(book), formats_(book), rows_(rows) {}

    struct Part {
        int64_t begin = 0, end = 0;
        QByteArray dimension;  // "A1", "B2" or "A1:C3"
    };

    // The sheet's cells into the rows file; release: its rows, each given up once written.
    // source: the same sheet when its row source is to be pulled.
    lxw_error Sheet(const XlsSheet& s, XlsSheet* source, std::vector<std::vector<XlsCell>>* release, Part* part) {
        part->begin = rows_.pos() + buffer_.size();
        int minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
        // Rows go in blocks of kSpanRows (a 40-row sheet: 1–16, 17–32, 33–40). With a source, each
        // block is pulled before any of its rows is read, and a failed pull is reported through
        // FileReason.
        for (int block = 1; block <= s.Rows(); block += kSpanRows) {
            const int last = std::min(s.Rows(), block + kSpanRows - 1);
            if (source && !source->Pull(block, last, &fileReason_)) return LXW_ERROR_CREATING_TMPFILE;
            // Spans are the leftmost and rightmost written columns in the whole block; when the
            // block writes nothing they stay 0, but then no row opens, so "0:0" is never emitted.
            int spanMin = 0, spanMax = 0;
            for (int r = block; r <= last; ++r)
                for (int c = 1; c <= s.Columns(); ++c)
                    if (Written(s.Cell(r, c))) {
                        if (spanMin == 0) spanMin = c;
                        spanMin = std::min(spanMin, c);
                        spanMax = std::max(spanMax, c);
                    }
            QByteArray spans = QByteArray::number(spanMin) + ':' + QByteArray::number(spanMax);
            for (int r = block; r <= last; ++r) {
                bool open = false;
                for (int c = 1; c <= s.Columns(); ++c) {
                    const XlsCell& cell = s.Cell(r, c);
                    // Every cell asks for its format, written or not; a cell that is not written
                    // has neither colour and gets null.
                    lxw_format* f = formats_.Format(cell.fill, cell.font);
                    // The xf index is asked of the library once per format and kept by pointer, as
                    // XlsxFormats returns one pointer per fill and font pair.
                    if (f && xf_.find(f) == xf_.end()) xf_.emplace(f, lxw_format_get_xf_index(f));
                    if (!Written(cell)) continue;
                    QByteArray utf8;
                    // The limit counts UTF-8 characters, not bytes; a longer text stops the whole
                    // write, with the cell's place in FailedAt.
                    if (cell.kind == XlsCell::Text && !cell.text.isEmpty()) {
                        utf8 = cell.text.toUtf8();
                        if (lxw_utf8_strlen(utf8.constData()) > kMaxCellText) {
                            failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                            return LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED;
                        }
                    }
                    // A row opens only at its first written cell, so rows with nothing written are
                    // left out.
                    if (!open) {
                        buffer_.append("<row r=\"").append(QByteArray::number(r)).append("\" spans=\"");
                        buffer_.append(spans).append("\">");
                        open = true;
                    }
                    buffer_.append("<c r=\"");
                    AppendCellName(buffer_, r, c);
                    buffer_.append('"');
                    if (f) buffer_.append(" s=\"").append(QByteArray::number(xf_[f])).append('"');
                    if (cell.kind == XlsCell::Number) {
                        buffer_.append("><v>");
                        AppendNumber(buffer_, cell.value);
                        buffer_.append("</v></c>");
                    } else if (cell.kind == XlsCell::Formula) {
                        buffer_.append("><f>");
                        const QByteArray formula = cell.text.toUtf8();
                        // The formula goes in without its leading '=', so "=SUM(A1:A3)" becomes
                        // SUM(A1:A3), with the cell's value as its cached result.
                        AppendEscaped(buffer_, formula.startsWith('=') ? formula.mid(1) : formula);
                        buffer_.append("</f><v>");
                        AppendNumber(buffer_, cell.value);
                        buffer_.append("</v></c>");
                    } else if (!utf8.isEmpty()) {
                        // LXW_FALSE means the lookup does not add the string, so the text must
                        // already be in the library's shared table; a miss fails at that cell.
                        const sst_element* string = lxw_get_sst_index(book_->sst, utf8.constData(), LXW_FALSE);
                        if (!string) {
                            failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                            return LXW_ERROR_SHARED_STRING_INDEX_NOT_FOUND;
                        }
                        buffer_.append(" t=\"s\"><v>").append(QByteArray::number(string->index)).append("</v></c>");
                    } else {
                        buffer_.append("/>");  // a blank cell with a format
                    }
                    // Rows come in ascending order, so the first written cell fixes minRow;
                    // columns vary per row and are kept by min and max. Cells at B2 and C3 leave
                    // minRow 2, minCol 2, maxRow 3, maxCol 3.
                    if (maxRow == 0) minRow = r, minCol = c;
                    maxRow = r;
                    minCol = std::min(minCol, c);
                    maxCol = std::max(maxCol, c);
                }
                if (open) buffer_.append("</row>");
                // Once written, the row's cells are given up: the swap with an empty vector frees
                // their storage. Rows are 1-based, hence r - 1.
                if (release) std::vector<XlsCell>().swap((*release)[size_t(r - 1)]);
                if (buffer_.size() >= (1 << 16) && !Flush()) return LXW_ERROR_CREATING_TMPFILE;
            }
        }
        // After the last flush the buffer is empty, so the file position is this sheet's end.
        if (!Flush()) return LXW_ERROR_CREATING_TMPFILE;
        part->end = rows_.pos();
        QByteArray& d = part->dimension;
        d.clear();
        // Nothing written gives "A1"; one written cell gives its name, such as "B2"; otherwise the
        // two corners, "B2:C3" for the cells above.
        if (maxRow == 0) d = "A1";
        else {
            AppendCellName(d, minRow, minCol);
            if (minRow != maxRow || minCol != maxCol) {
                d.append(':');
                AppendCellName(d, maxRow, maxCol);
            }
        }
        return LXW_NO_ERROR;
    }

    const QString& FailedAt() const { return failedAt_; }
    // The rows file's reason after LXW_ERROR_CREATING_TMPFILE.
    const QString& FileReason() const { return fileReason_; }

private:
    // Whether the library writes the cell: values always, an empty cell only with a format.
    static bool Written(const XlsCell& c) {
        if (c.kind == XlsCell::Number || c.kind == XlsCell::Formula) return true;
        if (c.kind == XlsCell::Text && !c.text.isEmpty()) return true;
        return c.fill != kNoColour || c.font != kNoColour;
    }
    bool Flush() {
        // errno is cleared so a nonzero value afterwards comes from this write or flush.
        errno = 0;
        if (!buffer_.isEmpty() && (rows_.write(buffer_) != buffer_.size() || !rows_.flush())) {
            // The system's reason ("No space left on device") where Qt has none of its own.
            const QString why = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : rows_.errorString();
            fileReason_ = QStringLiteral("%1 (%2)").arg(why, rows_.fileName());
            return false;
        }
        buffer_.clear();
        return true;
    }

    lxw_workbook* book_;
    XlsxFormats formats_;
    std::map<lxw_format*, int32_t> xf_;
    QFile& rows_;
    QByteArray buffer_;
    QString failedAt_, fileReason_;
};

// The sheet part of the library (cells left out) with the streamed dimension and rows in place.
bool CopySheetPart(ZipWriter& zip, const ZipEntry& entry, const SheetStreamer::Part& part, QFile& rows,
                   QString* reason) {
    // The library's part is inflated whole; it must hold the placeholder dimension and, after it,
    // an empty sheetData, or it is refused. A missing sheetData also fails, since data is then -1.
    QByteArray xml;
    if (!UnpackZipEntry(entry, &xml, reason)) return false;
    static const QByteArray kDimension = "<dimension ref=\"A1\"/>", kEmpty = "<sheetData/>";
    const qsizetype dim = xml.indexOf(kDimension), data = xml.indexOf(kEmpty);
    if (dim < 0 || data < dim) {
        if (reason) *reason = QStringLiteral("the spreadsheet writer's sheet part %1 is not as expected")
                                  .arg(QString::fromUtf8(entry.name));
        return false;
    }
    // head is everything before the placeholder, the streamed dimension, and what lies between it
    // and the empty sheetData; tail is everything after sheetData.
    const QByteArray head = xml.left(dim) + "<dimension ref=\"" + part.dimension + "\"/>" +
                            xml.mid(dim + kDimension.size(), data - dim - kDimension.size());
    const QByteArray tail = xml.mid(data + kEmpty.size());
    // The part becomes a new deflated entry with the name and attributes of the library's entry.
    if (!zip.Begin(entry, reason) || !zip.Add(head.constData(), head.size(), reason)) return false;
    if (part.end == part.begin) {
        if (!zip.Add(kEmpty.constData(), kEmpty.size(), reason)) return false;
    } else {
        // 11 and 12 are the lengths of the two tags. The rows file is read from the sheet's begin
        // in 64 KiB pieces; a read of zero or less before the range ends fails with the file's
        // reason.
        if (!zip.Add("<sheetData>", 11, reason) || !rows.seek(part.begin)) return false;
        std::vector<char> piece(1 << 16);
        for (int64_t left = part.end - part.begin; left > 0;) {
            const int64_t n = rows.read(piece.data(), std::min<int64_t>(left, int64_t(piece.size())));
            if (n <= 0) {
                if (reason) *reason = rows.errorString();
                return false;
            }
            if (!zip.Add(piece.data(), n, reason)) return false;
            left -= n;
        }
        if (!zip.Add("</sheetData>", 12, reason)) return false;
    }
    return zip.Add(tail.constData(), tail.size(), reason) && zip.End(reason);
}

// sheetRows is non-null only when the workbook was handed over; it then holds, per sheet in order,
// the rows the streamer pulls and frees as it writes.
bool WriteWorkbook(const XlsWorkbook& wb, const QString& path, QString* error,
                   const std::vector<std::vector<std::vector<XlsCell>>*>* sheetRows) {
    const auto fail = [&](const QString& reason) { return WorkbookWriteFailure(path, reason, error); };
    WholeFile file(path);
    QString reason;
    if (!file.Open(&reason)) return fail(reason);
    // The library's package and the streamed rows wait in the temporary folder.
    QTemporaryFile package(QDir::temp().filePath(QStringLiteral("tarnix-workbook-XXXXXX.xlsx")));
    QTemporaryFile rows(QDir::temp().filePath(QStringLiteral("tarnix-sheets-XXXXXX.xml")));
    // The package file is opened only so its unique name exists, then closed so the library can
    // write to that path.
    if (!package.open()) return fail(QStringLiteral("%1 (%2)").arg(package.errorString(), QDir::tempPath()));
    package.close();
    // The rows file stays open throughout: the streamer appends to it and CopySheetPart seeks and
    // reads it.
    if (!rows.open()) return fail(QStringLiteral("%1 (%2)").arg(rows.errorString(), QDir::tempPath()));
    lxw_workbook* book = StartXlsxPackage(package.fileName(), &reason);
    if (!book) return fail(reason);
    SheetStreamer streamer(book, rows);
    std::vector<SheetStreamer::Part> parts(size_t(wb.SheetCount()));
    // WriteXlsxPackage calls this for each sheet just after the library adds it: widths go to the
    // library's sheet, cells to the rows file.
    const auto streamSheet = [&](int i, const XlsSheet& s, lxw_worksheet* ws, QString* why) {
        if (const lxw_error e = SetColumnWidths(s, ws); e != LXW_NO_ERROR) {
            *why = QString::fromUtf8(lxw_strerror(e));
            return false;
        }
        XlsSheet* source = sheetRows ? const_cast<XlsSheet*>(&s) : nullptr;  // the workbook was given up
        const lxw_error e = streamer.Sheet(s, source, sheetRows ? (*sheetRows)[size_t(i - 1)] : nullptr,
                                           &parts[size_t(i - 1)]);
        if (e == LXW_NO_ERROR) return true;
        *why = e == LXW_ERROR_CREATING_TMPFILE
                   ? streamer.FileReason()
                   : QStringLiteral("%1 (%2)").arg(QString::fromUtf8(lxw_strerror(e)), streamer.FailedAt());
        return false;
    };
    if (!WriteXlsxPackage(book, wb, streamSheet, &reason)) return fail(reason);
    // The package is read whole into memory, where ReadZip needs it.
    if (!package.open()) return fail(QStringLiteral("%1 (%2)").arg(package.errorString(), package.fileName()));
    const QByteArray packed = package.readAll();
    package.close();
    std::vector<ZipEntry> entries;
    if (!ReadZip(packed, &entries, &reason)) return fail(reason);
    ZipWriter zip(file);
    // Entries keep the package's order: sheet parts are rebuilt around their streamed rows, all
    // others copied as stored.
    for (const ZipEntry& e : entries) {
        int sheet = 0;
        if (e.name.startsWith("xl/worksheets/sheet") && e.name.endsWith(".xml")) {
            bool ok = false;
            // mid(19) drops "xl/worksheets/sheet" and chopped(4) drops ".xml", so
            // "xl/worksheets/sheet3.xml" gives 3; a name that does not parse or is out of range is
            // copied as stored.
            sheet = QByteArray(e.name).mid(19).chopped(4).toInt(&ok);
            if (!ok || sheet < 1 || sheet > wb.SheetCount()) sheet = 0;
        }
        const bool ok = sheet > 0 ? CopySheetPart(zip, e, parts[size_t(sheet - 1)], rows, &reason)
                                  : zip.AddStored(e, &reason);
        if (!ok) return fail(reason);
    }
    if (!zip.Finish(&reason) || !file.Commit(&reason)) return fail(reason);
    return true;
}

}  // namespace

bool WriteXlsx(const XlsWorkbook& wb, const QString& path, QString* error) {
    return WriteWorkbook(wb, path, error, nullptr);
}

// Passing each sheet's rows lets the streamer free every row once written, lowering peak memory.
bool WriteXlsx(XlsWorkbook&& wb, const QString& path, QString* error) {
    std::vector<std::vector<std::vector<XlsCell>>*> rows;
    for (XlsSheet& s : wb.sheets_) rows.push_back(&s.rows_);
    return WriteWorkbook(wb, path, error, &rows);
}
