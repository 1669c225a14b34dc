#include "formats/workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <xlsxwriter.h>

#include "core/filenames.h"
#include "core/wholefile.h"
#include "formats/zippackage.h"

namespace {

// Optional sign and at least one decimal digit, nothing else.
bool IsDecimalInteger(QStringView s) {
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) s = s.mid(1);
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool ParseInt64(QStringView s, int64_t& v) {
    if (!IsDecimalInteger(s)) return false;
    bool ok = false;
    v = s.toLongLong(&ok, 10);
    return ok;
}

}  // namespace

namespace {

// The value of a decimal integer text: exact for up to 18 digits (one correctly rounded
// conversion, as the text's own would be), by the text itself for longer ones.
double IntegerValue(QStringView s) {
    const bool negative = s.front() == u'-';
    QStringView digits = (negative || s.front() == u'+') ? s.mid(1) : s;
    if (digits.size() > 18) return s.toDouble();
    uint64_t m = 0;
    for (QChar c : digits) m = m * 10 + (c.unicode() - u'0');
    const double v = double(m);
    return negative ? -v : v;
}

// Sets the value of cell from typed input; its formats stay.
void AssignTyped(XlsCell& cell, const QString& typed) {
    cell.value = 0;
    if (typed.isEmpty()) {
        cell.kind = XlsCell::Empty;
        cell.text.clear();
        return;
    }
    if (IsDecimalInteger(typed)) {
        cell.kind = XlsCell::Number;
        cell.value = IntegerValue(typed);
        cell.text.clear();
        return;
    }
    cell.text = typed;
    if (typed.front() == u'=') {
        const QStringView body = QStringView(typed).mid(1);
        const qsizetype slash = body.indexOf(u'/');
        int64_t num = 0, den = 0;
        if (slash > 0 && ParseInt64(body.left(slash), num) && ParseInt64(body.mid(slash + 1), den) && den != 0) {
            cell.kind = XlsCell::Formula;
            cell.value = double(num) / double(den);
            return;
        }
    }
    cell.kind = XlsCell::Text;
}

}  // namespace

XlsCell TypedInput(const QString& typed) {
    XlsCell c;
    AssignTyped(c, typed);
    return c;
}

// ---- sheet -------------------------------------------------------------------------------------

const XlsCell& XlsSheet::Cell(int row, int col) const {
    static const XlsCell empty;
    if (row < 1 || col < 1 || row > Rows()) return empty;
    const auto& r = rows_[size_t(row - 1)];
    return size_t(col - 1) < r.size() ? r[size_t(col - 1)] : empty;
}

XlsCell* XlsSheet::At(int row, int col) {
    if (row < 1 || col < 1 || row > kXlsMaxRows || col > kXlsMaxColumns) return nullptr;
    if (size_t(row) > rows_.size()) rows_.resize(size_t(row));
    auto& r = rows_[size_t(row - 1)];
    if (size_t(col) > r.size()) r.resize(size_t(col));
    columns_ = std::max(columns_, col);
    return &r[size_t(col - 1)];
}

bool XlsSheet::AssignRange(int row, int col, const std::vector<std::vector<QString>>& values, int width) {
    return Assign(row, col, values, width, nullptr);
}

bool XlsSheet::AssignRange(int row, int col, std::vector<std::vector<QString>>&& values, int width) {
    return Assign(row, col, values, width, &values);
}

bool XlsSheet::Assign(int row, int col, const std::vector<std::vector<QString>>& values, int width,
                      std::vector<std::vector<QString>>* consumed) {
    const int64_t lastRow = int64_t(row) + int64_t(values.size()) - 1;
    const int64_t lastCol = int64_t(col) + width - 1;
    if (row < 1 || col < 1 || width < 0 || lastRow > kXlsMaxRows || lastCol > kXlsMaxColumns) return false;
    if (values.empty() || width == 0) return true;
    // Each row grows once to the range's end.
    if (size_t(lastRow) > rows_.size()) rows_.resize(size_t(lastRow));
    columns_ = std::max(columns_, int(lastCol));
    static const QString empty;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::vector<QString>& src = values[i];
        std::vector<XlsCell>& r = rows_[size_t(row - 1) + i];
        if (r.size() < size_t(lastCol)) r.resize(size_t(lastCol));
        for (int j = 0; j < width; ++j)
            AssignTyped(r[size_t(col - 1 + j)], size_t(j) < src.size() ? src[size_t(j)] : empty);
        if (consumed) std::vector<QString>().swap((*consumed)[i]);
    }
    return true;
}

