/*
 * Keeps a workbook in memory and writes it as an .xlsx file through libxlsxwriter. A workbook
 * holds named sheets whose cells each carry a kind (empty, number, text or a simple
 * numerator/denominator formula), a value and fill and font colours. Every setter and range
 * assignment sends typed text through AssignTyped, so kind and value are derived the same way
 * everywhere. Sheets grow on demand up to kXlsMaxRows by kXlsMaxColumns. Writing goes through a
 * WholeFile: libxlsxwriter writes to its temporary path, and the file is committed only after the
 * workbook has closed without error.
 */
#include "platform/workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <xlsxwriter.h>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {

// Optional sign and at least one decimal digit, nothing else.
bool IsDecimalInteger(QStringView s) {
    // Only one leading sign is stripped: "+-5" keeps "-5", which the digit loop then refuses, and
    // "-" alone becomes empty and is refused on the next line.
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) s = s.mid(1);
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool ParseInt64(QStringView s, int64_t& v) {
    // The strict check comes first so that only plain digit text is parsed; ok is still needed
    // because valid digits can exceed the int64 range, for example twenty nines.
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
    // Precondition: s has passed IsDecimalInteger, so it is not empty and front() exists.
    const bool negative = s.front() == u'-';
    QStringView digits = (negative || s.front() == u'+') ? s.mid(1) : s;
    if (digits.size() > 18) return s.toDouble();
    uint64_t m = 0;
    // Leading zeros do no harm: "007" accumulates to 7.
    for (QChar c : digits) m = m * 10 + (c.unicode() - u'0');
    const double v = double(m);
    return negative ? -v : v;
}

// Sets the value of cell from typed input; its formats stay.
void AssignTyped(XlsCell& cell, const QString& typed) {
    // The value is reset first so that Empty and Text cells always carry 0; fill and font are
    // never touched here.
    cell.value = 0;
    if (typed.isEmpty()) {
        cell.kind = XlsCell::Empty;
        cell.text.clear();
        return;
    }
    // The integer test runs before the formula test and drops the text: "+12" becomes the number
    // 12.
    if (IsDecimalInteger(typed)) {
        cell.kind = XlsCell::Number;
        cell.value = IntegerValue(typed);
        cell.text.clear();
        return;
    }
    // Text and Formula cells both keep the typed string, a formula including its leading "=".
    cell.text = typed;
    if (typed.front() == u'=') {
        const QStringView body = QStringView(typed).mid(1);
        const qsizetype slash = body.indexOf(u'/');
        int64_t num = 0, den = 0;
        // Only "=n/d" with plain integers and d not zero is evaluated: "=3/4" becomes a Formula
        // with value 0.75, while "=3/0", "=/4" (slash at 0), "=1.5/2" or "=A1" stay Text.
        if (slash > 0 && ParseInt64(body.left(slash), num) && ParseInt64(body.mid(slash + 1), den) && den != 0) {
            cell.kind = XlsCell::Formula;
            // This value is written to the file as the formula's result.
            cell.value = double(num) / double(den);
            return;
        }
    }
    cell.kind = XlsCell::Text;
}

}  // namespace

// The returned cell has default formats, since only AssignTyped touches it.
XlsCell TypedInput(const QString& typed) {
    XlsCell c;
    AssignTyped(c, typed);
    return c;
}

// ---- sheet -------------------------------------------------------------------------------------

const XlsCell& XlsSheet::Cell(int row, int col) const {
    // One shared default cell answers every position outside the stored area, so reading never
    // grows the sheet.
    static const XlsCell empty;
    if (row < 1 || col < 1 || row > Rows()) return empty;
    const auto& r = rows_[size_t(row - 1)];
    // Rows are ragged: a column past this row's stored length reads as empty.
    return size_t(col - 1) < r.size() ? r[size_t(col - 1)] : empty;
}

