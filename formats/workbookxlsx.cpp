// The spreadsheet library's part in writing a workbook (formats, column widths, the package with
// its sheets in order), and the writer that has the library build every part itself.
#include "formats/workbookxlsx.h"

#include <cerrno>
#include <cstring>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {

// Spreadsheet colour $00BBGGRR to the writer's RGB; its 0 means "no colour", so black is explicit.
lxw_color_t ToRgb(int32_t c) {
    const uint32_t r = uint32_t(c) & 0xFF, g = (uint32_t(c) >> 8) & 0xFF, b = (uint32_t(c) >> 16) & 0xFF;
    const lxw_color_t rgb = (r << 16) | (g << 8) | b;
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : rgb;
}

// Closes the writer's workbook, which writes its package; false with the reason when it cannot.
bool CloseWorkbook(lxw_workbook* book, QString* reason) {
    errno = 0;
    const lxw_error closed = workbook_close(book);
    if (closed == LXW_NO_ERROR) return true;
    *reason = QString::fromUtf8(lxw_strerror(closed));
    if (errno != 0) *reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

}  // namespace

lxw_format* XlsxFormats::Format(int32_t fill, int32_t font) {
    if (fill == kNoColour && font == kNoColour) return nullptr;
    const int64_t key = (int64_t(uint32_t(fill)) << 32) | uint32_t(font);
    auto it = formats_.find(key);
    if (it != formats_.end()) return it->second;
    lxw_format* f = workbook_add_format(book_);
    if (fill != kNoColour) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, ToRgb(fill));
    }
    if (font != kNoColour) format_set_font_color(f, ToRgb(font));
    formats_.emplace(key, f);
    return f;
}

lxw_error SetColumnWidths(const XlsSheet& s, lxw_worksheet* ws) {
    for (const auto& [col, width] : s.ColumnWidths()) {
        const lxw_error e = worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
        if (e != LXW_NO_ERROR) return e;
    }
    return LXW_NO_ERROR;
}

bool WorkbookWriteFailure(const QString& path, const QString& reason, QString* error) {
    if (error) *error = QStringLiteral("Cannot write the workbook \"%1\": %2").arg(DisplayFileName(path), reason);
    return false;
}

lxw_workbook* StartXlsxPackage(const QString& packagePath, QString* reason) {
    lxw_workbook* book = workbook_new(EncodeFileName(packagePath).constData());
    if (!book) *reason = QStringLiteral("the spreadsheet writer could not start");
    return book;
}

bool WriteXlsxPackage(lxw_workbook* book, const XlsWorkbook& wb, const XlsxSheetFiller& fill, QString* reason) {
    for (int i = 1; i <= wb.SheetCount(); ++i) {
        const XlsSheet& s = *wb.Sheet(i);
        lxw_worksheet* ws = workbook_add_worksheet(book, s.Name().toUtf8().constData());
        if (!ws) {
            workbook_close(book);
            *reason = QStringLiteral("the sheet name \"%1\" is refused").arg(s.Name());
            return false;
        }
        if (!fill(i, s, ws, reason)) {
            workbook_close(book);
            return false;
        }
        if (i == wb.ActiveNumber()) worksheet_activate(ws);
    }
    return CloseWorkbook(book, reason);
}

// ---- the library's own writer ------------------------------------------------------------------

namespace {

// Every cell of a sheet handed to the library, which holds them until it writes.
class LibrarySheetWriter {
public:
    explicit LibrarySheetWriter(lxw_workbook* book) : formats_(book) {}

    lxw_error Sheet(const XlsSheet& s, lxw_worksheet* ws) {
        if (const lxw_error e = SetColumnWidths(s, ws); e != LXW_NO_ERROR) return e;
        for (int r = 1; r <= s.Rows(); ++r)
            for (int c = 1; c <= s.Columns(); ++c) {
                const lxw_error e = Cell(s.Cell(r, c), ws, r, c);
                if (e != LXW_NO_ERROR) {
                    failedAt_ = QStringLiteral("sheet \"%1\", row %2, column %3").arg(s.Name()).arg(r).arg(c);
                    return e;
                }
            }
        return LXW_NO_ERROR;
    }

    const QString& FailedAt() const { return failedAt_; }

private:
    lxw_error Cell(const XlsCell& cell, lxw_worksheet* ws, int r, int c) {
        lxw_format* f = formats_.Format(cell.fill, cell.font);
        const lxw_row_t row = lxw_row_t(r - 1);
        const lxw_col_t col = lxw_col_t(c - 1);
        switch (cell.kind) {
            case XlsCell::Empty:
                return f ? worksheet_write_blank(ws, row, col, f) : LXW_NO_ERROR;
            case XlsCell::Number:
                return worksheet_write_number(ws, row, col, cell.value, f);
            case XlsCell::Text:
                return worksheet_write_string(ws, row, col, cell.text.toUtf8().constData(), f);
            case XlsCell::Formula:
                return worksheet_write_formula_num(ws, row, col, cell.text.toUtf8().constData(), f, cell.value);
        }
        return LXW_NO_ERROR;
    }

    XlsxFormats formats_;
    QString failedAt_;
};

}  // namespace

// The spreadsheet library builds every part itself and holds every cell until it writes the file.
bool WriteXlsxByLibrary(const XlsWorkbook& wb, const QString& path, QString* error) {
    // The spreadsheet writer writes to a path of its own: it gets the temporary file's.
    WholeFile file(path);
    QString reason;
    if (!file.Open(&reason)) return WorkbookWriteFailure(path, reason, error);
    lxw_workbook* book = StartXlsxPackage(file.TemporaryPath(), &reason);
    if (!book) return WorkbookWriteFailure(path, reason, error);
    LibrarySheetWriter writer(book);
    const auto fill = [&writer](int, const XlsSheet& s, lxw_worksheet* ws, QString* why) {
        const lxw_error e = writer.Sheet(s, ws);
        if (e == LXW_NO_ERROR) return true;
        *why = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(lxw_strerror(e)), writer.FailedAt());
        return false;
    };
    if (!WriteXlsxPackage(book, wb, fill, &reason) || !file.Commit(&reason))
        return WorkbookWriteFailure(path, reason, error);
    return true;
}