bool XlsSheet::SetRowSource(int rows, int width, RowSource source) {
    if (rows < 0 || width < 0 || rows > kXlsMaxRows || width > kXlsMaxColumns) return false;
    if (rows == 0 || width == 0) return true;
    if (size_t(rows) > rows_.size()) rows_.resize(size_t(rows));
    columns_ = std::max(columns_, width);
    source_ = std::move(source);
    sourceRows_ = rows;
    sourceWidth_ = width;
    return true;
}

bool XlsSheet::Pull(int first, int last, QString* why) {
    if (!source_) return true;
    std::vector<std::vector<QString>> values(1);
    for (int r = first; r <= std::min(last, sourceRows_); ++r) {
        values[0].clear();
        if (!source_(r, values[0], why)) return false;
        Assign(r, 1, values, sourceWidth_, &values);
    }
    if (last >= sourceRows_) source_ = nullptr;
    return true;
}

bool XlsSheet::SetValue(int row, int col, const QString& typed) {
    XlsCell* cell = At(row, col);
    if (!cell) return false;
    AssignTyped(*cell, typed);
    return true;
}

bool XlsSheet::SetFill(int row, int col, XlsColour colour) {
    XlsCell* cell = At(row, col);
    if (!cell) return false;
    cell->fill = int32_t(colour & 0xFFFFFF);
    return true;
}

bool XlsSheet::SetFontColour(int row, int col, XlsColour colour) {
    XlsCell* cell = At(row, col);
    if (!cell) return false;
    cell->font = int32_t(colour & 0xFFFFFF);
    return true;
}

void XlsSheet::SetColumnWidth(int col, double width) {
    for (auto& w : widths_)
        if (w.first == col) {
            w.second = width;
            return;
        }
    widths_.emplace_back(col, width);
}

double XlsSheet::ColumnWidth(int col) const {
    for (const auto& w : widths_)
        if (w.first == col) return w.second;
    return 0;
}

// ---- workbook ----------------------------------------------------------------------------------

bool ValidSheetName(const QString& name, QString* why) {
    const auto refuse = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.isEmpty()) return refuse(QStringLiteral("a sheet name cannot be empty"));
    if (name.size() > kXlsMaxSheetName)
        return refuse(QStringLiteral("a sheet name has at most %1 characters, this one has %2")
                          .arg(kXlsMaxSheetName)
                          .arg(name.size()));
    for (QChar c : name)
        if (QStringLiteral("[]:*?/\\").contains(c))
            return refuse(QStringLiteral("a sheet name cannot contain the character %1").arg(c));
    if (name.front() == u'\'' || name.back() == u'\'')
        return refuse(QStringLiteral("a sheet name cannot begin or end with an apostrophe"));
    if (name.compare(QStringLiteral("History"), Qt::CaseInsensitive) == 0)
        return refuse(QStringLiteral("the name History is reserved by the spreadsheet"));
    return true;
}

XlsWorkbook::XlsWorkbook() { sheets_.emplace_back(QStringLiteral("Sheet1")); }

XlsSheet* XlsWorkbook::Sheet(int number) {
    return number >= 1 && number <= SheetCount() ? &sheets_[size_t(number - 1)] : nullptr;
}

const XlsSheet* XlsWorkbook::Sheet(int number) const {
    return number >= 1 && number <= SheetCount() ? &sheets_[size_t(number - 1)] : nullptr;
}

