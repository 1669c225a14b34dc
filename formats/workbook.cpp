// The in-memory workbook: typed cell input, sheets and their cells, formats and widths, the
// sheet names. Its file writers are in workbookstream.cpp and workbookxlsx.cpp.
#include "formats/workbook.h"

#include <algorithm>

namespace {

// Optional sign and at least one decimal digit, nothing else.
bool IsDecimalInteger(QStringView s) {
    // Strips a single sign. A sign with nothing after it becomes empty and is refused.
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) s = s.mid(1);
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// The digit check accepts only a sign and digits. toLongLong then sets ok to false when the number
// does not fit in 64 bits.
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
    // The caller must pass text that IsDecimalInteger accepts, because front() needs a non-empty
    // string. Up to 18 digits fit exactly in uint64, since 10^18 - 1 is below 2^64, so double(m)
    // rounds only once. "+42" gives digits "42", then m = 42, then 42.0.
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
    // The value is reset first, so Empty and Text cells always hold 0. Fill and font are never
    // touched here.
    cell.value = 0;
    if (typed.isEmpty()) {
        cell.kind = XlsCell::Empty;
        cell.text.clear();
        return;
    }
    // A plain integer becomes a number before the "=" test, and any earlier text is dropped.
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
        // slash > 0 requires a numerator. "=1250/1000" gives a formula worth 1.25, and "=-3/4"
        // gives -0.75. "=1/0", "=/2", "=1/2/3" (whose denominator "2/3" fails) and "=A1/2" all
        // stay text, with text already set to the input.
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
    // Out-of-range reads return a shared empty cell by reference, so reading never grows the
    // sheet. A column past a row's own length is also empty.
    static const XlsCell empty;
    if (row < 1 || col < 1 || row > Rows()) return empty;
    const auto& r = rows_[size_t(row - 1)];
    return size_t(col - 1) < r.size() ? r[size_t(col - 1)] : empty;
}

XlsCell* XlsSheet::At(int row, int col) {
    // The bounds are the sheet limits, not the used area. The row list and the row itself grow to
    // reach the cell.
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
    // The rvalue overload hands its own vector to Assign as the consumed target, so each row is
    // emptied after it is assigned.
    return Assign(row, col, values, width, &values);
}

bool XlsSheet::Assign(int row, int col, const std::vector<std::vector<QString>>& values, int width,
                      std::vector<std::vector<QString>>* consumed) {
    // Computed in 64 bits so the end cannot overflow. Starting at row 1048576 with two rows gives
    // lastRow 1048577, and the range is refused. An empty values list passes the check and changes
    // nothing.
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
        // Every row in the range reaches lastCol. Positions beyond a short source row get empty
        // input, which clears their value but keeps their formats.
        if (r.size() < size_t(lastCol)) r.resize(size_t(lastCol));
        for (int j = 0; j < width; ++j)
            AssignTyped(r[size_t(col - 1 + j)], size_t(j) < src.size() ? src[size_t(j)] : empty);
        // Swapping with an empty vector releases the row's strings and their memory, which clear()
        // would keep.
        if (consumed) std::vector<QString>().swap((*consumed)[i]);
    }
    return true;
}

bool XlsSheet::SetRowSource(int rows, int width, RowSource source) {
    if (rows < 0 || width < 0 || rows > kXlsMaxRows || width > kXlsMaxColumns) return false;
    if (rows == 0 || width == 0) return true;
    // The rows are reserved now, so Rows() and Columns() report the full extent before any row is
    // pulled. A later call replaces the source.
    if (size_t(rows) > rows_.size()) rows_.resize(size_t(rows));
    columns_ = std::max(columns_, width);
    source_ = std::move(source);
    sourceRows_ = rows;
    sourceWidth_ = width;
    return true;
}

// One reused row is refilled for each call to the source. Rows past sourceRows_ are skipped. With
// sourceRows_ 10, Pull(1, 4) keeps the source, and Pull(5, 20) assigns rows 5 to 10 and then drops
// it. On a failure, earlier rows stay assigned and the source remains.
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
    // Masking keeps only the 24 colour bits, so the stored value is never negative and cannot
    // equal kNoColour.
    cell->fill = int32_t(colour & 0xFFFFFF);
    return true;
}

bool XlsSheet::SetFontColour(int row, int col, XlsColour colour) {
    XlsCell* cell = At(row, col);
    if (!cell) return false;
    cell->font = int32_t(colour & 0xFFFFFF);
    return true;
}

// Linear search with one entry per column. The order of first setting is kept, and a width of 0 is
// stored like any other.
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
    // size() counts UTF-16 code units, so 32 units are refused.
    if (name.size() > kXlsMaxSheetName)
        return refuse(QStringLiteral("a sheet name has at most %1 characters, this one has %2")
                          .arg(kXlsMaxSheetName)
                          .arg(name.size()));
    for (QChar c : name)
        if (QStringLiteral("[]:*?/\\").contains(c))
            return refuse(QStringLiteral("a sheet name cannot contain the character %1").arg(c));
    if (name.front() == u'\'' || name.back() == u'\'')
        return refuse(QStringLiteral("a sheet name cannot begin or end with an apostrophe"));
    // Matched without regard to case, so "history" is refused too.
    if (name.compare(QStringLiteral("History"), Qt::CaseInsensitive) == 0)
        return refuse(QStringLiteral("the name History is reserved by the spreadsheet"));
    return true;
}

// added_ starts at 1 to account for this first sheet.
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

// Counts added_ up until no sheet has the name, case ignored. If a sheet was renamed "Sheet2", the
// next new sheet skips to "Sheet3". Insertion at index active_ shifts the old active sheet right,
// and active_ itself is unchanged.
void XlsWorkbook::AddSheet() {
    QString name;
    do name = QStringLiteral("Sheet%1").arg(++added_);
    while (Sheet(name));
    sheets_.insert(sheets_.begin() + active_, XlsSheet(name));
    // The new sheet stands where the active one stood and is active now.
}

// exclude is the index of the sheet being renamed, so it may keep its name or change its case; -1
// excludes none. Validity is checked before duplicates, and the loop stops at the first clash.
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
    // name_ is private to the sheet and reached through the friend declaration.
    sheets_[size_t(active_)].name_ = name;
    return true;
}
