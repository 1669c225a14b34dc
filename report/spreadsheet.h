// The spreadsheet report of result files: one worksheet per file, laid out and coloured, and the
// one-movie workbook written beside the result file.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "report/spreadsheet.h builds on the platform workbook, above this layer"
#endif

#include <vector>

#include <QString>

#include "formats/workbook.h"

// Colours of the report, in the spreadsheet's encoding ($00BBGGRR).
constexpr XlsColour kSectionGrey = 0xA4A0A0;  // RGB 160, 160, 164
constexpr XlsColour kHeadBlue = 0xF0CAA6;     // RGB 166, 202, 240
constexpr XlsColour kXlsBlack = 0x000000;
constexpr XlsColour kXlsWhite = 0xFFFFFF;

// One worksheet of a result file read back (FileName names it in the error): added before the
// active sheet of wb under sheetName, laid out and coloured as SingleXlsPage does. False with
// *error naming the file or the sheet name; no sheet is added then.
bool AddResultSheet(XlsWorkbook& wb, const QString& FileName, const QString& sheetName,
                    const std::vector<std::vector<QString>>& ResultTable, QString* error);

// One worksheet of a result file. Reads FileName into ResultTable and ResultRow (both stay as they
// were when it cannot be read), adds a sheet named sheetName before the active sheet of wb, puts
// the R x W fields in one range assignment (R rows of the file, W its widest row, counting the
// empty field the reader appends), colours the section heads, table heads and labels, and sets
// column 1 to width 20. False with *error naming the file or the sheet name; no sheet is added then.
bool SingleXlsPage(XlsWorkbook& wb, const QString& FileName, const QString& sheetName,
                   std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow, QString* error);

// The one-movie workbook of a result file: "Tarnix_<base name>.xlsx" in the same folder.
QString WorkbookFileName(const QString& resultFileName);

// The one-movie report: a new workbook with one sheet, the movie's sheet added before it, written
// as WorkbookFileName(resultFile) whole or not at all. False with *error; no file is written then.
// ResultTable and ResultRow receive the fields read (as SingleXlsPage).
bool WriteOneMovieWorkbook(const QString& resultFile, const QString& sheetName,
                           std::vector<std::vector<QString>>& ResultTable, std::vector<QString>& ResultRow,
                           QString* error);
// Why the one-movie workbook cannot take sheetName (a name the spreadsheet refuses), "" when it can:
// known before anything is written, so that the result file is written without its workbook.
QString OneMovieWorkbookNameProblem(const QString& sheetName);
// The same without keeping the fields: a long movie's table is then never held beside the sheet.
bool WriteOneMovieWorkbook(const QString& resultFile, const QString& sheetName, QString* error);
