// An in-memory spreadsheet workbook with the few operations the reports use, one call each, and
// its writer as an .xlsx file. Tests inspect sheets, cells, formats and the sheet order directly.
//
// Values go in as typed input:
//   ""                       the cell stays empty
//   decimal integer          a number ("17", "-3")
//   "=" int "/" int          a formula, stored with its computed value ("=1250/1000" shows 1.25)
//   anything else            text, also any other text beginning with "=": only the quotient
//                            formulas the program writes itself ever become formulas, so a name
//                            such as "=HYPERLINK(...)" never runs in the spreadsheet.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/workbook.h is a file-format header of the platform layer (the workbook and its file writer), above this layer"
#endif

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

// Colours in the spreadsheet's encoding: $00BBGGRR (red in the lowest byte).
using XlsColour = uint32_t;
constexpr int32_t kNoColour = -1;

constexpr int kXlsMaxRows = 1048576;
constexpr int kXlsMaxColumns = 16384;
constexpr int kXlsMaxSheetName = 31;

struct XlsCell {
    enum Kind : uint8_t { Empty, Number, Text, Formula };
    Kind kind = Empty;
    double value = 0;    // a number, or the computed value of a formula
    QString text;        // the text, or the formula as typed
    int32_t fill = kNoColour;  // XlsColour or kNoColour
    int32_t font = kNoColour;

    bool operator==(const XlsCell&) const = default;
};

// The cell a typed text gives (formats not set).
XlsCell TypedInput(const QString& typed);

class XlsWorkbook;

class XlsSheet {
public:
    explicit XlsSheet(QString name) : name_(std::move(name)) {}

    const QString& Name() const { return name_; }
    // Extent of the cells touched so far (values or formats).
    int Rows() const { return int(rows_.size()); }
    int Columns() const { return columns_; }
    // Cell at a 1-based position; an empty cell outside the used area.
    const XlsCell& Cell(int row, int col) const;

    // The range from (row, col) on: element (i, j) of values goes to (row + i, col + j), as typed
    // input; positions within width that a shorter row lacks become empty. False (nothing changed)
    // when the range leaves the sheet.
    bool AssignRange(int row, int col, const std::vector<std::vector<QString>>& values, int width);
    // The same, giving up each row of values once it is assigned (a large range is then never held
    // twice); values is left with empty rows.
    bool AssignRange(int row, int col, std::vector<std::vector<QString>>&& values, int width);
    // Rows 1 to rows, width wide, whose values come from source only as the file's writer
    // (WriteXlsx of a workbook given up) reaches them, as AssignRange(row, 1, {values}, width) would
    // assign them; formats set on them stay. source fills values for a row (rows in order) or gives
    // false with *why. A large table is then never held. False when the range leaves the sheet.
    using RowSource = std::function<bool(int row, std::vector<QString>& values, QString* why)>;
    bool SetRowSource(int rows, int width, RowSource source);
    // Assigns rows first to last from the row source (the file's writer calls this, in order).
    bool Pull(int first, int last, QString* why);
    // One cell, as typed input; its formats stay.
    bool SetValue(int row, int col, const QString& typed);
    bool SetFill(int row, int col, XlsColour colour);
    bool SetFontColour(int row, int col, XlsColour colour);
    // Width of a column in characters of the standard font; 0 = the default width.
    void SetColumnWidth(int col, double width);
    double ColumnWidth(int col) const;
    const std::vector<std::pair<int, double>>& ColumnWidths() const { return widths_; }

private:
    friend class XlsWorkbook;
    XlsCell* At(int row, int col);  // grows the used area; null outside the sheet
    bool Assign(int row, int col, const std::vector<std::vector<QString>>& values, int width,
                std::vector<std::vector<QString>>* consumed);
    friend bool WriteXlsx(XlsWorkbook&& wb, const QString& path, QString* error);
    QString name_;
    RowSource source_;
    int sourceRows_ = 0, sourceWidth_ = 0;
    std::vector<std::vector<XlsCell>> rows_;
    int columns_ = 0;
    std::vector<std::pair<int, double>> widths_;
};

class XlsWorkbook {
public:
    // A new workbook with one empty sheet, "Sheet1", active.
    XlsWorkbook();

    int SheetCount() const { return int(sheets_.size()); }
    // Sheet by number (1-based, in workbook order) or by name (without regard to case); null when
    // there is none.
    XlsSheet* Sheet(int number);
    const XlsSheet* Sheet(int number) const;
    XlsSheet* Sheet(const QString& name);
    XlsSheet& ActiveSheet() { return sheets_[size_t(active_)]; }
    const XlsSheet& ActiveSheet() const { return sheets_[size_t(active_)]; }
    int ActiveNumber() const { return active_ + 1; }

    // A new empty sheet inserted before the active one; it becomes the active sheet.
    void AddSheet();
    // Renames the active sheet. False with *error (naming the name and the reason) for a name the
    // spreadsheet refuses; nothing changes then.
    bool RenameActiveSheet(const QString& name, QString* error);
    // Whether a sheet added now could be given this name (a valid name no sheet has yet); *error
    // says why not, in the words of RenameActiveSheet.
    bool CanNameNewSheet(const QString& name, QString* error) const;

private:
    bool NameCheck(const QString& name, int exclude, QString* error) const;
    friend bool WriteXlsx(XlsWorkbook&& wb, const QString& path, QString* error);
    std::vector<XlsSheet> sheets_;
    int active_ = 0;
    int added_ = 1;  // sheets made so far, for the default names "Sheet<n>"
};

// A sheet name as a spreadsheet accepts it, regardless of other sheets: 1 to 31 characters, none
// of [ ] : * ? / \, no apostrophe at either end, not the reserved name "History".
bool ValidSheetName(const QString& name, QString* why);

// Writes the workbook as an .xlsx file, whole or not at all (WholeFile). False with *error naming the file and the reason; an earlier
// file at path then stays as it was.
bool WriteXlsx(const XlsWorkbook& wb, const QString& path, QString* error);
// The same, giving up each row of the sheets once it is handed to the file's writer, so that the
// cells are not held twice; wb is left with empty sheets.
bool WriteXlsx(XlsWorkbook&& wb, const QString& path, QString* error);
// The same file with every part built by the spreadsheet library, which holds every cell until it
// writes; the reference the streamed sheets are checked against.
bool WriteXlsxByLibrary(const XlsWorkbook& wb, const QString& path, QString* error);