XlsSheet* XlsWorkbook::Sheet(const QString& name) {
    for (XlsSheet& s : sheets_)
        if (s.Name().compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

void XlsWorkbook::AddSheet() {
    QString name;
    do name = QStringLiteral("Sheet%1").arg(++added_);
    while (Sheet(name));
    sheets_.insert(sheets_.begin() + active_, XlsSheet(name));
    // The new sheet stands where the active one stood and is active now.
}

bool XlsWorkbook::NameCheck(const QString& name, int exclude, QString* error) const {
    QString why;
    bool ok = ValidSheetName(name, &why);
    for (int i = 0; ok && i < SheetCount(); ++i)
        if (i != exclude && sheets_[size_t(i)].Name().compare(name, Qt::CaseInsensitive) == 0) {
            why = QStringLiteral("the workbook already has a sheet named \"%1\"").arg(sheets_[size_t(i)].Name());
            ok = false;
        }
    if (!ok && error) *error = QStringLiteral("The spreadsheet refuses the sheet name \"%1\": %2.").arg(name, why);
    return ok;
}

bool XlsWorkbook::CanNameNewSheet(const QString& name, QString* error) const { return NameCheck(name, -1, error); }

bool XlsWorkbook::RenameActiveSheet(const QString& name, QString* error) {
    if (!NameCheck(name, active_, error)) return false;
    sheets_[size_t(active_)].name_ = name;
    return true;
}

// ---- writing -----------------------------------------------------------------------------------

namespace {

// Spreadsheet colour $00BBGGRR to the writer's RGB; its 0 means "no colour", so black is explicit.
lxw_color_t ToRgb(int32_t c) {
    const uint32_t r = uint32_t(c) & 0xFF, g = (uint32_t(c) >> 8) & 0xFF, b = (uint32_t(c) >> 16) & 0xFF;
    const lxw_color_t rgb = (r << 16) | (g << 8) | b;
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : rgb;
}

class Writer {
public:
    explicit Writer(lxw_workbook* wb) : wb_(wb) {}

    lxw_format* Format(int32_t fill, int32_t font) {
        if (fill == kNoColour && font == kNoColour) return nullptr;
        const int64_t key = (int64_t(uint32_t(fill)) << 32) | uint32_t(font);
        auto it = formats_.find(key);
        if (it != formats_.end()) return it->second;
        lxw_format* f = workbook_add_format(wb_);
        if (fill != kNoColour) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, ToRgb(fill));
        }
        if (font != kNoColour) format_set_font_color(f, ToRgb(font));
        formats_.emplace(key, f);
        return f;
    }

    // release: the sheet's rows, each given up once written (the same sheet as s).
    lxw_error Sheet(const XlsSheet& s, lxw_worksheet* ws, std::vector<std::vector<XlsCell>>* release) {
        for (const auto& [col, width] : s.ColumnWidths()) {
            const lxw_error e = worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
            if (e != LXW_NO_ERROR) return e;
        }
        for (int r = 1; r <= s.Rows(); ++r) {
            for (int c = 1; c <= s.Columns(); ++c) {
                const XlsCell& cell = s.Cell(r, c);
                lxw_format* f = Format(cell.fill, cell.font);
                const lxw_row_t row = lxw_row_t(r - 1);
                const lxw_col_t col = lxw_col_t(c - 1);
                lxw_error e = LXW_NO_ERROR;
                switch (cell.kind) {
                    case XlsCell::Empty:
                        if (f) e = worksheet_write_blank(ws, row, col, f);
                        break;
                    case XlsCell::Number:
                        e = worksheet_write_number(ws, row, col, cell.value, f);
                        break;
                    case XlsCell::Text:
                        e = worksheet_write_string(ws, row, col, cell.text.toUtf8().constData(), f);
                        break;
                    case XlsCell::Formula:
                        e = worksheet_write_formula_num(ws, row, col, cell.text.toUtf8().constData(), f, cell.value);
                        break;
                }
                if (e != LXW_NO_ERROR) {
                    failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                    return e;
                }
            }
            if (release) std::vector<XlsCell>().swap((*release)[size_t(r - 1)]);
        }
        return LXW_NO_ERROR;
    }

    const QString& FailedAt() const { return failedAt_; }

private:
    lxw_workbook* wb_;
    std::map<int64_t, lxw_format*> formats_;
    QString failedAt_;
};

}  // namespace