XlsCell* XlsSheet::At(int row, int col) {
    // Unlike Cell, At creates the cell and returns null only outside the sheet limits; At(3, 5) on
    // an empty sheet gives three rows, the third with five cells, and columns_ 5.
    if (row < 1 || col < 1 || row > kXlsMaxRows || col > kXlsMaxColumns) return nullptr;
    if (size_t(row) > rows_.size()) rows_.resize(size_t(row));
    auto& r = rows_[size_t(row - 1)];
    if (size_t(col) > r.size()) r.resize(size_t(col));
    // columns_ follows the widest column ever touched, even by a format alone, so the writer
    // visits that column.
    columns_ = std::max(columns_, col);
    return &r[size_t(col - 1)];
}

bool XlsSheet::AssignRange(int row, int col, const std::vector<std::vector<QString>>& values, int width) {
    // The lvalue overload leaves the caller's values untouched.
    return Assign(row, col, values, width, nullptr);
}

bool XlsSheet::AssignRange(int row, int col, std::vector<std::vector<QString>>&& values, int width) {
    // The rvalue overload also passes values as consumed, so each source row is freed once copied,
    // keeping peak memory down on large tables.
    return Assign(row, col, values, width, &values);
}

bool XlsSheet::Assign(int row, int col, const std::vector<std::vector<QString>>& values, int width,
                      std::vector<std::vector<QString>>* consumed) {
    // Computed in 64 bits so a huge row count or width cannot overflow int before the bound check;
    // row 1, three rows and width 4 at column 2 give lastRow 3 and lastCol 5.
    const int64_t lastRow = int64_t(row) + int64_t(values.size()) - 1;
    const int64_t lastCol = int64_t(col) + width - 1;
    if (row < 1 || col < 1 || width < 0 || lastRow > kXlsMaxRows || lastCol > kXlsMaxColumns) return false;
    // An empty range is valid and changes nothing, not even columns_; it is checked after the
    // bounds, so a bad origin is still refused.
    if (values.empty() || width == 0) return true;
    // Each row grows once to the range's end.
    if (size_t(lastRow) > rows_.size()) rows_.resize(size_t(lastRow));
    columns_ = std::max(columns_, int(lastCol));
    static const QString empty;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::vector<QString>& src = values[i];
        std::vector<XlsCell>& r = rows_[size_t(row - 1) + i];
        // Rows shorter than the range end grow to lastCol; longer rows keep their extra cells.
        if (r.size() < size_t(lastCol)) r.resize(size_t(lastCol));
        // A source row shorter than width fills the remaining cells with empty text, clearing
        // their values but keeping their formats.
        for (int j = 0; j < width; ++j)
            AssignTyped(r[size_t(col - 1 + j)], size_t(j) < src.size() ? src[size_t(j)] : empty);
        // Swapping with an empty vector releases the row's storage, which clear() need not do.
        if (consumed) std::vector<QString>().swap((*consumed)[i]);
    }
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
    // Only the low 24 bits, the three colour bytes that ToRgb reads, are kept.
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
    // Widths are (column, width) pairs in the order first set; setting a column again overwrites
    // its pair, so each column appears once.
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
    // 0 means no width was set; the writer sets only listed columns.
    return 0;
}

// ---- workbook ----------------------------------------------------------------------------------

bool ValidSheetName(const QString& name, QString* why) {
    // refuse stores the reason when one is asked for and always yields false, so each check stays
    // one statement.
    const auto refuse = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.isEmpty()) return refuse(QStringLiteral("a sheet name cannot be empty"));
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
    // two.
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

// Numbers are 1-based; anything outside 1..SheetCount() gives null.
XlsSheet* XlsWorkbook::Sheet(int number) {
    return number >= 1 && number <= SheetCount() ? &sheets_[size_t(number - 1)] : nullptr;
}

const XlsSheet* XlsWorkbook::Sheet(int number) const {
    return number >= 1 && number <= SheetCount() ? &sheets_[size_t(number - 1)] : nullptr;
}