namespace {

// Closes the writer's workbook, which writes its package; false with the reason when it cannot.
bool CloseWorkbook(lxw_workbook* book, QString* reason) {
    errno = 0;
    const lxw_error closed = workbook_close(book);
    if (closed == LXW_NO_ERROR) return true;
    *reason = QString::fromUtf8(lxw_strerror(closed));
    if (errno != 0) *reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// sheetRows: the rows of wb's sheets (in order), given up as they are written; null keeps them.
// The spreadsheet library builds every part itself and holds every cell until it writes the file.
bool WriteWorkbookByLibrary(const XlsWorkbook& wb, const QString& path, QString* error,
                            const std::vector<std::vector<std::vector<XlsCell>>*>* sheetRows) {
    const auto fail = [&](const QString& reason) {
        if (error) *error = QStringLiteral("Cannot write the workbook \"%1\": %2").arg(DisplayFileName(path), reason);
        return false;
    };
    // The spreadsheet writer writes to a path of its own: it gets the temporary file's.
    WholeFile file(path);
    QString reason;
    if (!file.Open(&reason)) return fail(reason);
    lxw_workbook* book = workbook_new(EncodeFileName(file.TemporaryPath()).constData());
    if (!book) return fail(QStringLiteral("the spreadsheet writer could not start"));
    Writer writer(book);
    for (int i = 1; i <= wb.SheetCount(); ++i) {
        const XlsSheet& s = *wb.Sheet(i);
        lxw_worksheet* ws = workbook_add_worksheet(book, s.Name().toUtf8().constData());
        if (!ws) {
            workbook_close(book);
            return fail(QStringLiteral("the sheet name \"%1\" is refused").arg(s.Name()));
        }
        const lxw_error e = writer.Sheet(s, ws, sheetRows ? (*sheetRows)[size_t(i - 1)] : nullptr);
        if (e != LXW_NO_ERROR) {
            workbook_close(book);
            return fail(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(lxw_strerror(e)), writer.FailedAt()));
        }
        if (i == wb.ActiveNumber()) worksheet_activate(ws);
    }
    if (!CloseWorkbook(book, &reason)) return fail(reason);
    if (!file.Commit(&reason)) return fail(reason);
    return true;
}

// ---- the sheets streamed -----------------------------------------------------------------------
//
// The library writes the package with sheets that hold only their column widths (its shared
// strings and formats filled as the cells would fill them); the cells of each sheet go, as the
// library would print them, to a temporary file row by row; then the package is copied with each
// sheet part rebuilt from the library's part and the streamed rows.

constexpr int kSpanRows = 16;  // the library states the span of the used columns per 16 rows
constexpr size_t kMaxCellText = 32767;  // characters a text cell may hold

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
        for (int block = 1; block <= s.Rows(); block += kSpanRows) {
            const int last = std::min(s.Rows(), block + kSpanRows - 1);
            if (source && !source->Pull(block, last, &fileReason_)) return LXW_ERROR_CREATING_TMPFILE;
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
                    lxw_format* f = formats_.Format(cell.fill, cell.font);
                    if (f && xf_.find(f) == xf_.end()) xf_.emplace(f, lxw_format_get_xf_index(f));
                    if (!Written(cell)) continue;
                    QByteArray utf8;
                    if (cell.kind == XlsCell::Text && !cell.text.isEmpty()) {
                        utf8 = cell.text.toUtf8();
                        if (lxw_utf8_strlen(utf8.constData()) > kMaxCellText) {
                            failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                            return LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED;
                        }
                    }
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
                        AppendEscaped(buffer_, formula.startsWith('=') ? formula.mid(1) : formula);
                        buffer_.append("</f><v>");
                        AppendNumber(buffer_, cell.value);
                        buffer_.append("</v></c>");
                    } else if (!utf8.isEmpty()) {
                        const sst_element* string = lxw_get_sst_index(book_->sst, utf8.constData(), LXW_FALSE);
                        if (!string) {
                            failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                            return LXW_ERROR_SHARED_STRING_INDEX_NOT_FOUND;
                        }
                        buffer_.append(" t=\"s\"><v>").append(QByteArray::number(string->index)).append("</v></c>");
                    } else {
                        buffer_.append("/>");  // a blank cell with a format
                    }
                    if (maxRow == 0) minRow = r, minCol = c;
                    maxRow = r;
                    minCol = std::min(minCol, c);
                    maxCol = std::max(maxCol, c);
                }
                if (open) buffer_.append("</row>");
                if (release) std::vector<XlsCell>().swap((*release)[size_t(r - 1)]);
                if (buffer_.size() >= (1 << 16) && !Flush()) return LXW_ERROR_CREATING_TMPFILE;
            }
        }
        if (!Flush()) return LXW_ERROR_CREATING_TMPFILE;
        part->end = rows_.pos();
        QByteArray& d = part->dimension;
        d.clear();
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
    Writer formats_;
    std::map<lxw_format*, int32_t> xf_;
    QFile& rows_;
    QByteArray buffer_;
    QString failedAt_, fileReason_;
};

// The sheet part of the library (cells left out) with the streamed dimension and rows in place.
bool CopySheetPart(ZipWriter& zip, const ZipEntry& entry, const SheetStreamer::Part& part, QFile& rows,
                   QString* reason) {
    QByteArray xml;
    if (!UnpackZipEntry(entry, &xml, reason)) return false;
    static const QByteArray kDimension = "<dimension ref=\"A1\"/>", kEmpty = "<sheetData/>";
    const qsizetype dim = xml.indexOf(kDimension), data = xml.indexOf(kEmpty);
    if (dim < 0 || data < dim) {
        if (reason) *reason = QStringLiteral("the spreadsheet writer's sheet part %1 is not as expected")
                                  .arg(QString::fromUtf8(entry.name));
        return false;
    }
    const QByteArray head = xml.left(dim) + "<dimension ref=\"" + part.dimension + "\"/>" +
                            xml.mid(dim + kDimension.size(), data - dim - kDimension.size());
    const QByteArray tail = xml.mid(data + kEmpty.size());
    if (!zip.Begin(entry, reason) || !zip.Add(head.constData(), head.size(), reason)) return false;
    if (part.end == part.begin) {
        if (!zip.Add(kEmpty.constData(), kEmpty.size(), reason)) return false;
    } else {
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

bool WriteWorkbook(const XlsWorkbook& wb, const QString& path, QString* error,
                   const std::vector<std::vector<std::vector<XlsCell>>*>* sheetRows) {
    const auto fail = [&](const QString& reason) {
        if (error) *error = QStringLiteral("Cannot write the workbook \"%1\": %2").arg(DisplayFileName(path), reason);
        return false;
    };
    WholeFile file(path);
    QString reason;
    if (!file.Open(&reason)) return fail(reason);
    // The library's package and the streamed rows wait in the temporary folder.
    QTemporaryFile package(QDir::temp().filePath(QStringLiteral("tarnix-workbook-XXXXXX.xlsx")));
    QTemporaryFile rows(QDir::temp().filePath(QStringLiteral("tarnix-sheets-XXXXXX.xml")));
    if (!package.open()) return fail(QStringLiteral("%1 (%2)").arg(package.errorString(), QDir::tempPath()));
    package.close();
    if (!rows.open()) return fail(QStringLiteral("%1 (%2)").arg(rows.errorString(), QDir::tempPath()));
    lxw_workbook* book = workbook_new(EncodeFileName(package.fileName()).constData());
    if (!book) return fail(QStringLiteral("the spreadsheet writer could not start"));
    SheetStreamer streamer(book, rows);
    std::vector<SheetStreamer::Part> parts(size_t(wb.SheetCount()));
    for (int i = 1; i <= wb.SheetCount(); ++i) {
        const XlsSheet& s = *wb.Sheet(i);
        lxw_worksheet* ws = workbook_add_worksheet(book, s.Name().toUtf8().constData());
        if (!ws) {
            workbook_close(book);
            return fail(QStringLiteral("the sheet name \"%1\" is refused").arg(s.Name()));
        }
        for (const auto& [col, width] : s.ColumnWidths()) {
            const lxw_error e = worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
            if (e != LXW_NO_ERROR) {
                workbook_close(book);
                return fail(QString::fromUtf8(lxw_strerror(e)));
            }
        }
        XlsSheet* source = sheetRows ? const_cast<XlsSheet*>(&s) : nullptr;  // the workbook was given up
        const lxw_error e = streamer.Sheet(s, source, sheetRows ? (*sheetRows)[size_t(i - 1)] : nullptr,
                                           &parts[size_t(i - 1)]);
        if (e != LXW_NO_ERROR) {
            workbook_close(book);
            if (e == LXW_ERROR_CREATING_TMPFILE) return fail(streamer.FileReason());
            return fail(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(lxw_strerror(e)), streamer.FailedAt()));
        }
        if (i == wb.ActiveNumber()) worksheet_activate(ws);
    }
    if (!CloseWorkbook(book, &reason)) return fail(reason);
    if (!package.open()) return fail(QStringLiteral("%1 (%2)").arg(package.errorString(), package.fileName()));
    const QByteArray packed = package.readAll();
    package.close();
    std::vector<ZipEntry> entries;
    if (!ReadZip(packed, &entries, &reason)) return fail(reason);
    ZipWriter zip(file);
    for (const ZipEntry& e : entries) {
        int sheet = 0;
        if (e.name.startsWith("xl/worksheets/sheet") && e.name.endsWith(".xml")) {
            bool ok = false;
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

bool WriteXlsx(XlsWorkbook&& wb, const QString& path, QString* error) {
    std::vector<std::vector<std::vector<XlsCell>>*> rows;
    for (XlsSheet& s : wb.sheets_) rows.push_back(&s.rows_);
    return WriteWorkbook(wb, path, error, &rows);
}

bool WriteXlsxByLibrary(const XlsWorkbook& wb, const QString& path, QString* error) {
    return WriteWorkbookByLibrary(wb, path, error, nullptr);
}