XlsSheet* XlsWorkbook::Sheet(const QString& name) {
    // Matching ignores case, as NameCheck does when it looks for duplicates.
    for (XlsSheet& s : sheets_)
        if (s.Name().compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

void XlsWorkbook::AddSheet() {
    QString name;
    // The loop skips names already taken, ignoring case: if added_ is 1 and a sheet "sheet2"
    // exists, Sheet2 is tried, refused, and Sheet3 is used.
    do name = QStringLiteral("Sheet%1").arg(++added_);
    while (Sheet(name));
    sheets_.insert(sheets_.begin() + active_, XlsSheet(name));
    // The new sheet stands where the active one stood and is active now.
}

// exclude is the 0-based index left out of the duplicate search, so a sheet may be renamed to its
// own name or a case variant of it; -1 checks every sheet.
bool XlsWorkbook::NameCheck(const QString& name, int exclude, QString* error) const {
    QString why;
    bool ok = ValidSheetName(name, &why);
    // The loop stops at the first clash because ok turns false.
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
    // active_ is a 0-based index, the one NameCheck leaves out.
    if (!NameCheck(name, active_, error)) return false;
    sheets_[size_t(active_)].name_ = name;
    return true;
}

// ---- writing -----------------------------------------------------------------------------------

namespace {

// Spreadsheet colour $00BBGGRR to the writer's RGB; its 0 means "no colour", so black is explicit.
lxw_color_t ToRgb(int32_t c) {
    // The input holds red in its low byte and blue in its third; pure red 0x0000FF becomes
    // 0xFF0000.
    const uint32_t r = uint32_t(c) & 0xFF, g = (uint32_t(c) >> 8) & 0xFF, b = (uint32_t(c) >> 16) & 0xFF;
    const lxw_color_t rgb = (r << 16) | (g << 8) | b;
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : rgb;
}

// Turns sheets into worksheet calls, keeping one format per fill and font pair and the place of a
// failure.
class Writer {
public:
    explicit Writer(lxw_workbook* wb) : wb_(wb) {}

    lxw_format* Format(int32_t fill, int32_t font) {
        // No colour at all means no format, so the cell gets the default style.
        if (fill == kNoColour && font == kNoColour) return nullptr;
        // Fill goes in the upper 32 bits and font in the lower, so each distinct pair maps to one
        // format object shared by every cell with it; the formats belong to the libxlsxwriter
        // workbook.
        const int64_t key = (int64_t(uint32_t(fill)) << 32) | uint32_t(font);
        auto it = formats_.find(key);
        if (it != formats_.end()) return it->second;
        lxw_format* f = workbook_add_format(wb_);
        if (fill != kNoColour) {
            // A solid pattern is needed for the background colour to show.
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, ToRgb(fill));
        }
        if (font != kNoColour) format_set_font_color(f, ToRgb(font));
        formats_.emplace(key, f);
        return f;
    }

    // release: the sheet's rows, each given up once written (the same sheet as s).
    lxw_error Sheet(const XlsSheet& s, lxw_worksheet* ws, std::vector<std::vector<XlsCell>>* release) {
        // Widths are written before any cell; columns are 0-based in libxlsxwriter, hence col - 1.
        for (const auto& [col, width] : s.ColumnWidths()) {
            const lxw_error e = worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
            if (e != LXW_NO_ERROR) return e;
        }
        // Every position within Rows() by Columns() is visited, so an empty cell with a colour is
        // still written, as a formatted blank.
        for (int r = 1; r <= s.Rows(); ++r) {
            for (int c = 1; c <= s.Columns(); ++c) {
                const XlsCell& cell = s.Cell(r, c);
                lxw_format* f = Format(cell.fill, cell.font);
                const lxw_row_t row = lxw_row_t(r - 1);
                const lxw_col_t col = lxw_col_t(c - 1);
                lxw_error e = LXW_NO_ERROR;
                switch (cell.kind) {
                    case XlsCell::Empty:
                        // An empty cell without a format is skipped.
                        if (f) e = worksheet_write_blank(ws, row, col, f);
                        break;
                    case XlsCell::Number:
                        e = worksheet_write_number(ws, row, col, cell.value, f);
                        break;
                    case XlsCell::Text:
                        // libxlsxwriter takes UTF-8; the temporary byte array lives until the call
                        // returns.
                        e = worksheet_write_string(ws, row, col, cell.text.toUtf8().constData(), f);
                        break;
                    case XlsCell::Formula:
                        // The cached value is written with the formula so the file shows a result
                        // before any recalculation.
                        e = worksheet_write_formula_num(ws, row, col, cell.text.toUtf8().constData(), f, cell.value);
                        break;
                }
                if (e != LXW_NO_ERROR) {
                    // The 1-based row and column go into the message that WriteWorkbook returns.
                    failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                    return e;
                }
            }
            // A row is released only after all its cells are written; swapping keeps the number of
            // rows, so Rows() and the loop bound stay the same.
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

// sheetRows: the rows of wb's sheets (in order), given up as they are written; null keeps them.
bool WriteWorkbook(const XlsWorkbook& wb, const QString& path, QString* error,
                   const std::vector<std::vector<std::vector<XlsCell>>*>* sheetRows) {
    // Each failure message names the file as DisplayFileName shows it.
    const auto fail = [&](const QString& reason) {
        if (error) *error = QStringLiteral("Cannot write the workbook \"%1\": %2").arg(DisplayFileName(path), reason);
        return false;
    };
    // The spreadsheet writer writes to a path of its own: it gets the temporary file's.
    WholeFile file(path);
    QString reason;
    if (!file.Open(&reason)) return fail(reason);
    // libxlsxwriter gets the temporary path, never the target path.
    lxw_workbook* book = workbook_new(EncodeFileName(file.TemporaryPath()).constData());
    if (!book) return fail(QStringLiteral("the spreadsheet writer could not start"));
    Writer writer(book);
    for (int i = 1; i <= wb.SheetCount(); ++i) {
        const XlsSheet& s = *wb.Sheet(i);
        lxw_worksheet* ws = workbook_add_worksheet(book, s.Name().toUtf8().constData());
        // A null worksheet means libxlsxwriter refused the name; the book is closed and nothing is
        // committed.
        if (!ws) {
            workbook_close(book);
            return fail(QStringLiteral("the sheet name \"%1\" is refused").arg(s.Name()));
        }
        const lxw_error e = writer.Sheet(s, ws, sheetRows ? (*sheetRows)[size_t(i - 1)] : nullptr);
        if (e != LXW_NO_ERROR) {
            workbook_close(book);
            return fail(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(lxw_strerror(e)), writer.FailedAt()));
        }
        // The sheet whose number is the workbook's active one is marked active in the file.
        if (i == wb.ActiveNumber()) worksheet_activate(ws);
    }
    // errno is cleared so that only an error set while closing is added to the message, for
    // example a disk that is full.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR) {
        reason = QString::fromUtf8(lxw_strerror(closed));
        if (errno != 0) reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return fail(reason);
    }
    // Commit runs only after a successful close, so a partial workbook never takes the target's
    // name.
    if (!file.Commit(&reason)) return fail(reason);
    return true;
}

}  // namespace

bool WriteXlsx(const XlsWorkbook& wb, const QString& path, QString* error) {
    // The const overload keeps the workbook whole.
    return WriteWorkbook(wb, path, error, nullptr);
}

bool WriteXlsx(XlsWorkbook&& wb, const QString& path, QString* error) {
    // Each sheet's row storage is handed to the writer, which frees rows as they are written; the
    // cells of wb are gone afterwards.
    std::vector<std::vector<std::vector<XlsCell>>*> rows;
    for (XlsSheet& s : wb.sheets_) rows.push_back(&s.rows_);
    return WriteWorkbook(wb, path, error, &rows);
}
